#!/usr/bin/env bash
# The sample quick start on a fresh build folder: make the sample archives,
# convert all three, and check that every expected picture was written.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-sample
rm -rf "$dir"
cmake -S . -B "$dir" -DPAK2BMP_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target sample >/dev/null
want=$(cat "$dir"/sample/expected/{OP,ETC,ADV}.txt | wc -l)
got=$(find "$dir"/sample/out -type f | wc -l)
echo "sample: $got pictures written, $want expected"
test "$got" -eq "$want"
