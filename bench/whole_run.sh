#!/usr/bin/env bash
# Times a whole conversion: the program converting all three archives of the
# sample set, beside the cost of copying the folder of pictures it wrote to a
# fresh folder (what writing those files costs at the least). Prints the
# medians over several runs, their ratio, and the converter's peak memory.
#
#   bench/whole_run.sh [BUILD_DIR]
#
# BUILD_DIR  an existing build folder holding pak2bmp and tools/make_samples;
#            without it the script configures and builds build-bench/ (Release).
# Environment:
#   RUNS=N         timed runs (default 7); the median is reported
#   SAMPLES_DIR=D  use the archives in D instead of making a sample set
#   WORK_DIR=D     where samples, pictures and copies go (default: a fresh
#                  folder inside the build folder, on the project's disk)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$root/build-bench
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPAK2BMP_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target pak2bmp >/dev/null
  cmake --build "$build" -j"$(nproc)" --target make_samples >/dev/null 2>&1 || true
fi
prog=$build/pak2bmp
[[ -x $prog ]] || { echo "whole_run: no program at $prog" >&2; exit 1; }

work=${WORK_DIR:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "$build/whole-run.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

# The archives.
if [[ -n ${SAMPLES_DIR:-} ]]; then
  samples=$SAMPLES_DIR
else
  maker=$build/tools/make_samples
  [[ -x $maker ]] || {
    echo "whole_run: no sample maker at $maker; set SAMPLES_DIR to a folder of archives" >&2
    exit 1
  }
  samples=$work/samples
  mkdir -p "$samples"
  "$maker" "$samples" >/dev/null
fi
archives=()
for name in OP ETC ADV; do
  found=$(find "$samples" -maxdepth 1 -type f -iname "$name.PAK" | head -n 1)
  if [[ -n $found ]]; then archives+=("$found"); else echo "whole_run: no $name.PAK in $samples" >&2; fi
done
[[ ${#archives[@]} -gt 0 ]] || { echo "whole_run: no archives in $samples" >&2; exit 1; }

now() { echo "${EPOCHREALTIME/,/.}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One conversion of every archive into a fresh folder; prints seconds.
convert_all() {
  local out=$1 t0 t1 status
  mkdir -p "$out"
  t0=$(now)
  for a in "${archives[@]}"; do
    status=0
    "$prog" -o "$out" "$a" >/dev/null 2>>"$work/stderr.txt" || status=$?
    # 2: the run reached its end but refused a picture; that still counts.
    if [[ $status -ne 0 && $status -ne 2 ]]; then
      echo "whole_run: $prog failed on $a with status $status" >&2
      tail -n 3 "$work/stderr.txt" >&2
      exit 1
    fi
  done
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# The baseline: the same files copied into a fresh folder, bytes read and
# written (no reflinks), one process like one converter run per archive.
copy_folder() {
  local from=$1 to=$2 t0 t1
  t0=$(now)
  cp -r --reflink=never "$from" "$to"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# A warm-up run, so that the archives and the program are in the page cache
# for every timed run alike.
convert_all "$work/warm" >/dev/null
copy_folder "$work/warm" "$work/warm-copy" >/dev/null
files=$(find "$work/warm" -type f | wc -l)
bytes=$(find "$work/warm" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
rm -rf "$work/warm" "$work/warm-copy"

conv_times=()
copy_times=()
for ((r = 1; r <= runs; r++)); do
  conv_times+=("$(convert_all "$work/out.$r")")
  copy_times+=("$(copy_folder "$work/out.$r" "$work/copy.$r")")
  rm -rf "$work/out.$r" "$work/copy.$r"
done
conv=$(printf '%s\n' "${conv_times[@]}" | median)
copy=$(printf '%s\n' "${copy_times[@]}" | median)

# Peak memory of each archive's conversion, the largest reported.
peak_kib=0
if [[ -x /usr/bin/time ]]; then
  for a in "${archives[@]}"; do
    rm -rf "$work/mem" && mkdir -p "$work/mem"
    /usr/bin/time -v -o "$work/time.txt" "$prog" -o "$work/mem" "$a" >/dev/null 2>/dev/null || true
    kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
    echo "peak memory $(basename "$a"): ${kib} KiB"
    ((kib > peak_kib)) && peak_kib=$kib
  done
  rm -rf "$work/mem"
else
  echo "whole_run: /usr/bin/time not found (apt-get install time): peak memory not measured" >&2
fi

echo "archives:      ${archives[*]}"
echo "pictures:      $files files, $bytes bytes"
echo "cores (nproc): $(nproc)"
echo "runs:          $runs"
echo "convert all:   ${conv_times[*]}"
echo "copy folder:   ${copy_times[*]}"
awk -v c="$conv" -v b="$copy" -v p="$peak_kib" 'BEGIN {
  printf "median convert %.4f s, median copy %.4f s, ratio %.3f\n", c, b, (b > 0 ? c / b : 0)
  printf "peak memory    %d KiB (%.2f MiB)\n", p, p / 1024
}'
