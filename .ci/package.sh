#!/usr/bin/env bash
# Install and package: checks the manual (groff with every warning, man -l),
# installs into a staging folder and checks the tree (every link of the
# README and the documents, the manual's folders), the bash completion with
# and without bash-completion, builds the .deb and checks what it holds,
# installs it on this machine with apt-get, runs `pak2bmp --version` and
# `man pak2bmp` from the installed files, imports the Python module from the
# package with the system's interpreter and opens a sample set with it, and
# removes the package again.
#
#   bash .ci/package.sh              install what it needs, build, check
#   bash .ci/package.sh --no-install build and check with what is installed
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
export DEBIAN_FRONTEND=noninteractive
jobs=$(nproc)

install=1
[[ ${1:-} == --no-install ]] && install=0

source .ci/lib.sh

if ((install)); then
  step "install dpkg-dev (dpkg-shlibdeps), groff, man-db, bash-completion, pybind11"
  apt-get install -y -qq --no-install-recommends cmake make g++ libpng-dev libdeflate-dev dpkg-dev groff-base man-db \
    bash-completion python3-pybind11 python3-dev >/dev/null
fi

# Configured as the README does it (the default prefix, /usr/local): the
# .deb, made for /usr, must still have a manual that names /usr.
step "build the program and the Python module"
dir=$repo/build-package
rm -rf "$dir"
cmake -S . -B "$dir" -DPAK2BMP_TESTS=OFF -DPAK2BMP_PYTHON=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target pak2bmp pak2bmp_python make_samples -j"$jobs" >/dev/null
version=$(sed -n 's/^project(pak2bmp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in CMakeLists.txt"

step "the manual: groff -man -ww (no warning) and man -l"
warnings=$(groff -man -ww -z "$dir/pak2bmp.1" 2>&1)
[[ -z $warnings ]] || fail "groff warns about the manual: $warnings"
page=$(MANWIDTH=80 man -l "$dir/pak2bmp.1" 2>&1 | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "the manual has no $section section"
done
for option in $("$dir/pak2bmp" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$page" || fail "the manual does not name $option"
done
echo "no groff warnings; every section and every option of --help is there"

step "cmake --install --prefix /usr into a staging folder"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$dir" --prefix /usr >/dev/null
(cd "$stage" && find . -type f | sort)
for f in usr/bin/pak2bmp usr/share/man/man1/pak2bmp.1 usr/share/doc/pak2bmp/README.md \
  usr/share/doc/pak2bmp/docs/decisions.md usr/share/bash-completion/completions/pak2bmp \
  usr/lib/python3/dist-packages/pak2bmp-stubs/__init__.pyi; do
  [[ -f $stage/$f ]] || fail "cmake --install did not put $f in place"
done

step "the installed tree: every link of the README and the documents, the manual's folders"
cmake -DBUILD="$dir" -DSCRATCH="$stage/links" -P tests/dist/check_install.cmake

step "the bash completion, with bash-completion and without it"
bash tests/dist/completion_test.sh "$stage/usr/share/bash-completion/completions/pak2bmp" with
bash --norc --noprofile tests/dist/completion_test.sh "$stage/usr/share/bash-completion/completions/pak2bmp" without

step "the .deb"
rm -f "$dir"/pak2bmp_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/pak2bmp_"$version"_*.deb)
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Architecture\):/  \1:/p'
dpkg-deb --field "$deb" Depends | grep -q 'libpng16-16' || fail "the .deb does not depend on libpng"
dpkg-deb --field "$deb" Depends | grep -q 'libdeflate0' || fail "the .deb does not depend on libdeflate"
# The listing read whole: grep -q would close the pipe on dpkg-deb early.
contents=$(dpkg-deb --contents "$deb")
grep -q '\./usr/share/man/man1/pak2bmp\.1$' <<<"$contents" || fail "the .deb holds no manual"
grep -q '\./usr/lib/python3/dist-packages/pak2bmp\.cpython-.*\.so$' <<<"$contents" ||
  fail "the .deb holds no Python module"
# Every file the README links to, and the manual naming where they are.
unpacked=$stage/deb
dpkg-deb -x "$deb" "$unpacked"
for f in $(grep -o '](docs/[^)#]*' README.md | sed 's/^](//' | sort -u); do
  [[ -f $unpacked/usr/share/doc/pak2bmp/$f ]] || fail "the .deb holds no $f, which the README links to"
done
grep -qF '/usr/share/doc/pak2bmp/README.md' "$unpacked/usr/share/man/man1/pak2bmp.1" ||
  fail "the .deb's manual does not name /usr/share/doc/pak2bmp/README.md"
if grep -q '/usr/local' "$unpacked/usr/share/man/man1/pak2bmp.1"; then fail "the .deb's manual names /usr/local"; fi
echo "the README's $(grep -o '](docs/[^)#]*' README.md | sort -u | wc -l) documents are in the .deb; its manual names /usr/share/doc/pak2bmp"

step "apt-get install ./$(basename "$deb")"
(cd "$dir" && apt-get install -y -qq "./$(basename "$deb")" >/dev/null)
trap 'apt-get purge -y -qq pak2bmp >/dev/null 2>&1 || true; rm -rf "$stage"' EXIT
[[ $(command -v pak2bmp) == /usr/bin/pak2bmp ]] || fail "pak2bmp is not /usr/bin/pak2bmp"
got=$(pak2bmp --version)
[[ $got == "pak2bmp $version" ]] || fail "pak2bmp --version says [$got]"
echo "pak2bmp --version: $got"

# Minimal Debian images may leave manuals out (path-exclude in
# /etc/dpkg/dpkg.cfg.d/); then the manual is checked in the package's file
# list and from the .deb itself, and this says so.
excluded=$(grep -hs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/* || true)
if [[ -n $excluded ]]; then
  echo "dpkg is set to leave out manuals here ($excluded):"
  dpkg -L pak2bmp | grep -q '^/usr/share/man/man1/pak2bmp\.1$' || fail "dpkg -L does not list the manual"
  echo "  dpkg -L lists /usr/share/man/man1/pak2bmp.1; reading it from the .deb instead"
  extracted=$(mktemp -d)
  dpkg-deb -x "$deb" "$extracted"
  page=$(MANWIDTH=80 man -l "$extracted/usr/share/man/man1/pak2bmp.1" | col -b)
  rm -rf "$extracted"
else
  [[ -f /usr/share/man/man1/pak2bmp.1 ]] || fail "the manual was not installed"
  page=$(MANWIDTH=80 MANPAGER=cat man pak2bmp 2>&1 | col -b) || fail "man pak2bmp failed: $page"
fi
grep -q "pak2bmp $version" <<<"$page" || fail "man pak2bmp does not show version $version"
grep -q -- "--no-clobber" <<<"$page" || fail "man pak2bmp shows no options"
grep -q "/usr/share/doc/pak2bmp/README.md" <<<"$page" || fail "man pak2bmp does not name /usr/share/doc/pak2bmp"
echo "man pak2bmp: $(grep -c . <<<"$page") lines, version $version"

step "the Python module from the installed package"
"$dir/tools/make_samples" --set a "$stage/samples" >/dev/null
# From /, so that nothing of the source or build folders is imported.
got=$(cd / && /usr/bin/python3 -c 'import sys, pak2bmp
game = pak2bmp.open_game(sys.argv[1])
print(pak2bmp.__file__, pak2bmp.__version__, len(game), game.picture("ETC00A").width)' "$stage/samples")
[[ $got == "/usr/lib/python3/dist-packages/pak2bmp.cpython-"*".so $version 936 320" ]] ||
  fail "the installed module says [$got]"
echo "python3 -c 'import pak2bmp': $got"
dpkg -L pak2bmp | grep -v '/$' | sed 's/^/  /' | grep -E 'bin/|man1/|completions/|README|dist-packages/' || true

step "done"
