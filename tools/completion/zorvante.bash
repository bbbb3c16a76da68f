# bash completion for zorvante. Subcommands and options are read from the program's own --help, so
# they follow the program as it changes. Plain bash is enough: nothing of the bash-completion
# package is needed.
_zorvante_files() {
  # Files (those matching the extended pattern $1, when given) and folders, as bash lists them.
  local pattern=$1 IFS=$'\n' entry
  compopt -o filenames 2>/dev/null
  COMPREPLY=()
  for entry in $(compgen -f -- "$cur"); do
    if [[ -d $entry ]]; then
      COMPREPLY+=("$entry")
    elif [[ -z $pattern ]]; then
      COMPREPLY+=("$entry")
    elif [[ $entry == $pattern ]]; then
      # [[ == ]] matches extended patterns whether or not extglob is set.
      COMPREPLY+=("$entry")
    fi
  done
}

# The options of the program (no arguments) or of a subcommand, from the first word of each line of
# its help's Options section ("-o,--out FILE ...").
_zorvante_options() {
  "$@" --help 2>/dev/null | sed -n '/^Options:/,/^$/p' | awk '$1 ~ /^-/ {print $1}' | tr ',' '\n'
}

_zorvante_folders() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -d -- "$cur"))
}

_zorvante() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]} command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --plugin | --drive) ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $prev in
    --plugin) _zorvante_files '*.qlx'; return ;;
    --drive) _zorvante_folders; return ;;
    --alpha) COMPREPLY=($(compgen -W "auto keep drop" -- "$cur")); return ;;
    --label) COMPREPLY=($(compgen -W "name index none" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "png pam y4m" -- "$cur")); return ;;
    --filter) COMPREPLY=($(compgen -W "$("$program" "$command" --help 2>/dev/null | sed -n 's/.*--filter \([a-z|]*\).*/\1/p' | head -1 | tr '|' ' ')" -- "$cur")); return ;;
    -o | --out) _zorvante_files; return ;;
    --frame | --time | --size | --scale | --thumb | --columns | --loops | --frames | -j | --jobs | --compression | --rate | --port | --bind)
      return ;;
  esac
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_zorvante_options "$program")" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')" -- "$cur"))
    fi
    return
  fi
  if [[ $command == help ]]; then
    COMPREPLY=($(compgen -W "$("$program" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_zorvante_options "$program" "$command")" -- "$cur"))
  else
    _zorvante_files '*.@(tga|TGA|vda|VDA|icb|ICB|vst|VST)'
  fi
}
complete -F _zorvante zorvante
