#!/usr/bin/env bash
# The bash completion of pak2bmp, loaded as bash-completion loads it, on a
# table of command lines: completion_test.sh COMPLETION_FILE.
# Exits 77 (skipped) where bash-completion is not installed.
set -uo pipefail
completion=$1
main=/usr/share/bash-completion/bash_completion
[[ -r $main ]] || { echo "bash-completion is not installed: skipped"; exit 77; }
# shellcheck disable=SC1090
source "$main"
# shellcheck disable=SC1090
source "$completion"

# compopt works only while bash itself completes; here it may say so.
compopt() { builtin compopt "$@" 2>/dev/null || true; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p game out
touch ADV.PAK op.pak Etc.Pak notes.txt

failed=0
# complete LINE EXPECTED: the words offered for the last word of LINE
# (a trailing space starts a new, empty word), sorted.
complete_line() {
  local line=$1 expected=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _pak2bmp pak2bmp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=
  ((${#COMPREPLY[@]} == 0)) || got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [[ $got != "$expected" ]]; then
    printf 'FAIL: [%s] gave [%s], expected [%s]\n' "$line" "$got" "$expected"
    failed=1
  else
    printf 'ok: [%s] -> [%s]\n' "$line" "$got"
  fi
}

complete_line "pak2bmp --fo" "--format= "
complete_line "pak2bmp --no" "--no-clobber "
complete_line "pak2bmp --ga" "--gallery "
complete_line "pak2bmp --format " "bmp png "
complete_line "pak2bmp --format=p" "png "
complete_line "pak2bmp -o " "game out "
complete_line "pak2bmp --output=g" "game "
complete_line "pak2bmp " "ADV.PAK Etc.Pak game op.pak out "
complete_line "pak2bmp -q A" "ADV.PAK "
complete_line "pak2bmp --only " ""
exit $failed
