#!/usr/bin/env bash
# Times whole-game conversions (one call for the game folder), in BMP and in
# PNG with 1, 2, 4 and 8 writer threads and the default, beside the cost of
# copying the folder of BMP pictures to a fresh folder (what writing those
# files costs at the least), all in the same run. Prints the medians, their
# ratios to the copy and of PNG to BMP, and the peak memory.
#
#   bench/whole_run.sh [BUILD_DIR]
#
# BUILD_DIR  an existing build folder holding pak2bmp and tools/make_samples;
#            without it the script configures and builds build-bench/ (Release).
# Environment:
#   RUNS=N         timed runs of each command (default 7); the median is reported
#   SET=S          the sample maker's set (default large: about 1,000 pictures, 50 MB)
#   JOBS="1 2 .."  the writer threads to time (default "1 2 4 8 default")
#   FORMATS="bmp png"  the formats to time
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
  "$maker" --set "${SET:-large}" "$samples" >/dev/null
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
rm -rf "$work/warm-copy"

# The commands timed, each into a fresh folder: one whole-game call per
# format and number of writer threads, and the copy of the BMP pictures.
# They run in turn, round by round, each round starting one command later,
# so that a machine that speeds up or slows down during the run weighs on
# every command alike.
jobs_list=${JOBS:-"1 2 4 8 default"}
formats=${FORMATS:-"bmp png"}
names=()
for f in $formats; do for j in $jobs_list; do names+=("$f-j$j"); done; done
names+=(copy)
game=$(dirname "${archives[0]}")
run_named() {
  local name=$1 out=$2 f j status=0
  if [[ $name == copy ]]; then
    copy_folder "$work/warm" "$out"
    return
  fi
  f=${name%%-j*} j=${name##*-j}
  local args=(-q --format "$f" -o "$out")
  [[ $j != default ]] && args+=(-j "$j")
  "$prog" "${args[@]}" "$game" || status=$?
  if [[ $status -ne 0 && $status -ne 2 ]]; then
    echo "whole_run: $prog ${args[*]} $game failed with status $status" >&2
    echo failed >"$work/failed"
  fi
}
declare -A walls cpus
n=${#names[@]}
for ((r = 0; r < runs; r++)); do
  for ((k = 0; k < n; k++)); do
    name=${names[$(((k + r) % n))]}
    read -r w c < <(timed run_named "$name" "$work/out.$name")
    check
    walls[$name]+="$w " cpus[$name]+="$c "
    rm -rf "$work/out.$name"
  done
done
med() { printf '%s\n' $@ | median; }

# Peak memory of a whole-game call with the default writers, each format.
peaks=""
if [[ -x /usr/bin/time ]]; then
  for f in $formats; do
    rm -rf "$work/mem"
    /usr/bin/time -v -o "$work/time.txt" "$prog" -q --format "$f" -o "$work/mem" "$game" >/dev/null 2>&1 || true
    kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
    peaks+="$f ${kib} KiB ($(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB); "
  done
  rm -rf "$work/mem"
else
  echo "whole_run: /usr/bin/time not found (apt-get install time): peak memory not measured" >&2
fi
png_bytes=""
if [[ " $formats " == *" png "* ]]; then
  rm -rf "$work/png" && "$prog" -q --format png -o "$work/png" "$game" >/dev/null 2>&1 || true
  png_bytes=$(find "$work/png" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  rm -rf "$work/png"
fi

echo "game:          $game"
echo "pictures:      $files files, $bytes bytes of BMP${png_bytes:+, $png_bytes bytes of PNG}"
echo "cores (nproc): $(nproc); default writers: $(nproc) capped at 16"
echo "runs:          $runs of each command, in turn (medians)"
copy_wall=$(med ${walls[copy]}) copy_cpu=$(med ${cpus[copy]})
printf '%-14s %9s %9s %10s %10s\n' command wall_s cpu_s wall/copy "wall/bmp"
for name in "${names[@]}"; do
  w=$(med ${walls[$name]}) c=$(med ${cpus[$name]})
  bmp_name="bmp-j${name##*-j}"
  vs_bmp="-"
  if [[ $name == png-* && -n ${walls[$bmp_name]:-} ]]; then
    vs_bmp=$(awk -v a="$w" -v b="$(med ${walls[$bmp_name]})" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  fi
  awk -v n="$name" -v w="$w" -v c="$c" -v b="$copy_wall" -v v="$vs_bmp" \
    'BEGIN { printf "%-14s %9.3f %9.3f %10.2f %10s\n", n, w, c, (b > 0 ? w / b : 0), v }'
done
echo "peak memory:   $peaks"
