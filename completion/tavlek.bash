# Bash completion for tavlek: the options as the first word, --apply and --json after --dry-run,
# --dry-run after --json, file names for the target and for a command file after @.

_tavlek() {
  local word=$2
  if [[ $COMP_CWORD -eq 1 && $word == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help --version --dry-run --json --diff --diff=ips
      --diff=ips32 --diff=bps --apply' -- "$word")
    return 0
  fi
  if [[ $COMP_CWORD -le 3 && $word == -* ]]; then
    local options='' i dry=0 json=0
    for ((i = 1; i < COMP_CWORD; ++i)); do
      case ${COMP_WORDS[i]} in
        --dry-run) dry=1 ;;
        --json) json=1 ;;
        *) dry=2 ;;
      esac
    done
    # A word that is no option before this one leaves it a file name or a command text.
    if [[ $dry -lt 2 ]]; then
      [[ $dry -eq 0 ]] && options+=' --dry-run'
      [[ $json -eq 0 ]] && options+=' --json'
      [[ $dry -eq 1 && $json -eq 0 ]] && options+=' --apply'
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$word")
      return 0
    fi
  fi
  # Any other word but one after @ is a file name, which readline's own completion finds (-o
  # default below); it also quotes the name and expands ~ and variables.
  COMPREPLY=()
  [[ $word == @* ]] || return 0

  # A command file after @. $2 is the word as readline replaces it, with its @ also where @ breaks
  # words (bash's default). Readline's quoting would write that @ as "\@", so a word typed after a
  # blank, outside quotes, is kept as typed and only what completes it is quoted here; inside
  # quotes readline quotes the names as usual.
  local typed=${word#@} lookup=${word#@} name rest
  local before=${COMP_LINE:0:COMP_POINT} own_quoting=0
  if [[ ${before%"$word"} == *[[:blank:]] ]]; then
    own_quoting=1
    compopt -o noquote
    # The typed name without its backslashes, a doubled one standing for one, is what the names
    # found begin with.
    lookup=${lookup//\\\\/$'\1'}
    lookup=${lookup//\\/}
    lookup=${lookup//$'\1'/\\}
  fi
  compopt -o filenames
  # A folder gets its slash here, as readline cannot tell that "@folder" is one. compgen tells the
  # folders, as it expands a ~ or a variable in the name for looking it up.
  local -A folders=()
  while IFS= read -r name; do
    folders[$name]=1
  done < <(compgen -d -- "$lookup")
  while IFS= read -r name; do
    [[ -n ${folders[$name]-} ]] && name+=/
    if [[ $own_quoting -eq 1 ]]; then
      rest=${name#"$lookup"}
      [[ -n $rest ]] && printf -v rest %q "$rest"
      name=$typed$rest
    fi
    COMPREPLY+=("@$name")
  done < <(compgen -f -- "$lookup")
  # No space after a single folder, so that its files can follow.
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace
  fi
  return 0
}
complete -o default -F _tavlek tavlek
