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

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command and prints its wall time and its CPU time (user + system,
# children included) in seconds. On a busy machine the CPU time is the
# steadier figure; the wall time is what a user waits.
timed() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$({ time "$@" >/dev/null 2>>"$work/stderr.txt"; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}

# One conversion of every archive into a fresh folder.
convert_all() {
  local out=$1 a status
  mkdir -p "$out"
  for a in "${archives[@]}"; do
    status=0
    "$prog" -o "$out" "$a" || status=$?
    # 2: the run reached its end but refused a picture; that still counts.
    if [[ $status -ne 0 && $status -ne 2 ]]; then
      echo "whole_run: $prog failed on $a with status $status" >&2
      echo failed >"$work/failed"
      return 1
    fi
  done
}

# The baseline: the same files copied into a fresh folder, bytes read and
# written (no reflinks), in one process.
copy_folder() { cp -r --reflink=never "$1" "$2"; }

check() {
  if [[ -e $work/failed ]]; then
    tail -n 3 "$work/stderr.txt" >&2
    exit 1
  fi
}

# A warm-up run, so that the archives and the program are in the page cache
# for every timed run alike.
timed convert_all "$work/warm" >/dev/null
check
copy_folder "$work/warm" "$work/warm-copy"
files=$(find "$work/warm" -type f | wc -l)
bytes=$(find "$work/warm" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
rm -rf "$work/warm" "$work/warm-copy"

conv_wall=() conv_cpu=() copy_wall=() copy_cpu=()
for ((r = 1; r <= runs; r++)); do
  read -r w c < <(timed convert_all "$work/out.$r")
  check
  conv_wall+=("$w") conv_cpu+=("$c")
  read -r w c < <(timed copy_folder "$work/out.$r" "$work/copy.$r")
  copy_wall+=("$w") copy_cpu+=("$c")
  rm -rf "$work/out.$r" "$work/copy.$r"
done
med() { printf '%s\n' "$@" | median; }
cw=$(med "${conv_wall[@]}") cc=$(med "${conv_cpu[@]}")
bw=$(med "${copy_wall[@]}") bc=$(med "${copy_cpu[@]}")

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
echo "runs:          $runs (median of each)"
echo "convert wall:  ${conv_wall[*]}"
echo "copy wall:     ${copy_wall[*]}"
echo "convert cpu:   ${conv_cpu[*]}"
echo "copy cpu:      ${copy_cpu[*]}"
awk -v cw="$cw" -v bw="$bw" -v cc="$cc" -v bc="$bc" -v p="$peak_kib" 'BEGIN {
  printf "wall: convert %.3f s, copy %.3f s, ratio %.3f\n", cw, bw, (bw > 0 ? cw / bw : 0)
  printf "cpu:  convert %.3f s, copy %.3f s, ratio %.3f\n", cc, bc, (bc > 0 ? cc / bc : 0)
  printf "peak memory %d KiB (%.2f MiB)\n", p, p / 1024
}'
