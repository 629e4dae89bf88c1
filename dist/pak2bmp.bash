# bash completion for pak2bmp: options, the values of --format, folders for
# -o and --repack, and archives (*.PAK in any case) or folders for the rest.
_pak2bmp() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    -o | --output | --repack)
      _filedir -d
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W 'bmp png' -- "$cur"))
      return
      ;;
    --only)
      return
      ;;
    -h | --help | --version)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--output= --format= --transparent --list --only= --no-clobber --quiet --repack=
      --nearest --help --version -o -n -q -h --' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir '[pP][aA][kK]'
} &&
  complete -F _pak2bmp pak2bmp
