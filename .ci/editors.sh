#!/usr/bin/env bash
# Edits saved by real image editors, put back by the repack: pictures of
# sample set a, converted by the program, get the rectangle of their
# "palette" edit (expected/edits.txt of the sample maker, drawn in a colour
# of the picture's own palette, where each pixel's byte is its own) drawn
# and saved
#   im-png       by ImageMagick: convert X.BMP -fill ... -draw 'rectangle ...' X.PNG
#   im-bmp3      by ImageMagick as a paletted BMP3 file (-type Palette): its
#                palette reordered and its duplicate colours merged, the
#                rows of a large picture run-length coded
#   pil-p-bmp    by Pillow, ImageDraw on the paletted picture, as BMP
#   pil-p-png    the same as PNG
#   pil-rgb-bmp  by Pillow, the picture converted to RGB, as BMP
#   pil-rgb-png  the same as PNG
# and each folder is repacked. Every edit must be applied with exactly the
# pixels the rectangle changed ("applied (N pixels changed)", no colour
# word), status 0, and converting the new set must give each edit: the
# picture as it was but for the pixels drawn, its palette as it was. Among
# the pictures: OP020.BMP, whose palette holds black at index 0 and again
# at others, and ADV composites, whose index 0 is transparent.
#
#   bash .ci/editors.sh [BUILD_DIR]     (default: build, already built)
#
# Needs Debian's python3-pil (for /usr/bin/python3) and imagemagick
# (/usr/bin/convert, called by its path). Prints one line per folder and
# fails when one of them is not as it must be.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$(realpath "$build/pak2bmp")
maker=$build/tools/make_samples
py=/usr/bin/python3
convert=/usr/bin/convert

for need in "$bin" "$maker"; do
  [ -x "$need" ] || { echo "editors: $need is missing; build first" >&2; exit 1; }
done
"$py" -c 'import PIL' 2>/dev/null || { echo "editors: $py has no Pillow; install python3-pil" >&2; exit 1; }
[ -x "$convert" ] || { echo "editors: install imagemagick" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
game=$tmp/game
"$maker" --set a "$game" >/dev/null
"$bin" -q -o "$tmp/pictures" "$game" 2>"$tmp/convert.err" || { cat "$tmp/convert.err" >&2; exit 1; }

# Image blocks, sheets side by side, two-half entries and composites (one
# rectangle, overlapping ones, many).
names="OP000.BMP OP020.BMP OP030.BMP ETC001.BMP ETC00A.BMP ADV001.BMP ADV006.BMP ADV00A.BMP ADV020.BMP ADV05B.BMP"

# The palette edit of a picture: "X Y W H INDEX RRGGBB PIXELS".
edit_of() { awk -v n="$1" '$1 == n && $2 == "palette" { print $3, $4, $5, $6, $7, $8, $10 }' "$game/expected/edits.txt"; }

for name in $names; do
  [ -n "$(edit_of "$name")" ] || { echo "editors: $name has no palette edit in edits.txt" >&2; exit 1; }
  read -r x y w h _ colour _ <<<"$(edit_of "$name")"
  box="rectangle $x,$y $((x + w - 1)),$((y + h - 1))"
  mkdir -p "$tmp/im-png" "$tmp/im-bmp3"
  "$convert" "$tmp/pictures/$name" +antialias -fill "#$colour" -draw "$box" "$tmp/im-png/${name%.BMP}.PNG"
  "$convert" "$tmp/pictures/$name" +antialias -fill "#$colour" -draw "$box" -type Palette "BMP3:$tmp/im-bmp3/$name"
done
# shellcheck disable=SC2086
"$py" tests/readers/check_editors.py pillow "$game/expected" "$tmp/pictures" "$tmp" $names

status=0
for editor in im-png im-bmp3 pil-p-bmp pil-p-png pil-rgb-bmp pil-rgb-png; do
  edits=$tmp/$editor
  out=$tmp/out-$editor
  # The lines it must say, in the order of the files' names.
  want=$tmp/$editor.want
  : >"$want"
  count=0
  for file in $(cd "$edits" && ls | LC_ALL=C sort); do
    read -r _ _ _ _ _ _ pixels <<<"$(edit_of "$(tr a-z A-Z <<<"${file%.*}").BMP")"
    echo "pak2bmp: $file: applied ($pixels pixels changed)" >>"$want"
    count=$((count + 1))
  done
  echo "pak2bmp: repack: $count applied, 0 unchanged, 0 refused, 0 warnings; written to $out" >>"$want"
  got=0
  "$bin" --repack "$edits" -o "$out" "$game" 2>"$tmp/$editor.err" || got=$?
  problems=()
  ((got == 0)) || problems+=("status $got")
  if ! cmp -s "$want" "$tmp/$editor.err"; then
    problems+=("lines differ")
    { diff "$want" "$tmp/$editor.err" || true; } | sed "s/^/    /" | head -20
  fi
  if [ -d "$out" ]; then
    "$bin" -q -o "$tmp/conv-$editor" "$out" 2>"$tmp/conv-$editor.err" || problems+=("the new set does not convert")
    # shellcheck disable=SC2086
    "$py" tests/readers/check_editors.py check "$game/expected" "$tmp/conv-$editor" $names | sed 's/^/    /' ||
      problems+=("pictures differ")
  else
    problems+=("nothing written")
  fi
  if ((${#problems[@]} == 0)); then
    echo "editors: $editor: $count edits applied, every picture as drawn"
  else
    echo "editors: $editor: FAILED (${problems[*]})"
    status=1
  fi
done
exit $status
