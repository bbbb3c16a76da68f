# bash completion for zorvante. Subcommands and options are read from the program's own --help, so
# they follow the program as it changes.
_zorvante() {
  local cur prev words cword
  _init_completion || return
  local program=${words[0]} command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --plugin | --drive) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done
  case $prev in
    --plugin) _filedir qlx; return ;;
    --drive) _filedir -d; return ;;
    --alpha) COMPREPLY=($(compgen -W "auto keep drop" -- "$cur")); return ;;
    --label) COMPREPLY=($(compgen -W "name index none" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "png pam y4m" -- "$cur")); return ;;
    -o | --out) _filedir; return ;;
    --frame | --time | --size | --scale | --thumb | --columns | --loops | --frames | -j | --jobs | --compression | --rate | --port | --bind)
      return ;;
  esac
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null | grep -oE -- '--?[a-z][a-z-]*' | sort -u)" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')" -- "$cur"))
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$("$program" "$command" --help 2>/dev/null | sed -n '/^Options:/,/^$/p' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)" -- "$cur"))
  else
    _filedir '@(tga|TGA|vda|VDA|icb|ICB|vst|VST)'
  fi
}
complete -F _zorvante zorvante
