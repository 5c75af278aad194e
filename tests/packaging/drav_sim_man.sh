#!/usr/bin/env bash
# Every option and fault kind that drav-sim --help lists is in its manual page.
#   drav_sim_man.sh DRAV_SIM MAN_PAGE
set -u
help=$("$1" --help 2>&1)
# The page as text: groff's escapes of the dash and the hyphen undone.
page=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$2")
missing=0
options=$(grep -oE '^  --[a-z][a-z-]*' <<<"$help" | tr -d ' ' | sort -u)
kinds=$(sed -n '/^FAULTS/,/^  COUNT/p' <<<"$help" | grep -oE '^ +(KIND +)?[a-z]+(\[|=| |$)' |
        grep -oE '[a-z]+' | grep -vx 'kind' | sort -u)
for word in $options $kinds '%EVERY'; do
    if ! grep -qF -- "$word" <<<"$page"; then
        echo "not in the manual page: $word"
        missing=1
    fi
done
[[ -n $options ]] || { echo "no options read from --help"; missing=1; }
exit $missing
