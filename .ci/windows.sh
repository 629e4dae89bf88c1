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

source .ci/lib.sh

if ((install)); then
  step "install mingw-w64 and Wine"
  dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends \
    cmake make g++ g++-mingw-w64-i686 g++-mingw-w64-i686-posix perl xvfb xdotool >/dev/null
  apt-get install -y -qq wine wine32:i386 >/dev/null
  # Names outside the code page: a Japanese locale for Wine, a Japanese font
  # for the dialog, python3 for the expected bytes, ImageMagick's import for
  # the dialog's screenshot (util-linux's script, for a console, is always there).
  apt-get install -y -qq --no-install-recommends \
    locales fonts-ipafont-gothic python3 imagemagick >/dev/null
fi

step "cross build (mingw-w64, i686, static)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DPAK2BMP_TESTS=OFF -DPAK2BMP_WERROR=ON >/dev/null
cmake --build build-win --target pak2bmp pak2bmp_console_probe pak2bmp_publish_probe -j"$jobs"
exe=$repo/build-win/pak2bmp.exe
[[ -f $exe ]] || fail "no pak2bmp.exe"
# A helper for the checks below: it prints its arguments through the
# program's console writer (tests/windows/console_probe.cpp).
probe=$repo/build-win/pak2bmp_console_probe.exe
[[ -f $probe ]] || fail "no pak2bmp_console_probe.exe"

step "the Windows zip (cpack): the program, the README and every file it links to"
rm -f build-win/pak2bmp-*-win32.zip
(cd build-win && cpack -G ZIP >/dev/null)
zip=$(ls build-win/pak2bmp-*-win32.zip)
listing=$(cmake -E tar tf "$zip")
printf '%s\n' "$listing"
for f in pak2bmp.exe README.md $(grep -o '](docs/[^)#]*' README.md | sed 's/^](//' | sort -u); do
  grep -q "^pak2bmp-[0-9.]*-win32/$f\$" <<<"$listing" || fail "$zip holds no $f"
done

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

step "Japanese texts in the program"
# The memory message in Shift-JIS, as it is written where output is
# redirected, and the dialog's filter description in UTF-16, as stored bytes.
has_bytes() {  # HEX: the program holds these bytes somewhere
  perl -e 'local $/; open my $f, "<:raw", $ARGV[0] or exit 2; my $d = <$f>;
           exit(index($d, pack("H*", $ARGV[1])) < 0 ? 1 : 0)' "$exe" "$1"
}
has_bytes 83818382838a82aa91ab82e882dc82b982f181420a || fail "memory message is not in Shift-JIS"
has_bytes df30ca30bb30ea306e303b75cf50d530a130a430eb30 || fail "dialog filter description is not in UTF-16"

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

# Without -o the Windows program writes beside itself, the Linux program into
# the current folder: each is run so that its pictures land in its folder.
win=$work/win   # the Windows program's folder: its pictures land here
lin=$work/lin   # the Linux program's folder, where it is run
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
  (cd "$lin" && "$lin/pak2bmp" "$data/$a.PAK" >"$work/$a.lin.out" 2>"$work/$a.lin.err") || lrc=$?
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

step "the gallery page of a whole game: the Linux program's page, but for the separators"
(cd "$work" && wine_run "$work/wgal.out" "$work/wgal.err" "$wexe" -q --gallery -o wgal data
 echo "$rc" >"$work/wgal.rc")
[[ $(cat "$work/wgal.rc") == 0 ]] || { cat "$work/wgal.err" >&2; fail "gallery run: status $(cat "$work/wgal.rc")"; }
(cd "$work" && "$linux" -q --gallery -o lgal data >/dev/null 2>&1)
same_pictures "$work/lgal" "$work/wgal" "gallery run"
cmp -s <(perl -pe 's{\\}{/}g' "$work/wgal/index.html") "$work/lgal/index.html" ||
  fail "gallery: index.html differs from the Linux program's"
no_temporaries "$work/wgal"

step "repack: one edited picture per archive, the Windows program against the Linux one"
# One pixel of each picture changed: the last byte of a BMP is the last pixel
# of its top row (a frame pixel of the sample pictures).
mkdir -p "$work/pics" "$work/edits"
"$linux" -o "$work/pics" "$data" >/dev/null 2>&1 || true
for p in OP000 ETC000 ADV00A; do
  cp "$work/pics/$p.BMP" "$work/edits/$p.BMP"
  perl -e 'open(F, "+<", $ARGV[0]) or die; binmode F; seek(F, -1, 2); print F chr(1); close F' "$work/edits/$p.BMP"
done
lrc=0
"$linux" --repack "$work/edits" -o "$work/lrepack" "$data" >/dev/null 2>"$work/lrepack.err" || lrc=$?
wine_run "$work/wrepack.out" "$work/wrepack.err" "$wexe" --repack "$(winpath "$work/edits")" \
  -o "$(winpath "$work/wrepack")" "$(winpath "$data")"
((lrc == 0)) || { cat "$work/lrepack.err" >&2; fail "Linux repack: status $lrc"; }
((rc == lrc)) || { cat "$work/wrepack.err" >&2; fail "Windows repack: status $rc, Linux $lrc"; }
# The lines per edit are the same; the summary names the folder in each
# system's way.
cmp -s <(unix_lines "$work/wrepack.err" | grep -v ': repack: ') <(grep -v ': repack: ' "$work/lrepack.err") ||
  fail "repack: the lines per edit differ"
for f in INDEX OP ETC ADV; do
  cmp -s "$work/wrepack/$f.PAK" "$work/lrepack/$f.PAK" || fail "repack: $f.PAK differs from the Linux program's"
done
no_temporaries "$work/wrepack"
echo "repack: $(grep -c ': applied' "$work/lrepack.err") edits applied, the four files identical"

step "a set of archives killed before each of its steps: the next listing completes it, never a mixed set"
# The publication of the four files as one transaction (platform/transaction.hpp),
# made by a small program of its own that ends itself at once (TerminateProcess,
# as a kill) before step N of the folder: the four new files, the journal, the
# commit, the four switches, the journal's removal. The set before is the
# samples' (in upper case, then in lower case, which Windows takes for the same
# names); the new set is the repack's. After each stop the Windows program's
# listing of the folder completes an interrupted set first, saying so, and the
# folder then holds the one set or the other, byte for byte.
pprobe=$repo/build-win/pak2bmp_publish_probe.exe
[[ -f $pprobe ]] || fail "no pak2bmp_publish_probe.exe"
pset=$work/pset
new_set=()
for f in ADV ETC INDEX OP; do new_set+=("$(winpath "$work/lrepack/$f.PAK")"); done
holds_set() {  # FOLDER SET-FOLDER: the four archives of FOLDER (any case) are those of SET-FOLDER
  local f got
  for f in INDEX ADV ETC OP; do
    got=$(find "$1" -maxdepth 1 -iname "$f.PAK" -type f)
    [[ $(wc -l <<<"$got") == 1 && -n $got ]] && cmp -s "$got" "$2/$f.PAK" || return 1
  done
}
for case in upper lower; do
  fill_pset() {
    rm -rf "$pset"
    mkdir -p "$pset"
    for f in INDEX ADV ETC OP; do
      if [[ $case == lower ]]; then cp "$data/$f.PAK" "$pset/${f,,}.pak"; else cp "$data/$f.PAK" "$pset/"; fi
    done
  }
  fill_pset
  wine_run "$work/ps.out" "$work/ps.err" "$pprobe" steps "$(winpath "$pset")" "${new_set[@]}"
  ((rc == 0)) || { cat "$work/ps.out" "$work/ps.err" >&2; fail "publication ($case case): status $rc"; }
  holds_set "$pset" "$work/lrepack" || fail "publication ($case case): not the new set"
  steps=$(sed -n 's/^steps \([0-9]*\).*/\1/p' "$work/ps.out")
  ((steps > 10)) || fail "publication ($case case): only ${steps:-no} steps"
  switched=0 completed=0
  for ((n = 0; n < steps; n++)); do
    fill_pset
    wine_run "$work/pk.out" "$work/pk.err" "$pprobe" publish --stop-at "$n" "$(winpath "$pset")" "${new_set[@]}"
    ((rc == 137)) || { cat "$work/pk.out" "$work/pk.err" >&2; fail "stopped before step $n ($case case): status $rc"; }
    journal=0
    [[ -f $pset/.pak2bmp-journal ]] && journal=1
    wine_run "$work/pl.out" "$work/pl.err" "$wexe" --list "$(winpath "$pset")\\ADV.PAK"
    ((rc == 0)) || { cat "$work/pl.err" >&2; fail "listing after a stop before step $n ($case case): status $rc"; }
    if ((journal)); then
      unix_lines "$work/pl.err" | head -1 |
        grep -qE "^pak2bmp: .*pset: completed the interrupted writing of ADV.PAK, ETC.PAK, INDEX.PAK and OP.PAK by process [0-9]+; the folder holds that set whole$" ||
        { cat "$work/pl.err" >&2; fail "stopped before step $n ($case case): the listing did not say it completed the set"; }
      completed=$((completed + 1))
    fi
    [[ ! -e $pset/.pak2bmp-journal ]] || fail "stopped before step $n ($case case): the journal is still there"
    if holds_set "$pset" "$work/lrepack"; then
      switched=1
    elif ((switched)); then
      fail "stopped before step $n ($case case): the earlier set came back"
    else
      holds_set "$pset" "$data" || fail "stopped before step $n ($case case): a mixed set"
    fi
  done
  ((switched && completed >= 4)) || fail "publication ($case case): switched $switched, completed $completed times"
  echo "$case case: stopped before each of $steps steps; $completed interrupted sets completed by the listing, never a mixed set"
done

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
check_error() {  # ARCHIVE STATUS EXPECTED-STDOUT [EXPECTED-STDERR]
  wine_run "$work/e.out" "$work/e.err" "$wexe" "$1"
  ((rc == $2)) || fail "$1: status $rc, expected $2"
  local got
  got=$(unix_lines "$work/e.out"; printf x)
  [[ $got == "$3"x ]] || fail "$1: printed [$(cat "$work/e.out")], expected [$3]"
  if (($# > 3)); then
    got=$(unix_lines "$work/e.err"; printf x)
    [[ $got == "$4"x ]] || fail "$1: said [$(cat "$work/e.err")], expected [$4]"
  fi
  echo "$1: status $rc, $(printf '%q' "$3")"
}
w=$(winpath "$work")
check_error "$w\\noindex\\OP.PAK" 1 "file open error.[$w\\noindex\\INDEX.PAK]"$'\n'
check_error "$w\\nopak\\OP.PAK" 1 "file open error![$w\\nopak\\OP.PAK]"$'\n' \
  "pak2bmp: $w\\nopak\\OP.PAK: No such file or folder"$'\n'
check_error "$w\\other\\FOO.PAK" 0 $'This file cannot convert.\n' ""
# Messages that name the mistake: an argument of which nothing exists, and
# the index named as the archive.
check_error "$w\\nosuchdir" 1 "file open error.[$w\\INDEX.PAK]"$'\n' "pak2bmp: $w\\nosuchdir: No such file or folder"$'\n'
check_error "$w\\other\\INDEX.PAK" 0 $'This file cannot convert.\n' \
  "pak2bmp: $w\\other\\INDEX.PAK is the index of the archives, not one of them: name ADV.PAK, ETC.PAK or OP.PAK beside it, or their folder $w\\other"$'\n'

step "standard output: a reader that closes the pipe ends the run quietly, as on Linux; a real failure is said"
# The reader is gone before the program starts (sleep), so that the write
# fails for certain: the status of the Windows program is the one the Linux
# program gets from SIGPIPE.
closed_pipe() {  # STATUS-FILE ERR-FILE PROGRAM ARG...
  local status=$1 err=$2 prc=0
  shift 2
  (sleep 0.5; exec timeout "$wine_limit" "$@" 2>"$err") | true || prc=$?  # (pipefail)
  echo "$prc" >"$status"
}
closed_pipe "$work/pipe.lrc" "$work/pipe.lerr" "$linux" --list "$data"
closed_pipe "$work/pipe.wrc" "$work/pipe.werr" wine "$wexe" --list "$(winpath "$data")"
[[ $(cat "$work/pipe.lrc") == 141 ]] || fail "closed pipe: the Linux program's status is $(cat "$work/pipe.lrc"), not 141"
[[ $(cat "$work/pipe.wrc") == "$(cat "$work/pipe.lrc")" ]] ||
  fail "closed pipe: the Windows program's status is $(cat "$work/pipe.wrc"), Linux's $(cat "$work/pipe.lrc")"
[[ ! -s $work/pipe.werr ]] || fail "closed pipe: the Windows program said: $(cat "$work/pipe.werr")"
echo "--list into a closed pipe: status $(cat "$work/pipe.wrc") on both, nothing said"
# As a user types it: the first lines, and nothing on standard error.
hrc=0
(cd "$work" && timeout "$wine_limit" wine "$wexe" --list data/adv.pak 2>"$work/head.err" | head -2 >"$work/head.out") ||
  hrc=$?
echo "$hrc" >"$work/head.rc"
[[ $(unix_lines "$work/head.out") == "$("$linux" --list "$data/ADV.PAK" | head -2 || true)" ]] ||
  fail "pak2bmp.exe --list data/adv.pak | head -2 printed: $(cat "$work/head.out")"
[[ ! -s $work/head.err ]] || fail "pak2bmp.exe --list data/adv.pak | head -2 said: $(cat "$work/head.err")"
[[ $(cat "$work/head.rc") =~ ^(0|141)$ ]] || fail "pak2bmp.exe --list data/adv.pak | head -2: status $(cat "$work/head.rc")"
echo "pak2bmp.exe --list data/adv.pak | head -2: two lines, nothing said, status $(cat "$work/head.rc")"
# A full disk keeps its reason, as on Linux.
wine_run /dev/full "$work/full.err" "$wexe" --list "$(winpath "$data")"
((rc == 1)) || fail "standard output on a full disk: status $rc"
[[ $(unix_lines "$work/full.err") == "pak2bmp: standard output: No space left on device" ]] ||
  fail "standard output on a full disk: said [$(cat "$work/full.err")]"
echo "standard output on a full disk: status 1, the reason said"

# ---- Names outside the code page, long paths, code pages -------------------
# Wine takes the Windows ANSI code page from the locale: C.UTF-8 gives code
# page 1252, as on most Windows systems outside Japan, and ja_JP.UTF-8 gives
# 932. (Under LC_ALL=C itself Wine cannot hand a non-ASCII Unix name or
# argument to any Windows program: it keeps seven bits of every byte. C.UTF-8
# is the same Windows code page, with Wine's Unix side reading UTF-8.) The
# folder names hold characters whose Shift-JIS bytes end in 0x5C, the byte
# of '\' (ソ 83 5C, 表 95 5C): under code page 932 the ANSI program took the
# output folder 図表 for one that ends in a separator, and wrote its pictures
# beside it as 図表ETC000.BMP and so on.
western=C.UTF-8
japanese=ja_JP.UTF-8

step "a Japanese locale for Wine"
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
  localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8 || fail "cannot make the ja_JP.UTF-8 locale (Debian package locales)"
fi
locale -a | grep -ix 'ja_JP.utf-\?8'
# Windows links its dialog font to a Japanese one (MS UI Gothic) on every
# code page, and Wine does the same; here the IPA font stands in for it.
timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' /t REG_SZ /d IPAGothic /f \
  >/dev/null 2>&1 || fail "cannot name a Japanese font for Wine"

# Ends the prefix's processes, so that the next start takes the new locale.
new_locale() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
}
# TEXT in the code page (cp1252 or cp932) with '?' for what it cannot hold.
encoded() { python3 -c 'import sys; sys.stdout.buffer.write(sys.argv[2].encode(sys.argv[1], "replace"))' "$1" "$2"; }
# The length of a path in UTF-16 units.
utf16_length() { python3 -c 'import sys; print(len(sys.argv[1].encode("utf-16-le")) // 2)' "$1"; }
# The file holds exactly these bytes: same_bytes FILE EXPECTED-FILE WHAT
same_bytes() {
  cmp -s "$1" "$2" || {
    echo "expected:" >&2; od -c "$2" | head >&2
    echo "got:" >&2; od -c "$1" | head >&2
    fail "$3"
  }
}

jgame="$work/ゲーム ソフト"   # the sample set, in a folder named in Japanese
jout="$work/図表"             # an output folder named in Japanese
jprog="$work/変換ソフト"      # the program, in a folder named in Japanese
mkdir -p "$jgame" "$jout" "$jprog"
cp "$data"/*.PAK "$jgame/"
cp "$exe" "$jprog/"
# A chain of folders named in Japanese whose full Windows path is past 260
# UTF-16 units, with the sample set and an output folder at its end.
seg=長いフォルダの名前-$(printf 'x%.0s' $(seq 1 48))
ldeep=$seg/$seg/$seg/$seg
lgame=$work/long/$ldeep/ゲーム
lout=$work/long/$ldeep/出力
mkdir -p "$lgame" "$lout"
cp "$data"/*.PAK "$lgame/"
n=$(utf16_length "$(winpath "$lout")\\OP000.BMP")
((n > 260)) || fail "the long path has only $n UTF-16 units"
echo "long output path: $n UTF-16 units"

# The edits of the repack step above, in a folder named in Japanese, and the
# output folder the Windows program makes for the repack. Beside them an
# edit that needs its entry rebuilt: the sample maker's rectangle drawn
# where no sprite rectangle of the composite ADV001.BMP reaches (its
# "outside" edit in expected/edits.txt), which no change of the entry's
# bytes in place can give.
jedits="$work/編集した絵"
jrepack="$work/新しい版"
mkdir -p "$jedits"
cp "$work/edits"/*.BMP "$jedits/"
read -r _ _ ox oy ow oh oindex _ _ opixels _ < <(grep '^ADV001.BMP outside ' "$data/expected/edits.txt") ||
  fail "the sample maker gave ADV001.BMP no edit outside its sprites"
python3 - "$work/pics/ADV001.BMP" "$jedits/ADV001.BMP" "$ox" "$oy" "$ow" "$oh" "$oindex" <<'PY'
import sys
src, dst, x0, y0, w, h, index = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
b = bytearray(open(src, "rb").read())
width, height = int.from_bytes(b[18:22], "little"), int.from_bytes(b[22:26], "little")
at, stride = int.from_bytes(b[10:14], "little"), (width + 3) // 4 * 4
for y in range(y0, y0 + h):
    for x in range(x0, x0 + w):
        b[at + (height - 1 - y) * stride + x] = index  # rows stored bottom-up
open(dst, "wb").write(b)
PY

# The Linux program's pictures of the whole game and of ETC.PAK alone, and
# its repack of the edits.
ref=$work/ref
mkdir -p "$ref/game" "$ref/etc" "$ref/op"
"$linux" -o "$ref/game" "$jgame" >"$work/ref.game.out" 2>/dev/null
"$linux" -o "$ref/etc" "$jgame/ETC.PAK" >"$work/ref.etc.out" 2>/dev/null
"$linux" -o "$ref/op" "$lgame/OP.PAK" >"$work/ref.op.out" 2>/dev/null
"$linux" --repack "$jedits" -o "$ref/repack" "$jgame" >/dev/null 2>"$work/ref.repack.err" ||
  { cat "$work/ref.repack.err" >&2; fail "Linux repack from Japanese folders"; }
grep -qxF "pak2bmp: ADV001.BMP: applied ($opixels pixels changed; 1 entry rebuilt)" "$work/ref.repack.err" ||
  { cat "$work/ref.repack.err" >&2; fail "Linux repack: ADV001.BMP, drawn outside its sprites, is not rebuilt"; }

# The conversions and messages of one locale: unicode_checks LOCALE CODE-PAGE
unicode_checks() {
  local loc=$1 cp=$2 o=$work/u
  new_locale
  export LC_ALL=$loc
  wine_run "$o.out" "$o.err" "$(winpath "$probe")" --code-page
  [[ $(unix_lines "$o.out") == "${cp#cp}" ]] || fail "$loc: Wine's code page is $(cat "$o.out"), expected ${cp#cp}"
  echo "$loc: ANSI code page ${cp#cp}"

  # The whole game from the Japanese folder into the Japanese output folder.
  rm -f "$jout"/*.BMP
  wine_run "$o.out" "$o.err" "$wexe" -o "$(winpath "$jout")" "$(winpath "$jgame")"
  ((rc == 0)) || { cat "$o.err" >&2; fail "$loc: whole game from a Japanese folder: status $rc"; }
  cmp -s <(unix_lines "$o.out") "$work/ref.game.out" || fail "$loc: whole game: console output differs"
  same_pictures "$ref/game" "$jout" "$loc: whole game, Japanese folders"
  no_temporaries "$jout"

  # ETC.PAK by its path in the Japanese folder, the program started from a
  # Japanese folder: the pictures land beside the program.
  rm -f "$jprog"/*.BMP
  wine_run "$o.out" "$o.err" "$(winpath "$jprog/pak2bmp.exe")" "$(winpath "$jgame")\\ETC.PAK"
  ((rc == 0)) || { cat "$o.err" >&2; fail "$loc: ETC.PAK from a Japanese folder: status $rc"; }
  cmp -s <(unix_lines "$o.out") "$work/ref.etc.out" || fail "$loc: ETC.PAK: console output differs"
  same_pictures "$ref/etc" "$jprog" "$loc: ETC.PAK beside a program in a Japanese folder"

  # Past 260 characters: absolute paths, then relative ones from a short
  # current folder (made absolute by the program).
  rm -f "$lout"/*.BMP
  wine_run "$o.out" "$o.err" "$wexe" -o "$(winpath "$lout")" "$(winpath "$lgame/OP.PAK")"
  ((rc == 0)) || { cat "$o.err" >&2; fail "$loc: long absolute paths: status $rc"; }
  cmp -s <(unix_lines "$o.out") "$work/ref.op.out" || fail "$loc: long paths: console output differs"
  same_pictures "$ref/op" "$lout" "$loc: OP.PAK, absolute paths past 260 characters"
  rm -f "$lout"/*.BMP
  (cd "$work/long" && wine_run "$o.out" "$o.err" "$wexe" -o "${ldeep//\//\\}\\出力" "$ldeep/ゲーム/OP.PAK"
   echo "$rc" >"$o.rc")
  (($(cat "$o.rc") == 0)) || { cat "$o.err" >&2; fail "$loc: long relative paths: status $(cat "$o.rc")"; }
  same_pictures "$ref/op" "$lout" "$loc: OP.PAK, relative paths past 260 characters"
  no_temporaries "$lout"

  # The repack from a game folder and an edits folder named in Japanese into
  # an output folder named in Japanese, which it makes: the Linux program's
  # four files, its lines per edit, and the summary naming the folder in the
  # code page.
  rm -rf "$jrepack"
  wine_run "$o.out" "$o.err" "$wexe" --repack "$(winpath "$jedits")" -o "$(winpath "$jrepack")" "$(winpath "$jgame")"
  ((rc == 0)) || { cat "$o.err" >&2; fail "$loc: repack with folders named in Japanese: status $rc"; }
  for f in INDEX OP ETC ADV; do
    cmp -s "$jrepack/$f.PAK" "$ref/repack/$f.PAK" || fail "$loc: repack: $f.PAK differs from the Linux program's"
  done
  no_temporaries "$jrepack"
  {
    grep -v ': repack: ' "$work/ref.repack.err"
    encoded "$cp" "$(grep ': repack: ' "$work/ref.repack.err" | sed 's/; written to .*//'); written to $(winpath "$jrepack")"
    echo
  } | perl -pe 's/\n/\r\n/' >"$o.want"
  same_bytes "$o.err" "$o.want" "$loc: the repack's lines"
  echo "$loc: repack from and into folders named in Japanese, an entry rebuilt: the Linux program's files and lines"

  # Redirected messages: the path in the code page, '?' for a character
  # outside it (docs/decisions.md); the memory message in Shift-JIS.
  local missing
  missing="$(winpath "$work")\\Café ゲーム\\無い"
  wine_run "$o.out" "$o.err" "$wexe" "$missing\\OP.PAK"
  ((rc == 1)) || fail "$loc: missing index: status $rc"
  encoded "$cp" "file open error.[$missing\\INDEX.PAK]"$'\r\n' >"$o.want"
  same_bytes "$o.out" "$o.want" "$loc: the open message is not in $cp"
  echo "$loc: open message in $cp: $(od -An -tx1 "$o.out" | tr -d '\n' | cut -c1-60)..."
  mkdir -p "$work/Café ゲーム"
  cp "$data/INDEX.PAK" "$work/Café ゲーム/"
  wine_run "$o.out" "$o.err" "$wexe" "$(winpath "$work/Café ゲーム")"
  ((rc == 1)) || fail "$loc: game folder without archives: status $rc"
  : >"$o.want"
  for a in ADV ETC OP; do
    encoded "$cp" "pak2bmp: $(winpath "$work/Café ゲーム")\\$a.PAK: not found; skipped"$'\r\n' >>"$o.want"
  done
  same_bytes "$o.err" "$o.want" "$loc: the notes on standard error are not in $cp"
  echo "$loc: notes on standard error in $cp"
  wine_run "$o.out" "$o.err" "$(winpath "$probe")" --memory --stderr --memory
  printf '\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\r\n' >"$o.want"
  same_bytes "$o.out" "$o.want" "$loc: the memory message is not in Shift-JIS"
  same_bytes "$o.err" "$o.want" "$loc: the memory message on standard error is not in Shift-JIS"
  echo "$loc: memory message in Shift-JIS"
  export LC_ALL=C
}

step "names in Japanese and long paths under code page 1252 ($western)"
unicode_checks "$western" cp1252

step "the same under code page 932 ($japanese)"
unicode_checks "$japanese" cp932

step "a console: text in UTF-16 through WriteConsoleW"
# Under script(1) standard output is a terminal, which Wine makes a console;
# Wine's console writes what it is given in UTF-16 to the terminal as UTF-8.
# Narrow bytes of code page 1252 could not show Japanese there at all.
new_locale
on_console() {  # OUT COMMAND...: the terminal's text, without control sequences
  local out=$1
  shift
  LC_ALL=$western SHELL=/bin/bash timeout "$wine_limit" script -qec "$(printf '%q ' "$@")" /dev/null \
    </dev/null >"$out.raw" 2>&1 || true
  # (A cursor move to the right stands for blanks the console skipped.)
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[ -\/]*[@-~]//g;
            s/\e\][^\a\e]*(?:\a|\e\\)//g; s/\r//g' "$out.raw" >"$out"
}
missing="$(winpath "$work")\\ゲーム\\無い"
on_console "$work/con1" wine "$wexe" "$missing\\OP.PAK"
grep -qF "file open error.[$missing\\INDEX.PAK]" "$work/con1" ||
  { cat -A "$work/con1.raw" | head >&2; fail "the console did not show the Japanese path"; }
on_console "$work/con2" wine "$(winpath "$probe")" --memory
grep -qF "メモリが足りません。" "$work/con2" ||
  { cat -A "$work/con2.raw" | head >&2; fail "the console did not show the memory message"; }
echo "console: the Japanese path and the memory message read right"
# ---- end of names outside the code page ------------------------------------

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

  # Starts the program without an archive in the background (in FOLDER, by
  # default elsewhere) and waits for its dialog window; sets dialog_pid and window.
  open_dialog() {
    rm -f "$work/dlg.rc"
    (cd "${1:-$elsewhere}" && wine_run "$work/dlg.out" "$work/dlg.err" "$wexe"; echo "$rc" >"$work/dlg.rc") &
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

  # ---- the dialog under code page 1252: a file in a folder named in Japanese
  step "the dialog: a file in a folder named in Japanese ($western)"
  new_locale
  export LC_ALL=$western
  # The dialog opens in the folder it was last used in: forget that, so that
  # it opens in the current folder.
  timeout 60 wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32' /f \
    >/dev/null 2>&1 || true
  rm -f "$win"/*.BMP
  # The name typed is ASCII (xdotool drops characters outside the keyboard's
  # map now and then) and exists only in the Japanese folder: a copy of
  # ETC.PAK that the filter does not list, converted as ETC by its first
  # two letters. The path the dialog returns is the Japanese folder's.
  cp "$data/ETC.PAK" "$jgame/ETCJ.PAK"
  open_dialog "$jgame"
  echo "dialog window $window appeared in $(winpath "$jgame"); choosing ETCJ.PAK"
  xdotool type --delay 20 ETCJ.PAK
  sleep 0.5
  # The dialog with its filter description, kept for a look.
  artifacts=$repo/build-win/artifacts
  mkdir -p "$artifacts"
  rm -f "$artifacts/dialog.png"
  import -window "$window" "$artifacts/dialog.png" || fail "no screenshot of the dialog (ImageMagick's import)"
  echo "screenshot: build-win/artifacts/dialog.png ($(identify -format '%wx%h' "$artifacts/dialog.png"))"
  xdotool windowfocus --sync "$window"
  xdotool key Return
  close_dialog
  export LC_ALL=C
  ((rc == 0)) || { cat "$work/dlg.err" >&2; fail "dialog choice in a Japanese folder: status $rc"; }
  cmp -s <(unix_lines "$work/dlg.out") "$work/ref.etc.out" || fail "dialog choice in a Japanese folder: console output differs"
  same_pictures "$ref/etc" "$win" "ETC.PAK chosen in the dialog from a Japanese folder"
  # ---- end of the dialog in a folder named in Japanese
  unset DISPLAY
else
  step "no Xvfb or xdotool: the dialog itself is not tried"
fi

step "done"
