# bash completion for ztserver: the server's options, then the administration areas and verbs.
_ztserver() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        --data) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --cert | --key) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --port | --host | --threads | --read-timeout) COMPREPLY=(); return ;;
    esac
    # The words after the options: "admin", an area, a verb.
    local i words=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --data | --port | --host | --cert | --key | --threads | --read-timeout) ((i++)) ;;
            -*) ;;
            *) words+=("${COMP_WORDS[i]}") ;;
        esac
    done
    [[ ${words[0]} == admin ]] && words=("${words[@]:1}")
    if [[ $cur == -* ]]; then
        if ((${#words[@]} == 0)) && [[ ${COMP_WORDS[1]} != admin ]]; then
            COMPREPLY=($(compgen -W "--data --port --host --tls --cert --key --demo --threads --read-timeout --help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "--data --help" -- "$cur"))
        fi
        return
    fi
    case ${#words[@]} in
        0)
            if ((COMP_CWORD == 1)); then
                COMPREPLY=($(compgen -W "admin users groups settings approvals messages documents" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "users groups settings approvals messages documents" -- "$cur"))
            fi
            ;;
        1)
            local verbs=
            case ${words[0]} in
                users) verbs="list add disable enable reset-password" ;;
                groups) verbs="list add add-member" ;;
                settings) verbs="list set reset" ;;
                approvals) verbs="list approve reject" ;;
                messages) verbs="send" ;;
                documents) verbs="list delete" ;;
            esac
            COMPREPLY=($(compgen -W "$verbs" -- "$cur"))
            ;;
        2)
            if [[ ${words[0]} == settings && ${words[1]} == @(set|reset) ]]; then
                COMPREPLY=($(compgen -W "MaxFileSizeMB NoBulkDownload MsgSpace UploadLimitB UploadLimitT FileTypes ScLevels ClientConfig" -- "$cur"))
            else
                COMPREPLY=()
            fi
            ;;
        *) COMPREPLY=() ;;
    esac
}
complete -F _ztserver ztserver
