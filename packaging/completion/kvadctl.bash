# bash completion for kvadctl                                    -*- shell-script -*-

_kvadctl()
{
    local cur prev words cword
    _init_completion || return

    local commands="list info stream set zero config pair record decode encode analyze trial health check
        subject session history export db help"
    local global="--simulate --replay --config-dir --data-dir --sim-fault --sim-weight --help -h"

    # The command word: the first word that is neither an option nor an
    # option's value.
    local i command=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --replay | --config-dir | --data-dir | --sim-fault | --sim-weight) ((i++)) ;;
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
            if [[ $command == export ]]; then
                _filedir -d
            else
                _filedir
            fi
            return
            ;;
        --config-dir | --data-dir)
            _filedir -d
            return
            ;;
        --protocol)
            COMPREPLY=($(compgen -W "romberg mctsib symmetry los" -- "$cur"))
            return
            ;;
        --measure)
            COMPREPLY=($(compgen -W "ellipse_area mean_velocity mean_velocity_ml mean_velocity_ap rms rms_ml
                rms_ap path_length mean_distance sway_area_per_second mean_frequency load_left load_right
                load_front load_back reaction_time movement_velocity endpoint_excursion max_excursion
                directional_control" -- "$cur"))
            return
            ;;
        --sex)
            COMPREPLY=($(compgen -W "female male other" -- "$cur"))
            return
            ;;
        --birth-year | --height | --mass | --countdown | --remark)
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
            [[ $prev == --condition && $command == trial ]] && COMPREPLY=($(compgen -W "eyes-open eyes-closed" -- "$cur"))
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
        subject) options="--birth-year --sex --height --mass --json" ;;
        session) options="--protocol --auto --countdown --remark" ;;
        history) options="--measure --condition --json" ;;
        export) options="--csv" ;;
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
        subject | session | db)
            # The verb right after the command word.
            local verbs
            case $command in
                subject) verbs="add list show" ;;
                session) verbs="run" ;;
                db) verbs="check rebuild" ;;
            esac
            [[ ${words[cword - 1]} == "$command" ]] && COMPREPLY=($(compgen -W "$verbs" -- "$cur"))
            ;;
    esac
} &&
    complete -F _kvadctl kvadctl

# ex: filetype=sh
