#!/usr/bin/env bash
# The repack benchmark on the built tree: every picture of the sample set
# edited and repacked, against converting the set, in one run. The figure is
# printed for the record; no figure is judged.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5} bash bench/repack_run.sh "${1:-build}"
