# bash completion for kvadctl                                    -*- shell-script -*-

_kvadctl()
{
    local cur prev words cword
    _init_completion || return

    local commands="list info stream set zero config pair record decode encode analyze trial health check help"
    local global="--simulate --replay --config-dir --sim-fault --sim-weight --help -h"

    # The command word: the first word that is neither an option nor an
    # option's value.
    local i command=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --replay | --config-dir | --sim-fault | --sim-weight) ((i++)) ;;
            -*) ;;
            *)
                if [[ -n $command ]]; then
                    :
                elif [[ " $commands " == *" ${words[i]} "* ]]; then
                    command=${words[i]}
                fi
                ;;
        esac
    done

    # Values of options.
    case $prev in
        --replay | --csv | --report)
            _filedir
            return
            ;;
        --config-dir)
            _filedir -d
            return
            ;;
        --sim-fault)
            COMPREPLY=($(compgen -W "1:gain: 1:offset: 1:noise: 1:drift: 1:stuck 1:saturated
                2:gain: 2:offset: 2:noise: 2:drift: 2:stuck 2:saturated
                3:gain: 3:offset: 3:noise: 3:drift: 3:stuck 3:saturated
                4:gain: 4:offset: 4:noise: 4:drift: 4:stuck 4:saturated" -- "$cur"))
            compopt -o nospace
            return
            ;;
        --sim-weight | --weight | --seconds | --report-length | --model | --offset | \
            --tolerance-kg | --tolerance-percent | --tolerance-mm | --timeout | --from | --to | \
            --condition)
            [[ $prev == --condition ]] && COMPREPLY=($(compgen -W "eyes-open eyes-closed" -- "$cur"))
            return
            ;;
        --rate)
            COMPREPLY=($(compgen -W "75 150 250" -- "$cur"))
            return
            ;;
        --filter)
            if [[ $command == analyze ]]; then
                COMPREPLY=($(compgen -W "lowpass none" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "22step fast off" -- "$cur"))
            fi
            return
            ;;
        --adc)
            if [[ $command == config || $command == encode ]]; then
                COMPREPLY=($(compgen -W "bipolar polar" -- "$cur"))
                return
            fi
            ;;
        --sensors)
            COMPREPLY=($(compgen -W "forward inverse" -- "$cur"))
            return
            ;;
        --ranges)
            COMPREPLY=($(compgen -W "1 2 3" -- "$cur"))
            return
            ;;
        --kind)
            COMPREPLY=($(compgen -W "platform receiver" -- "$cur"))
            return
            ;;
        --ellipse)
            COMPREPLY=($(compgen -W "prediction chi2 prieto" -- "$cur"))
            return
            ;;
        --positions)
            COMPREPLY=($(compgen -W "centre,front,back,left,right" -- "$cur"))
            return
            ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local options=""
    case $command in
        info) options="--json" ;;
        stream) options="--adc --joystick --seconds --csv" ;;
        set) options="--save --restore" ;;
        config) options="--rate --filter --adc --sensors --ranges --model" ;;
        record) options="--seconds" ;;
        decode) options="--kind" ;;
        encode) options="--report-length --rate --filter --adc --sensors --ranges --model" ;;
        analyze) options="--json --filter --ellipse --from --to --romberg" ;;
        trial) options="--seconds --condition --csv --json" ;;
        health) options="--seconds --json --weight" ;;
        check) options="--weight --positions --offset --tolerance-kg --tolerance-percent
                        --tolerance-mm --timeout --report --json" ;;
        help)
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
        return
    fi

    case $command in
        set)
            COMPREPLY=($(compgen -W "OSETX= OSETY= SENSX= SENSY=" -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
            ;;
        encode)
            COMPREPLY=($(compgen -W "ADC WEIGHT ZERO GOJOY RDSERDATA VERS SENSOSETREAD SENSOSETSAVE
                SENSOSETREST OSETX OSETY SENSX SENSY MOMDIV SENSITIVITY PAIR ADCFLT ADCTYP" -- "$cur"))
            ;;
        record | decode | analyze)
            _filedir
            ;;
    esac
} &&
    complete -F _kvadctl kvadctl

# ex: filetype=sh
