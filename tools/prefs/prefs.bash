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
# When they differ from the word in letter case, each keeps the word as typed
# and adds the rest of its own spelling: bash shrinks the word to the common
# part of the candidates, which must still begin with what was typed.
_prefs_reply() {
  local cur=$1 plain line quote= keep_typed=
  local -a lines=()
  plain=$(_prefs_dequote "$cur")
  case $cur in
    \'*) quote=\' ;;
    \"*) quote=\" ;;
  esac
  while IFS= read -r line; do
    [[ -n $line && ${line,,} == "${plain,,}"* ]] || continue
    lines+=("$line")
    [[ $line == "$plain"* ]] || keep_typed=1
  done
  COMPREPLY=()
  ((${#lines[@]} > 1)) || keep_typed=
  for line in "${lines[@]}"; do
    if [[ -n $keep_typed ]]; then
      local rest=${line:${#plain}}
      if [[ -n $quote ]]; then
        COMPREPLY+=("$cur$rest")
      else
        COMPREPLY+=("$cur$(printf '%q' "$rest")")
      fi
    elif [[ -n $quote ]]; then
      COMPREPLY+=("$quote$line")
    else
      COMPREPLY+=("$(printf '%q' "$line")")
    fi
  done
}

_prefs() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prog=${COMP_WORDS[0]} command= i word options_done=
  local -a files=() args=()
  # The words before the one being completed: the file options (anywhere, as
  # "--shared FILE" or "--shared=FILE", which the shell splits at "="), the
  # command and its arguments. Options take no argument's place; "--" ends
  # them.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $options_done && $word == -* ]]; then
      case $word in
        --) options_done=1 ;;
        --shared | --private | --format | --default)
          local value=${COMP_WORDS[i + 1]}
          if [[ $value == = ]]; then
            ((i++))
            value=${COMP_WORDS[i + 1]}
          fi
          ((i + 1 < COMP_CWORD)) || break
          if [[ $word == --shared || $word == --private ]]; then
            files+=("$word" "$(_prefs_dequote "${value/#\~/$HOME}")")
          fi
          ((i++))
          ;;
      esac
    elif [[ $word == = ]]; then
      :
    elif [[ -z $command ]]; then
      command=$word
    else
      args+=("$(_prefs_dequote "$word")")
    fi
  done

  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  [[ $cur == = ]] && cur=
  [[ $prev == = ]] && prev=${COMP_WORDS[COMP_CWORD - 2]}
  # "--format=t" as one word, where "=" does not break words.
  if [[ $cur == --format=* ]]; then
    prev=--format
    cur=${cur#--format=}
    COMPREPLY=($(compgen -P --format= -W "text tsv json" -- "$cur"))
    return
  fi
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
    --default)
      return
      ;;
  esac

  local commands="get set delete list keys level export import check watch merge-conflicts help"
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--shared --private --help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  if [[ -z $options_done && $cur == -* ]]; then
    local options="--help --shared --private"
    case $command in
      get) options+=" --raw --default" ;;
      set) options+=" --int --double --bool --string --force --" ;;
      list | keys | watch) options+=" --format=" ;;
      export) options+=" --force" ;;
      import) options+=" --replace --strict --force" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    # "--format=" waits for its value.
    if [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]]; then
      compopt -o nospace 2>/dev/null
    fi
    return 0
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
          done | sort -fu)
      elif ((position == 1)) && [[ $command != keys ]]; then
        _prefs_reply "$cur" < <(
          for source in "${sources[@]}"; do
            "$prog" "${files[@]}" "$source" --format=tsv -- "${args[0]}" 2>/dev/null |
              if [[ $source == keys ]]; then cut -f2; else cut -f3; fi
          done | sort -fu)
      fi
      ;;
  esac
}

complete -F _prefs prefs
