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
cp .ci/browser/package.json .ci/browser/package-lock.json .ci/browser/check.mjs "$work/node/"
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
exit $status
