#!/usr/bin/env bash
# Proof by independent readers: converts each sample set of the sample maker
# in one call (the folder holding INDEX.PAK) three times, as BMP, as PNG and
# as PNG with transparency, then reads every file with Pillow and ImageMagick
# and compares what they see with the sample maker's expectation. Prints the
# size and time of each run.
#
# Needs a built tree (default: build/) with pak2bmp and tools/make_samples,
# and Debian's python3-pil and imagemagick (apt-get install python3-pil
# imagemagick). Pillow is taken from /usr/bin/python3, not from whatever
# python3 comes first on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sets=${READER_SETS:-"a b noisy"}
bin=$build/pak2bmp
maker=$build/tools/make_samples
py=/usr/bin/python3

for need in "$bin" "$maker"; do
  [ -x "$need" ] || { echo "readers: $need is missing; build first" >&2; exit 1; }
done
"$py" -c 'import PIL' 2>/dev/null || { echo "readers: $py has no Pillow; install python3-pil" >&2; exit 1; }
[ -x /usr/bin/identify ] && [ -x /usr/bin/convert ] || { echo "readers: install imagemagick" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs pak2bmp with the given options on the game folder into a new output
# folder; prints "NAME: N files, B bytes, S s" and fails on a non-zero exit.
convert_into() {
  local name=$1 game=$2 out=$3
  shift 3
  mkdir -p "$out"
  local start end status=0
  start=$(date +%s.%N)
  "$bin" -o "$out" "$@" "$game" >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    echo "readers: $name run ended with status $status" >&2
    cat "$tmp/stderr" >&2
    return 1
  fi
  awk -v n="$name:" -v f="$(ls "$out" | wc -l)" -v b="$(cat "$out"/* | wc -c)" -v s="$start" -v e="$end" \
    'BEGIN { printf "  %-17s %5d files %10d bytes %6.2f s\n", n, f, b, e - s }'
}

for set in $sets; do
  game=$tmp/set-$set
  "$maker" --set "$set" "$game" >/dev/null
  echo "sample set $set:"
  convert_into "BMP" "$game" "$tmp/$set-bmp"
  convert_into "PNG" "$game" "$tmp/$set-png" --format png
  convert_into "PNG transparent" "$game" "$tmp/$set-png-t" --format png --transparent
  "$py" tests/readers/check_readers.py --expected "$game/expected" \
    --bmp "$tmp/$set-bmp" --png "$tmp/$set-png" --png-transparent "$tmp/$set-png-t"
done
