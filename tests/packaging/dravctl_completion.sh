#!/usr/bin/env bash
# dravctl's bash completion as bash calls it after a TAB: on its own, and again with
# bash-completion's helpers loaded (as on an installed system), when they are there.
#   dravctl_completion.sh COMPLETION_FILE
set -u
comp=$(realpath "$1")

if [[ -z ${DRAV_COMP_MODE:-} ]]; then
    rc=0
    DRAV_COMP_MODE=alone bash --norc --noprofile "$0" "$comp" || rc=1
    if [[ -r /usr/share/bash-completion/bash_completion ]]; then
        DRAV_COMP_MODE=bash-completion bash --norc --noprofile "$0" "$comp" || rc=1
    else
        echo "bash-completion not installed: checked on its own only"
    fi
    exit $rc
fi

[[ $DRAV_COMP_MODE == bash-completion ]] && source /usr/share/bash-completion/bash_completion
source "$comp"
cd "$(mktemp -d)" && touch master.ini rec.csv || exit 1
trap 'rm -rf "$PWD"' EXIT

# The offers for LINE with the cursor at its end (words split at blanks, as these lines have
# no quotes, '=' nor ':'), sorted, one a line.
offers() {
    local line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    _dravctl dravctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

failed=0
check() { # LINE, how to judge (is|has|lacks), WORDS...
    local line=$1 how=$2 got w
    shift 2
    got=$(offers "$line")
    for w in "$@"; do
        case $how in
            is) [[ $got == "$(printf '%s\n' "$@" | sort)" ]] && break ;;
            has) grep -qxF -- "$w" <<<"$got" && continue ;;
            lacks) grep -qxF -- "$w" <<<"$got" || continue ;;
        esac
        echo "FAIL ($DRAV_COMP_MODE): '$line<TAB>' $how $* -- offered: $(echo $got)"
        failed=1
        break
    done
}

check 'dravctl st' is stats stream
check 'dravctl ' has identify get send set diff stream video teach reset save-threshold baud xflash stats ports scan
check 'dravctl --json s' is send set stats stream save-threshold scan
check 'dravctl --port /dev/ttyUSB0 --' has --simulate --timeout --force --version
check 'dravctl --simulate send --' has --eeprom --dry-run --no-verify --json
check 'dravctl stream --' has --count --seconds --csv --no-header
check 'dravctl video --' has --csv --no-header --json
check 'dravctl stats --' has --from --to --last --teach --upper --lower --slope --json
check 'dravctl stats re' is rec.csv
check 'dravctl log --' has --device --since --json
check 'dravctl hi' is history
check 'dravctl stream --mq' is --mqtt --mqtt-user --mqtt-password-file --mqtt-cafile --mqtt-queue
check 'dravctl stream --mqtt-password-file ma' is master.ini
check 'dravctl stream --' lacks --eeprom --dry-run
check 'dravctl send ma' is master.ini
check 'dravctl stream --csv r' is rec.csv
check 'dravctl diff ram ' has eeprom ram master.ini rec.csv
check 'dravctl --com 2 set Teach' is Teach-Value=
check 'dravctl --baud 1' is 1 19200 115200
check 'dravctl --baud 1 b' is baud
# Serial devices after --port; a pseudo-terminal or another device through file names.
devices=()
for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do [[ -e $d ]] && devices+=("$d"); done
if [[ ${#devices[@]} -gt 0 ]]; then
    check 'dravctl --port /dev/tty' is "${devices[@]}"
else
    check 'dravctl --port /dev/tty' has /dev/tty
fi
check 'dravctl --port /dev/nu' is /dev/null

if ((failed)); then exit 1; fi
echo "dravctl completion ($DRAV_COMP_MODE): passed"
