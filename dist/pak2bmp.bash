# bash completion for pak2bmp: options, the values of --format, folders for
# -o and --repack, and for the rest the archives the program converts
# (ADV*.PAK, ETC*.PAK and OP*.PAK, in any case; not INDEX.PAK) and folders.
#
# bash-completion loads this file by itself. Without that package it works
# all the same, sourced from ~/.bashrc:
#   source /usr/share/bash-completion/completions/pak2bmp
# Its helpers are used where they are there (they know quoted words and
# COMP_WORDBREAKS best); otherwise the few small ones below stand in.

# Sets cur, prev and split as _init_completion -s does: "--opt=value" (one
# word, or three where '=' breaks words) gives prev=--opt, cur=value.
_pak2bmp_words() {
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  split=false
  if [[ $cur == = && $prev == --* ]]; then
    cur=
    split=true
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
    split=true
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
    split=true
  fi
}

# The word as typed, without its quoting (a leading quote, backslashes), in
# REPLY: what names the files.
_pak2bmp_dequote() {
  local in=$1 i c
  REPLY=
  [[ $in == [\'\"]* ]] && in=${in:1}
  for ((i = 0; i < ${#in}; i++)); do
    c=${in:i:1}
    if [[ $c == \\ ]]; then
      i=$((i + 1))
      c=${in:i:1}
    fi
    REPLY+=$c
  done
}

# Folders (-d), or folders and the archives, into COMPREPLY.
_pak2bmp_files() {
  if declare -F _filedir >/dev/null; then
    if [[ ${1-} == -d ]]; then _filedir -d; else _filedir '[pP][aA][kK]'; fi
  else
    compopt -o filenames 2>/dev/null
    local IFS=$'\n' REPLY
    _pak2bmp_dequote "$cur"
    # shellcheck disable=SC2207
    COMPREPLY=($(compgen -d -- "$REPLY"))
    # shellcheck disable=SC2207
    [[ ${1-} == -d ]] || COMPREPLY+=($(compgen -f -X '!*.[pP][aA][kK]' -- "$REPLY"))
  fi
  [[ ${1-} == -d ]] && return
  # Of the files, only the archives: the program takes a file by the first
  # two letters of its name.
  local kept=() f name
  for f in "${COMPREPLY[@]}"; do
    name=${f##*/}
    case ${name,,} in
      ad*.pak | et*.pak | op*.pak) kept+=("$f") ;;
      *) [[ -d ${f/#\~/${HOME-}} ]] && kept+=("$f") ;;
    esac
  done
  COMPREPLY=(${kept[@]+"${kept[@]}"})
}

_pak2bmp() {
  local cur prev words cword split
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    _pak2bmp_words
  fi

  case $prev in
    -o | --output | --repack)
      _pak2bmp_files -d
      return
      ;;
    --format)
      # shellcheck disable=SC2207
      COMPREPLY=($(compgen -W 'bmp png' -- "$cur"))
      return
      ;;
    --only | -j | --jobs)
      return
      ;;
    -h | --help | --version)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    # shellcheck disable=SC2207
    COMPREPLY=($(compgen -W '--output= --format= --transparent --list --only= --gallery --no-clobber --jobs= --quiet
      --repack= --nearest --changed-only --help --version -o -n -j -q -h --' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  _pak2bmp_files
} &&
  complete -F _pak2bmp pak2bmp
