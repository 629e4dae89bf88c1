#!/usr/bin/env bash
# The 32-bit Windows program: installs mingw-w64 and Wine, cross-builds
# pak2bmp.exe, builds the Linux program beside it, and checks the Windows
# program under Wine against the Linux one. Exits non-zero on any failure.
#
#   bash .ci/windows.sh              install, build, check
#   bash .ci/windows.sh --no-install build and check with what is installed
#
# Every Wine start is bounded with `timeout`; the first one in the new prefix
# takes the longest (up to about 20 s on a slow machine).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
export DEBIAN_FRONTEND=noninteractive
# One locale for every run: Wine's dialog title ("Open") and code page, and
# the order of file lists, do not depend on the machine's settings.
export LC_ALL=C LANG=C
jobs=$(nproc)

install=1
[[ ${1:-} == --no-install ]] && install=0

step() { printf '\n=== %s (%s)\n' "$*" "$(date -u +%H:%M:%S)"; }
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

if ((install)); then
  step "install mingw-w64 and Wine"
  dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends \
    cmake make g++ g++-mingw-w64-i686 perl xvfb xdotool >/dev/null
  apt-get install -y -qq wine wine32:i386 >/dev/null
fi

step "cross build (mingw-w64, i686, static)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DPAK2BMP_TESTS=OFF -DPAK2BMP_WERROR=ON >/dev/null
cmake --build build-win --target pak2bmp -j"$jobs"
exe=$repo/build-win/pak2bmp.exe
[[ -f $exe ]] || fail "no pak2bmp.exe"

step "imports: only system DLLs"
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
printf '%s\n' "$dlls"
while read -r dll; do
  case ${dll,,} in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | comdlg32.dll | shell32.dll) ;;
    msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) fail "pak2bmp.exe needs $dll, which is not part of Windows" ;;
  esac
done <<<"$dlls"

step "Shift-JIS texts in the program"
# The memory message and the dialog filter description, as stored bytes.
has_bytes() { LC_ALL=C grep -qF "$(printf "$1")" "$exe"; }
has_bytes '\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n' ||
  fail "memory message is not in Shift-JIS"
has_bytes '\x83\x7E\x83\x69\x83\x5A\x83\x8A\x82\xCC\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B' ||
  fail "dialog filter description is not in Shift-JIS"

step "native build for the comparison"
cmake -S . -B build-linux -DPAK2BMP_TESTS=OFF >/dev/null
cmake --build build-linux -j"$jobs"
linux=$repo/build-linux/pak2bmp
[[ -x $linux ]] || fail "no Linux pak2bmp"

work=$(mktemp -d /tmp/pak2bmp-win.XXXXXX)
xvfb_pid=
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  [[ -n ${PAK2BMP_KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# The Windows name of a Unix path: Wine maps drive Z: to /.
winpath() {
  local p
  p=$(realpath -m "$1")
  printf 'Z:%s' "${p//\//\\}"
}
# Console text of the Windows program with its CR LF line ends made LF.
unix_lines() { perl -pe 's/\r\n/\n/g' "$1"; }
# Lists the pictures of a folder.
pictures() { (cd "$1" && ls -1 | grep -E '\.BMP$' || true); }
# The pictures of two folders are the same files, byte for byte.
same_pictures() {
  local a=$1 b=$2 what=$3 n
  [[ "$(pictures "$a")" == "$(pictures "$b")" ]] || {
    diff <(pictures "$a") <(pictures "$b") | head >&2
    fail "$what: not the same pictures"
  }
  n=0
  while read -r f; do
    [[ -n $f ]] || continue
    cmp -s "$a/$f" "$b/$f" || fail "$what: $f differs"
    n=$((n + 1))
  done <<<"$(pictures "$a")"
  ((n > 0)) || fail "$what: no pictures"
  echo "$what: $n pictures, identical"
}
no_temporaries() {
  if find "$1" -maxdepth 1 -name '.*.tmp' | grep -q .; then fail "temporary files left in $1"; fi
}
# Runs the Windows program: wine_run OUT ERR ARG...; sets rc. A conversion of
# the largest sample takes a few seconds; the limit leaves room for a busy machine.
wine_limit=120
wine_run() {
  local out=$1 err=$2
  shift 2
  local t0=$SECONDS
  rc=0
  timeout "$wine_limit" wine "$@" >"$out" 2>"$err" </dev/null || rc=$?
  ((rc != 124)) || fail "Wine did not finish within $wine_limit s: $*"
  echo "  (Wine run: $((SECONDS - t0)) s, status $rc)"
}

step "sample archives"
data=$work/data
mkdir -p "$data"
[[ -x $repo/build-linux/tools/make_samples ]] || fail "no sample maker (tools/make_samples)"
"$repo/build-linux/tools/make_samples" "$data" >/dev/null
archives="OP ETC ADV"
for a in INDEX $archives; do [[ -f $data/$a.PAK ]] || fail "no $a.PAK among the samples"; done
ls -l "$data"

step "Wine prefix (first start)"
unset DISPLAY
start=$(date +%s)
timeout 120 wine wineboot -i >/dev/null 2>&1 || fail "wineboot did not finish"
echo "prefix ready in $(($(date +%s) - start)) s"

win=$work/win   # the Windows program's folder: its pictures land here
lin=$work/lin   # the Linux program's folder
elsewhere=$work/elsewhere
mkdir -p "$win" "$lin" "$elsewhere"
cp "$exe" "$win/"
cp "$linux" "$lin/"
wexe=$(winpath "$win/pak2bmp.exe")

for a in $archives; do
  step "convert $a.PAK: Windows program by its full path, archive path with '\\'"
  rm -f "$win"/*.BMP "$lin"/*.BMP
  if [[ $a == OP ]]; then
    # A stale picture of the same name: it must be replaced.
    printf 'stale' >"$win/OP000.BMP"
  fi
  lrc=0
  (cd "$elsewhere" && "$lin/pak2bmp" "$data/$a.PAK" >"$work/$a.lin.out" 2>"$work/$a.lin.err") || lrc=$?
  start=$(date +%s)
  (cd "$elsewhere" && wine_run "$work/$a.win.out" "$work/$a.win.err" "$wexe" "$(winpath "$data/$a.PAK")"
   echo "$rc" >"$work/$a.win.rc")
  wrc=$(cat "$work/$a.win.rc")
  echo "Windows run: status $wrc in $(($(date +%s) - start)) s; Linux run: status $lrc"
  ((wrc == lrc)) || { cat "$work/$a.win.err" >&2; fail "$a: status $wrc, Linux $lrc"; }
  cmp -s <(unix_lines "$work/$a.win.out") "$work/$a.lin.out" || fail "$a: console output differs"
  same_pictures "$lin" "$win" "$a"
  no_temporaries "$win"
  [[ -z $(pictures "$elsewhere") ]] || fail "$a: pictures written into the current folder"
done

step "again over the existing pictures, through a relative path with '\\' and a lower-case name"
last=${archives##* }
(cd "$elsewhere" && wine_run "$work/rel.out" "$work/rel.err" "$wexe" "..\\data\\${last,,}.pak"
 echo "$rc" >"$work/rel.rc")
[[ $(cat "$work/rel.rc") == "$(cat "$work/$last.win.rc")" ]] || fail "relative run: status $(cat "$work/rel.rc")"
cmp -s <(unix_lines "$work/rel.out") "$work/$last.lin.out" || fail "relative run: console output differs"
same_pictures "$lin" "$win" "$last (replaced)"
no_temporaries "$win"

step "pictures into a folder named with -o"
mkdir -p "$work/outdir"
wine_run "$work/o.out" "$work/o.err" "$wexe" -o "$(winpath "$work/outdir")" "$(winpath "$data/$last.PAK")"
[[ $rc == "$(cat "$work/$last.win.rc")" ]] || fail "-o run: status $rc"
same_pictures "$lin" "$work/outdir" "$last (-o)"
no_temporaries "$work/outdir"

step "no archive named and no display: status 1, nothing on standard output"
wine_run "$work/nodlg.out" "$work/nodlg.err" "$wexe"
((rc == 1)) || fail "no-argument start: status $rc"
[[ ! -s $work/nodlg.out ]] || fail "no-argument start printed: $(head -c 200 "$work/nodlg.out")"
echo "status 1, standard output empty"

step "error paths"
mkdir -p "$work/noindex" "$work/nopak" "$work/other"
cp "$data/OP.PAK" "$work/noindex/"
cp "$data/INDEX.PAK" "$work/nopak/"
cp "$data/INDEX.PAK" "$work/other/"
cp "$data/OP.PAK" "$work/other/FOO.PAK"
check_error() {  # ARCHIVE STATUS EXPECTED-STDOUT
  wine_run "$work/e.out" "$work/e.err" "$wexe" "$1"
  ((rc == $2)) || fail "$1: status $rc, expected $2"
  local got
  got=$(unix_lines "$work/e.out"; printf x)
  [[ $got == "$3"x ]] || fail "$1: printed [$(cat "$work/e.out")], expected [$3]"
  echo "$1: status $rc, $(printf '%q' "$3")"
}
w=$(winpath "$work")
check_error "$w\\noindex\\OP.PAK" 1 "file open error.[$w\\noindex\\INDEX.PAK]"$'\n'
check_error "$w\\nopak\\OP.PAK" 1 "file open error![$w\\nopak\\OP.PAK]"$'\n'
check_error "$w\\other\\FOO.PAK" 0 $'This file cannot convert.\n'

if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  step "the file-open dialog on a virtual display"
  # Wine's desktop process of the runs so far knows no display: let it end.
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 50); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || fail "Xvfb did not start"
  export DISPLAY=:$(cat "$work/display")

  # Starts the program without an archive in the background and waits for
  # its dialog window; sets dialog_pid and window.
  open_dialog() {
    rm -f "$work/dlg.rc"
    (cd "$elsewhere" && wine_run "$work/dlg.out" "$work/dlg.err" "$wexe"; echo "$rc" >"$work/dlg.rc") &
    dialog_pid=$!
    window=
    for _ in $(seq 1 120); do
      window=$(xdotool search --onlyvisible --name '^Open$' 2>/dev/null | head -1 || true)
      [[ -n $window ]] && break
      sleep 0.25
    done
    [[ -n $window ]] || fail "no file-open dialog appeared"
    sleep 0.5
    xdotool windowfocus --sync "$window"
  }
  close_dialog() {
    wait "$dialog_pid" || true
    [[ -f $work/dlg.rc ]] || fail "the dialog run did not end"
    rc=$(cat "$work/dlg.rc")
  }

  open_dialog
  echo "dialog window $window appeared; cancelling"
  xdotool key Escape
  close_dialog
  ((rc == 1)) || fail "cancelled dialog: status $rc"
  [[ ! -s $work/dlg.out ]] || fail "cancelled dialog printed: $(head -c 200 "$work/dlg.out")"
  echo "cancelled: status 1, standard output empty"

  first=${archives%% *}
  rm -f "$win"/*.BMP
  (cd "$lin" && rm -f ./*.BMP && "$lin/pak2bmp" "$data/$first.PAK" >/dev/null 2>&1) || true
  open_dialog
  echo "dialog window $window appeared; choosing $first.PAK"
  xdotool type --delay 20 "$(winpath "$data/$first.PAK")"
  xdotool key Return
  close_dialog
  ((rc == $(cat "$work/$first.win.rc"))) || fail "dialog choice: status $rc"
  cmp -s <(unix_lines "$work/dlg.out") "$work/$first.lin.out" || fail "dialog choice: console output differs"
  same_pictures "$lin" "$win" "$first (chosen in the dialog)"
  unset DISPLAY
else
  step "no Xvfb or xdotool: the dialog itself is not tried"
fi

step "done"
