#!/usr/bin/env bash
# The installer's file list, made from the staged folder: what it installs and exactly what
# its uninstaller removes (nothing else in the folder, so a user's own files there stay).
#   packaging/windows/files.sh STAGE > files.nsh
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: files.sh STAGE" >&2; exit 2; }
STAGE=$(cd "$1" && pwd)
win() { echo "${1//\//\\}"; }

echo '!macro DRAV_INSTALL_FILES'
(cd "$STAGE" && find . -type d | sort) | while read -r d; do
  rel=${d#.}; rel=${rel#/}
  echo "  SetOutPath \"\$INSTDIR$( [ -n "$rel" ] && echo "\\$(win "$rel")")\""
  (cd "$STAGE/$d" && find . -maxdepth 1 -type f | sort) | while read -r f; do
    echo "  File \"$STAGE/${rel:+$rel/}${f#./}\""
  done
done
echo '!macroend'
echo '!macro DRAV_UNINSTALL_FILES'
(cd "$STAGE" && find . -type f | sort) | while read -r f; do
  echo "  Delete \"\$INSTDIR\\$(win "${f#./}")\""
done
(cd "$STAGE" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
  echo "  RMDir \"\$INSTDIR\\$(win "${d#./}")\""
done
echo '!macroend'
