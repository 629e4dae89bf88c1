#!/usr/bin/env bash
# Times a repack of a whole game in which every picture was edited (one pixel
# changed in each) against converting the same game, both measured in the
# same run, alternately, so that both see the same machine. Prints the
# medians and their ratio (the goal: a repack takes at most 3 times as long).
#
#   bench/repack_run.sh [BUILD_DIR]
#
# BUILD_DIR  an existing build folder holding pak2bmp and tools/make_samples;
#            without it the script configures and builds build-bench/ (Release).
# Environment:
#   RUNS=N         timed runs of each (default 11); the median is reported
#   SAMPLES_DIR=D  a game folder (INDEX.PAK and the three archives) instead of
#                  the sample maker's set
#   SET=NAME       the sample maker's set (default a; large: 936 pictures of
#                  about 200 x 200)
#   EDIT=rebuild   every ADV composite edited so that it must be rebuilt: 8
#                  columns (or, at 512 wide, 8 rows) larger, a new size; the
#                  other pictures get their one pixel
#   WORK_DIR=D     where pictures, edits and outputs go (default: a fresh
#                  folder inside the build folder)
# Needs python3 (its standard library only) to change one pixel of each BMP.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-11}

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$root/build-bench
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPAK2BMP_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target pak2bmp make_samples >/dev/null
fi
prog=$build/pak2bmp
[[ -x $prog ]] || { echo "repack_run: no program at $prog" >&2; exit 1; }

work=${WORK_DIR:-}
if [[ -z $work ]]; then
  work=$(mktemp -d "$build/repack-run.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

if [[ -n ${SAMPLES_DIR:-} ]]; then
  game=$SAMPLES_DIR
else
  game=$work/game
  "$build/tools/make_samples" --set "${SET:-a}" "$game" >/dev/null
fi

# Every picture, and every picture with its first pixel that is not 0 given
# another value of another colour.
mkdir -p "$work/pictures" "$work/edits"
status=0
"$prog" -o "$work/pictures" "$game" >/dev/null 2>&1 || status=$?
[[ $status -eq 0 || $status -eq 2 ]] || { echo "repack_run: converting $game failed ($status)" >&2; exit 1; }
python3 - "$work/pictures" "$work/edits" "${EDIT:-pixel}" <<'EOF'
import os, struct, sys
src, dst, mode = sys.argv[1], sys.argv[2], sys.argv[3]
for name in sorted(os.listdir(src)):
    if not name.upper().endswith(".BMP"):
        continue
    b = bytearray(open(os.path.join(src, name), "rb").read())
    start = struct.unpack_from("<I", b, 10)[0]
    w, h = struct.unpack_from("<ii", b, 18)
    stride = (w + 3) // 4 * 4
    rows = [bytearray(b[start + (h - 1 - y) * stride:start + (h - 1 - y) * stride + w]) for y in range(h)]
    # The BMP palette's colours: the new value shows another colour, or the
    # repack, which reads edits by colour, would find nothing changed.
    pal = 14 + struct.unpack_from("<I", b, 14)[0]
    colour = [bytes(b[pal + 4 * k:pal + 4 * k + 3]) for k in range(256)]
    # The first pixel that is not 0; in a picture with nothing in it, the
    # first pixel.
    if w * h:
        i = next((i for i in range(w * h) if rows[i // w][i % w]), 0)
        v = rows[i // w][i % w]
        n = v % 250 + 1
        for _ in range(250):
            if colour[n] != colour[v]:
                break
            n = n % 250 + 1
        rows[i // w][i % w] = n
    # An ADV composite (a two-half picture is 512 x 240) at a new size.
    if mode == "rebuild" and name.upper().startswith("ADV") and (w, h) != (512, 240):
        if w < 512:
            rows = [r + bytearray(8) for r in rows]
            w += 8
        elif h < 512:
            rows += [bytearray(w) for _ in range(8)]
            h += 8
    stride = (w + 3) // 4 * 4
    pixels = b"".join(bytes(r) + bytes(stride - w) for r in reversed(rows))
    head = bytearray(b[:start])
    struct.pack_into("<I", head, 2, start + len(pixels))
    struct.pack_into("<ii", head, 18, w, h)
    struct.pack_into("<I", head, 34, len(pixels))
    open(os.path.join(dst, name), "wb").write(bytes(head) + pixels)
EOF
count=$(ls "$work/edits" | wc -l)

# Wall-clock and CPU seconds (user + system) of one run of a command, as
# bash's own timer gives them to the millisecond (its status is not judged:
# a repack that refused an edit ends with 2).
seconds() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$({ time "$@" >/dev/null 2>&1 || true; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

convert_wall=() convert_cpu=() repack_wall=() repack_cpu=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out-convert" "$work/out-repack"
  mkdir -p "$work/out-convert"
  read -r w c < <(seconds "$prog" -o "$work/out-convert" "$game")
  convert_wall+=("$w") convert_cpu+=("$c")
  read -r w c < <(seconds "$prog" --repack "$work/edits" -o "$work/out-repack" "$game")
  repack_wall+=("$w") repack_cpu+=("$c")
done
[[ -f $work/out-repack/ADV.PAK || -f $work/out-repack/adv.pak ]] || { echo "repack_run: the repack wrote nothing" >&2; exit 1; }
{ "$prog" --repack "$work/edits" -o "$work/out-repack" "$game" 2>&1 || true; } | tail -n 1

m() { printf '%s\n' "$@" | median; }
echo "game: $game; $count pictures, every one edited (${EDIT:-pixel}); medians of $runs runs"
awk -v cw="$(m "${convert_wall[@]}")" -v cc="$(m "${convert_cpu[@]}")" \
    -v rw="$(m "${repack_wall[@]}")" -v rc="$(m "${repack_cpu[@]}")" 'BEGIN {
  printf "                                             wall      cpu\n"
  printf "convert (all three archives to BMP files): %6.3f s %6.3f s\n", cw, cc
  printf "repack (every picture edited):             %6.3f s %6.3f s\n", rw, rc
  printf "ratio repack / convert:                    %6.2f   %6.2f\n", rw / cw, rc / cc
}'
