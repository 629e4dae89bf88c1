#!/usr/bin/env bash
# Times whole-game conversions (one call for the game folder), in BMP and in
# PNG with 1, 2, 4 and 8 writer threads and the default, beside two
# baselines measured in the same run: the floor (bench/write_floor.cpp: the
# same files created and written from memory on as many threads as the
# default writers, nothing decoded; what writing them costs at the least)
# and `cp -r` of the folder of BMP pictures to a fresh folder; and `--list`
# of the whole game (the walk alone, nothing written). All on each sample
# set named, one table per set. Prints the medians, their ratios to the
# floor, to the copy and of PNG to BMP, and the peak memory.
#
#   bench/whole_run.sh [BUILD_DIR]
#
# BUILD_DIR  an existing build folder holding pak2bmp, tools/make_samples and
#            bench/write_floor; without it the script configures and builds
#            build-bench/ (Release).
# Environment:
#   RUNS=N         timed runs of each command (default 7); the median is reported
#   SETS="S .."    the sample maker's sets (default "large noisy": about 1,000
#                  pictures and 52 MB of BMP each, flat gradients and grain)
#   JOBS="1 2 .."  the writer threads to time (default "1 2 4 8 default")
#   FORMATS="bmp png"  the formats to time
#   EXTRA="NAME=PROGRAM .."  further builds of the program, each timed as a
#                  whole-game PNG call with the default writers beside the
#                  rest (for comparing PNG settings); their files' total size
#                  is printed too
#   SAMPLES_DIR=D  time the archives in D instead of making sample sets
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
  cmake --build "$build" -j"$(nproc)" --target pak2bmp make_samples write_floor >/dev/null
fi
prog=$build/pak2bmp
floor_prog=$build/bench/write_floor
[[ -x $prog ]] || { echo "whole_run: no program at $prog" >&2; exit 1; }
[[ -x $floor_prog ]] || { echo "whole_run: no floor program at $floor_prog" >&2; exit 1; }
declare -A extra_progs
extra_names=()
for e in ${EXTRA:-}; do
  [[ $e == *=* && -x ${e#*=} ]] || { echo "whole_run: EXTRA entry $e is not NAME=PROGRAM" >&2; exit 1; }
  extra_names+=("${e%%=*}")
  extra_progs[${e%%=*}]=${e#*=}
done

work=${WORK_DIR:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "$build/whole-run.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med() { printf '%s\n' "$@" | median; }
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# Runs a command and prints its wall time and its CPU time (user + system,
# children included) in seconds. On a busy machine the CPU time is the
# steadier figure; the wall time is what a user waits.
timed() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$({ time "$@" >/dev/null 2>>"$work/stderr.txt"; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}

check() {
  if [[ -e $work/failed ]]; then
    tail -n 3 "$work/stderr.txt" >&2
    exit 1
  fi
}

# A whole-game call; status 2 (the run reached its end but refused a
# picture) still counts.
call() {
  local status=0
  "$@" || status=$?
  if [[ $status -ne 0 && $status -ne 2 ]]; then
    echo "whole_run: $* failed with status $status" >&2
    echo failed >"$work/failed"
  fi
}

# The baseline: the same files copied into a fresh folder, bytes read and
# written (no reflinks), in one process.
copy_folder() { cp -r --reflink=never "$1" "$2"; }

# One set: its archives in $game. Prints its table.
time_set() {
  local label=$1 game=$2
  rm -rf "$work/warm" "$work/warm-png" "$work/warm-copy"
  # A warm-up run of each format, so that the archives and the program are
  # in the page cache for every timed run alike; their folders are what the
  # copy and the floor write.
  call "$prog" -q -o "$work/warm" "$game"
  check
  local png_bytes=""
  if [[ " $formats " == *" png "* || ${#extra_names[@]} -gt 0 ]]; then
    call "$prog" -q --format png -o "$work/warm-png" "$game"
    check
    png_bytes=$(folder_bytes "$work/warm-png")
  fi
  copy_folder "$work/warm" "$work/warm-copy"
  rm -rf "$work/warm-copy"
  local files bytes
  files=$(find "$work/warm" -type f | wc -l)
  bytes=$(folder_bytes "$work/warm")

  # The commands timed, each into a fresh folder: one whole-game call per
  # format and number of writer threads, the listing, the extra programs,
  # the copy of the BMP pictures and the floor of the BMP (and PNG)
  # pictures. They run in turn, round by round, each round starting one
  # command later, so that a machine that speeds up or slows down during the
  # run weighs on every command alike.
  local names=() f j
  for f in $formats; do for j in $jobs_list; do names+=("$f-j$j"); done; done
  for f in "${extra_names[@]}"; do names+=("x-$f"); done
  names+=(list copy floor)
  [[ -n $png_bytes ]] && names+=(floor-png)
  declare -A walls=() cpus=()
  local n=${#names[@]} r k name w c
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < n; k++)); do
      name=${names[$(((k + r) % n))]}
      local out="$work/out.$name"
      case $name in
        floor | floor-png)
          # The floor times its own writing (loading the files is not
          # counted) and prints wall and CPU seconds.
          local from=$work/warm
          [[ $name == floor-png ]] && from=$work/warm-png
          read -r w c < <("$floor_prog" "$from" "$out" 2>>"$work/stderr.txt" || echo failed >"$work/failed")
          ;;
        copy) read -r w c < <(timed copy_folder "$work/warm" "$out") ;;
        list) read -r w c < <(timed call "$prog" -q --list "$game") ;;
        x-*) read -r w c < <(timed call "${extra_progs[${name#x-}]}" -q --format png -o "$out" "$game") ;;
        *)
          f=${name%%-j*} j=${name##*-j}
          local args=(-q --format "$f" -o "$out")
          [[ $j != default ]] && args+=(-j "$j")
          read -r w c < <(timed call "$prog" "${args[@]}" "$game")
          ;;
      esac
      check
      walls[$name]+="$w " cpus[$name]+="$c "
      rm -rf "$out"
    done
  done

  # Peak memory of a whole-game call with the default writers, each format.
  local peaks="" kib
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
  local extra_bytes=""
  for f in "${extra_names[@]}"; do
    rm -rf "$work/x" && call "${extra_progs[$f]}" -q --format png -o "$work/x" "$game"
    extra_bytes+="x-$f $(folder_bytes "$work/x") bytes; "
  done
  rm -rf "$work/x"

  echo "set:           $label ($game)"
  echo "pictures:      $files files, $bytes bytes of BMP${png_bytes:+, $png_bytes bytes of PNG}"
  [[ -n $extra_bytes ]] && echo "extra PNG:     $extra_bytes"
  echo "cores (nproc): $(nproc); default writers: $(nproc) capped at 16; load before: $load"
  echo "runs:          $runs of each command, in turn (medians)"
  local copy_wall floor_wall
  copy_wall=$(med ${walls[copy]})
  floor_wall=$(med ${walls[floor]})
  printf '%-14s %9s %9s %11s %10s %10s\n' command wall_s cpu_s wall/floor wall/copy wall/bmp
  for name in "${names[@]}"; do
    w=$(med ${walls[$name]}) c=$(med ${cpus[$name]})
    local bmp_name="bmp-j${name##*-j}" vs_bmp="-"
    [[ $name == x-* ]] && bmp_name=bmp-jdefault
    if [[ ($name == png-* || $name == x-*) && -n ${walls[$bmp_name]:-} ]]; then
      vs_bmp=$(awk -v a="$w" -v b="$(med ${walls[$bmp_name]})" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    fi
    awk -v n="$name" -v w="$w" -v c="$c" -v fl="$floor_wall" -v b="$copy_wall" -v v="$vs_bmp" \
      'BEGIN { printf "%-14s %9.3f %9.3f %11.2f %10.2f %10s\n", n, w, c, (fl > 0 ? w / fl : 0), (b > 0 ? w / b : 0), v }'
  done
  echo "peak memory:   $peaks"
  echo
}

jobs_list=${JOBS:-"1 2 4 8 default"}
formats=${FORMATS:-"bmp png"}
load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")

if [[ -n ${SAMPLES_DIR:-} ]]; then
  # The game folder: the folder of its OP.PAK (or ETC.PAK, ADV.PAK).
  found=$(find "$SAMPLES_DIR" -maxdepth 1 -type f \( -iname OP.PAK -o -iname ETC.PAK -o -iname ADV.PAK \) | head -n 1)
  [[ -n $found ]] || { echo "whole_run: no archives in $SAMPLES_DIR" >&2; exit 1; }
  time_set "$SAMPLES_DIR" "$(dirname "$found")"
else
  maker=$build/tools/make_samples
  [[ -x $maker ]] || {
    echo "whole_run: no sample maker at $maker; set SAMPLES_DIR to a folder of archives" >&2
    exit 1
  }
  for set in ${SETS:-large noisy}; do
    rm -rf "$work/samples"
    "$maker" --set "$set" "$work/samples" >/dev/null
    time_set "$set" "$work/samples"
  done
fi
