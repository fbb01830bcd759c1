# Bash completion for prefs: commands, options, and the categories and names
# that the preference files hold (asked of prefs itself, with the --shared and
# --private files of the command line). Installed as
# share/bash-completion/completions/prefs; or source it from ~/.bashrc.

# Prints the word without the quoting the shell would remove: '...', "..."
# (also unterminated, as while typing) and backslash escapes.
_prefs_dequote() {
  local word=$1 out= i c
  case $word in
    \'*) word=${word#\'}; printf '%s' "${word%\'}"; return ;;
    \"*) word=${word#\"}; printf '%s' "${word%\"}"; return ;;
  esac
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $c == '\' ]]; then
      ((i++))
      c=${word:i:1}
    fi
    out+=$c
  done
  printf '%s' "$out"
}

# Sets COMPREPLY to the lines of standard input that begin with the word being
# completed (letter case ignored, as prefs ignores it), quoted for the shell.
_prefs_reply() {
  local cur=$1 plain line quote=
  plain=$(_prefs_dequote "$cur")
  case $cur in
    \'*) quote=\' ;;
    \"*) quote=\" ;;
  esac
  COMPREPLY=()
  while IFS= read -r line; do
    [[ -n $line && ${line,,} == "${plain,,}"* ]] || continue
    if [[ -n $quote ]]; then
      COMPREPLY+=("$quote$line")
    else
      COMPREPLY+=("$(printf '%q' "$line")")
    fi
  done
}

_prefs() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prog=${COMP_WORDS[0]} command= i word
  local -a files=() args=()
  # The file options before the command, as "--shared FILE" or "--shared=FILE"
  # (which the shell splits at "=").
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $command ]]; then
      case $word in
        --shared | --private)
          local file=${COMP_WORDS[i + 1]}
          if [[ $file == = ]]; then
            ((i++))
            file=${COMP_WORDS[i + 1]}
          fi
          ((i + 1 < COMP_CWORD)) || break
          files+=("$word" "$(_prefs_dequote "${file/#\~/$HOME}")")
          ((i++))
          ;;
        -*) ;;
        *) command=$word ;;
      esac
    elif [[ $word != -* && $word != = ]]; then
      args+=("$(_prefs_dequote "$word")")
    elif [[ $word == --format ]]; then
      # "--format tsv", or "--format=tsv" split at "=" by the shell.
      [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
      ((i++))
    fi
  done

  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  [[ $prev == = ]] && prev=${COMP_WORDS[COMP_CWORD - 2]}
  case $prev in
    --shared | --private)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W "text tsv json" -- "$cur"))
      return
      ;;
  esac
  [[ $cur == = ]] && cur=

  local commands="get set delete list keys level export import check watch merge-conflicts help"
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--shared --private --help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  if [[ $cur == -* ]]; then
    local options="--help"
    case $command in
      set) options+=" --int --double --bool --string --force --" ;;
      list | keys) options+=" --format" ;;
      import) options+=" --replace --force" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # Categories (first argument) and names (second), from the files; for set
  # and level also from the built-in key table.
  local position=${#args[@]}
  case $command in
    help)
      ((position == 0)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      ;;
    export | import)
      if ((position == 0)); then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    get | set | delete | level | list | keys | watch)
      local -a sources=(list)
      case $command in
        set | level) sources=(list keys) ;;
        keys) sources=(keys) ;;
        list | watch) ((position == 0)) || return ;;
      esac
      if ((position == 0)); then
        _prefs_reply "$cur" < <(
          for source in "${sources[@]}"; do
            "$prog" "${files[@]}" "$source" --format=tsv 2>/dev/null |
              if [[ $source == keys ]]; then cut -f1; else cut -f2; fi
          done | sort -u)
      elif ((position == 1)) && [[ $command != keys ]]; then
        _prefs_reply "$cur" < <(
          for source in "${sources[@]}"; do
            "$prog" "${files[@]}" "$source" --format=tsv -- "${args[0]}" 2>/dev/null |
              if [[ $source == keys ]]; then cut -f2; else cut -f3; fi
          done | sort -u)
      fi
      ;;
  esac
}

complete -F _prefs prefs
