# bash completion for ztcli: options, the command names that "ztcli help" lists, then file names.
_ztcli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prog=${COMP_WORDS[0]}
    command -v "$prog" >/dev/null 2>&1 || prog=ztcli
    local i cmd=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --timeout | --pin) ((i++)) ;;
            -*) ;;
            *) cmd=${COMP_WORDS[i]}; break ;;
        esac
    done
    local commands
    if [[ -z $cmd || $cmd == help ]]; then
        if [[ -z $cmd && $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--timeout --pin --insecure --help --version" -- "$cur"))
            return
        fi
        if [[ $cmd == help && $i -lt $((COMP_CWORD - 1)) ]]; then
            COMPREPLY=()
            return
        fi
        commands=$("$prog" help 2>/dev/null | awk '/^  [a-z]/ {print $1}' | sort -u)
        [[ -z $cmd ]] && commands="help $commands"
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o default -F _ztcli ztcli
