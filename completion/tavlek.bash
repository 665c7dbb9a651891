# Bash completion for tavlek: --help and --version as the first word, file names for the target
# and for a command file after @.

_tavlek() {
  # $2 is the word as readline replaces it. Bash keeps a leading @ in it even where @ breaks
  # words (its default), while COMP_WORDS would hold that @ as a word of its own.
  local word=$2 prefix='' name
  if [[ $COMP_CWORD -eq 1 && $word == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$word")
    return
  fi
  if [[ $word == @* ]]; then
    prefix=@
    word=${word#@}
  fi
  # Readline's quoting of file names would write the @ as "\@". A word typed after a blank, with
  # no quotes or backslashes in it, gets its names quoted here instead; inside quotes readline
  # quotes them as usual.
  local before=${COMP_LINE:0:COMP_POINT}
  local own_quoting=0
  if [[ -n $prefix && ${before%"$2"} == *[[:blank:]] ]]; then
    own_quoting=1
    compopt -o noquote
  fi
  COMPREPLY=()
  while IFS= read -r name; do
    # A folder gets its slash here, as readline cannot tell that "@folder" is one.
    [[ -d $name ]] && name+=/
    [[ $own_quoting -eq 1 ]] && printf -v name %q "$name"
    COMPREPLY+=("$prefix$name")
  done < <(compgen -f -- "$word")
  # No space after a single folder, so that its files can follow.
  compopt -o filenames
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace
  fi
}
complete -F _tavlek tavlek
