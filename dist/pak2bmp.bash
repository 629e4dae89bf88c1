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
    --only | -j | --jobs)
      return
      ;;
    -h | --help | --version)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--output= --format= --transparent --list --only= --gallery --no-clobber --jobs= --quiet
      --repack= --nearest --help --version -o -n -j -q -h --' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir '[pP][aA][kK]'
} &&
  complete -F _pak2bmp pak2bmp
