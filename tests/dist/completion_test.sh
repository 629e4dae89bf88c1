#!/usr/bin/env bash
# The bash completion of pak2bmp on a table of command lines, in one of two
# shells: completion_test.sh COMPLETION_FILE with|without
#   with     bash-completion loaded first, as it loads the file itself
#            (exits 77, skipped, where bash-completion is not installed);
#   without  no bash-completion at all, the file sourced as from ~/.bashrc:
#            its own helpers stand in, and nothing is said on standard error.
set -uo pipefail
completion=$1
mode=${2:-with}
main=/usr/share/bash-completion/bash_completion
case $mode in
  with)
    [[ -r $main ]] || { echo "bash-completion is not installed: skipped"; exit 77; }
    # shellcheck disable=SC1090
    source "$main"
    ;;
  without)
    if declare -F _init_completion _filedir >/dev/null; then
      echo "FAIL: bash-completion is loaded in this shell"
      exit 1
    fi
    ;;
  *)
    echo "usage: completion_test.sh COMPLETION_FILE with|without" >&2
    exit 2
    ;;
esac
# shellcheck disable=SC1090
source "$completion"

# compopt works only while bash itself completes; here it may say so.
compopt() { builtin compopt "$@" 2>/dev/null || true; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p game out "my game" game/sub
touch ADV.PAK op.pak Etc.Pak INDEX.PAK FOO.PAK notes.txt game/ADV.PAK game/index.pak game/OP2.PAK "my game/Etc.pak"

failed=0
# complete_words LINE EXPECTED WORD...: the words offered, sorted, for the
# last WORD of the command line LINE, which bash split into these words.
complete_words() {
  local line=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _pak2bmp pak2bmp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$work/stderr"
  local got
  got=
  ((${#COMPREPLY[@]} == 0)) || got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' '|')
  if [[ $got != "$expected" ]]; then
    printf 'FAIL: [%s] gave [%s], expected [%s]\n' "$line" "$got" "$expected"
    failed=1
  elif [[ -s $work/stderr ]]; then
    printf 'FAIL: [%s] said: %s\n' "$line" "$(cat "$work/stderr")"
    failed=1
  else
    printf 'ok: [%s] -> [%s]\n' "$line" "$got"
  fi
}
# complete_line LINE EXPECTED: the same for a line split at blanks only (a
# trailing blank starts a new, empty word).
complete_line() {
  local line=$1 expected=$2 words
  read -r -a words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  complete_words "$line" "$expected" "${words[@]}"
}

echo "--- $mode bash-completion"
complete_line "pak2bmp --fo" "--format=|"
complete_line "pak2bmp --no" "--no-clobber|"
complete_line "pak2bmp --ga" "--gallery|"
complete_line "pak2bmp --format " "bmp|png|"
complete_line "pak2bmp --format=p" "png|"
# "--format=p" as bash splits it where '=' breaks words (its default).
complete_words "pak2bmp --format=p" "png|" pak2bmp --format = p
complete_words "pak2bmp --format=" "bmp|png|" pak2bmp --format =
complete_words "pak2bmp --output=g" "game|" pak2bmp --output = g
complete_line "pak2bmp -o " "game|my game|out|"
complete_line "pak2bmp --output=g" "game|"
# The archives, in any case, and folders; not the index, nor other files.
complete_line "pak2bmp " "ADV.PAK|Etc.Pak|game|my game|op.pak|out|"
complete_line "pak2bmp -q A" "ADV.PAK|"
complete_line "pak2bmp I" ""
complete_line "pak2bmp game/" "game/ADV.PAK|game/OP2.PAK|game/sub|"
# A name with a blank, typed in quotes or with a backslash. (bash-completion
# leaves the backslash to compgen, which takes it away only while bash
# itself completes: outside an interactive shell it cannot.)
complete_words "pak2bmp 'my g" "my game|" pak2bmp "'my g"
[[ $mode == without ]] && complete_words "pak2bmp my\\ game/" "my game/Etc.pak|" pak2bmp 'my\ game/'

complete_line "pak2bmp --only " ""
complete_line "pak2bmp -j " ""
exit $failed
