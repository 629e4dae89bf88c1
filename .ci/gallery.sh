#!/usr/bin/env bash
# The gallery page (--gallery) in a real browser: Debian's chromium, driven
# headless by puppeteer-core (the version pinned in .ci/browser/), loads the
# page of each sample run from file:// and .ci/browser/check.mjs holds it
# against the files the run wrote. Runs: sets a and b and a damaged copy of
# set a, as whole games in BMP and in PNG with --transparent, one archive
# with --only, and two archives of one call on one page.
#   bash .ci/gallery.sh [BUILD_DIR]     (default: build, already built)
# Screenshots go to BUILD_DIR/artifacts/gallery-RUN.png. Chromium runs with
# --no-sandbox, as it must under root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export DEBIAN_FRONTEND=noninteractive

need=()
command -v chromium >/dev/null || need+=(chromium)
command -v npm >/dev/null || need+=(nodejs npm)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(realpath -m "$build/gallery-check")
artifacts=$(realpath -m "$build/artifacts")
rm -rf "$work"
mkdir -p "$work/node" "$artifacts"
cp .ci/browser/package.json .ci/browser/package-lock.json .ci/browser/check.mjs .ci/browser/open_page.mjs "$work/node/"
# The browser is Debian's: puppeteer's own download is not wanted.
(cd "$work/node" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)

pak2bmp=$(realpath "$build/pak2bmp")
"$build/tools/make_samples" --set a "$work/a" >/dev/null
"$build/tools/make_samples" --set b "$work/b" >/dev/null
# The damaged copy: ADV.PAK cut at three quarters (its last entries
# refused), and one ETC sheet list's slot pointing past the archive.
cp -r "$work/a" "$work/damaged"
adv="$work/damaged/ADV.PAK"
truncate -s $(( $(stat -c %s "$adv") * 3 / 4 )) "$adv"
etc="$work/damaged/ETC.PAK"
truncate -s $(( $(stat -c %s "$etc") / 2 )) "$etc"

status=0
# run NAME EXPECTED_STATUS ARGS...: the run, its status, then the browser.
run() {
  local name=$1 want=$2
  shift 2
  local out="$work/out-$name"
  local got=0
  # Paths relative to the work folder, as the pages then name the archives.
  (cd "$work" && "$pak2bmp" -q --gallery -o "out-$name" "$@") 2>"$work/$name.err" || got=$?
  if [ "$got" != "$want" ]; then
    echo "$name: pak2bmp status $got, expected $want"; cat "$work/$name.err"; status=1; return
  fi
  node "$work/node/check.mjs" "$out" "$work/$name.err" "$artifacts/gallery-$name.png" || status=1
}
run a-bmp 0 a
run a-png 0 --format png --transparent a
run b-bmp 0 b
run damaged-bmp 2 damaged
run damaged-png 2 --format png --transparent damaged
run adv-only 0 --only 'ADV0[0-3]*' a/ADV.PAK
run two-archives 0 a/OP.PAK a/ETC.PAK
# The page of docs/gallery.png: pictures and refusals of the damaged set.
run damaged-chosen 2 --format png --transparent --only 'ADV25*' --only 'ETC01*' damaged

# The repack page (--gallery with --repack), .ci/browser/check_repack.mjs
# holding it against the run's lines. The edits, made from the pictures of
# the a-bmp run: the sample maker's one-pixel edit of a few pictures
# (expected/repack.txt), composites among them that are rebuilt; a picture
# given back as it was; a colour-map change; a composite of another size,
# rebuilt at it; and three it must refuse: a composite drawn where no
# sprite record reaches (columns 510 and 511), a true-colour edit with more
# new colours than its palette has free entries, and an OP picture of
# another size, which is not read.
edits=$work/repack-edits
mkdir -p "$edits"
python3 - "$work/out-a-bmp" "$work/a/expected/repack.txt" "$edits" <<'PY'
import os, shutil, sys
pictures, hints, edits = sys.argv[1:]

def read(name):
    b = bytearray(open(os.path.join(pictures, name), "rb").read())
    w, h = int.from_bytes(b[18:22], "little"), int.from_bytes(b[22:26], "little")
    return b, w, h, int.from_bytes(b[10:14], "little"), (w + 3) // 4 * 4

def at(w, h, pixels_at, stride, x, y):  # rows stored bottom-up
    return pixels_at + (h - 1 - y) * stride + x

chosen = {"OP000.BMP", "OP020.BMP", "ETC001.BMP", "ADV000.BMP", "ADV001.BMP", "ADV00A.BMP", "ADV00F.BMP"}
for line in open(hints):
    name, x, y, value = line.split()[:4]
    if name in chosen:
        b, w, h, p, stride = read(name)
        b[at(w, h, p, stride, int(x), int(y))] = int(value)
        open(os.path.join(edits, name), "wb").write(b)
shutil.copy(os.path.join(pictures, "OP001.BMP"), os.path.join(edits, "OP001.BMP"))
b, w, h, p, stride = read("ADV005.BMP")
b[54 + 4 * 255: 54 + 4 * 255 + 3] = bytes((40, 160, 8))  # palette entry 255, blue green red
open(os.path.join(edits, "ADV005.BMP"), "wb").write(b)
# ETC002.BMP in 24 bits, its first 5 x 3 pixels #010203.
b, w, h, p, stride = read("ETC002.BMP")
row = (3 * w + 3) // 4 * 4
out = bytearray(54 + row * h)
out[0:2] = b"BM"
out[2:6] = len(out).to_bytes(4, "little")
out[10:14] = (54).to_bytes(4, "little")
out[14:18] = (40).to_bytes(4, "little")
out[18:26] = b[18:26]
out[26:28] = (1).to_bytes(2, "little")
out[28:30] = (24).to_bytes(2, "little")
for y in range(h):
    for x in range(w):
        i = b[at(w, h, p, stride, x, y)]
        blue, green, red = b[54 + 4 * i: 57 + 4 * i]
        if y < 2:  # 640 colours, each its own at 5 bits per channel
            red, green, blue = 8 * (x % 32), 8 * (x // 32 + 8 * y), 24
        q = 54 + (h - 1 - y) * row + 3 * x
        out[q: q + 3] = bytes((blue, green, red))
open(os.path.join(edits, "ETC002.BMP"), "wb").write(out)
shutil.copy(os.path.join(pictures, "OP000.BMP"), os.path.join(edits, "ADV002.BMP"))
shutil.copy(os.path.join(pictures, "ADV004.BMP"), os.path.join(edits, "OP002.BMP"))
# ADV004 (512 x 40): two pixels past what a sprite record reaches, in a
# colour of its palette other than theirs.
b, w, h, p, stride = read("ADV004.BMP")
for x, y in ((510, 0), (511, 1)):
    q = at(w, h, p, stride, x, y)
    v = b[q]
    b[q] = next(k for k in range(1, 256) if b[54 + 4 * k: 57 + 4 * k] != b[54 + 4 * v: 57 + 4 * v])
open(os.path.join(edits, "ADV004.BMP"), "wb").write(b)
PY
# repack_run NAME ARGS...: the repack of the edits into out-NAME with its
# page, status 2 (it refuses some), then the browser.
repack_run() {
  local name=$1
  shift
  local out="$work/out-$name" got=0
  "$pak2bmp" --repack "$edits" --gallery -o "$out" "$@" "$work/a" 2>"$work/$name.err" || got=$?
  if [ "$got" != 2 ]; then
    echo "$name: pak2bmp status $got, expected 2"; cat "$work/$name.err"; status=1; return
  fi
  node "$work/node/check_repack.mjs" "$out" "$work/$name.err" "$artifacts/gallery-$name.png" || status=1
}
cp .ci/browser/check_repack.mjs "$work/node/"
repack_run repack-bmp
repack_run repack-png --format png --transparent
exit $status
