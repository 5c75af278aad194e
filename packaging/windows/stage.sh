#!/usr/bin/env bash
# Puts the Windows program together in one folder, as it runs from a ZIP and as the installer
# copies it: the executables, the resource file, every DLL they import (read from their import
# tables, transitively) and the Qt plug-ins they load, a qt.conf that keeps Qt to the folder,
# the README and the licences.
#   packaging/windows/stage.sh BUILD PREFIX STAGE
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: stage.sh BUILD PREFIX STAGE" >&2; exit 2; }
BUILD=$1 PREFIX=$2 STAGE=$3
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OBJDUMP=x86_64-w64-mingw32-objdump
GCC_DIR=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
SEARCH=("$PREFIX/bin" "$GCC_DIR" /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)

rm -rf "$STAGE"
mkdir -p "$STAGE"
for exe in DRAV-Vovov.exe dravctl.exe drav-sim.exe; do
  [ -f "$BUILD/$exe" ] || { echo "stage: $BUILD/$exe is missing" >&2; exit 1; }
  cp "$BUILD/$exe" "$STAGE/"
done
cp "$ROOT/resources/DRAV-Vovov-V322.uir" "$STAGE/"

# The plug-ins the program loads: the window system, the native style; the offscreen one
# for runs without a desktop (tests, scripts).
for p in platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll; do
  mkdir -p "$STAGE/plugins/$(dirname "$p")"
  cp "$PREFIX/plugins/$p" "$STAGE/plugins/$p"
done
printf '[Paths]\r\nPrefix = .\r\nPlugins = plugins\r\n' > "$STAGE/qt.conf"

# DLLs by import table; a name found in none of the search places is the system's own.
imports() { "$OBJDUMP" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'; }
# Every DLL of the search places by its name in lower case (Windows' names are case-blind);
# the first place that has one wins.
declare -A dlls=()
for d in "${SEARCH[@]}"; do
  for f in "$d"/*.dll "$d"/*.DLL; do
    [ -f "$f" ] || continue
    key=${f##*/}; key=${key,,}
    [ -n "${dlls[$key]:-}" ] || dlls[$key]=$f
  done
done
declare -A seen=()
queue=("$STAGE"/*.exe "$STAGE"/plugins/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  pe=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    src=${dlls[$key]:-}
    if [ -n "$src" ]; then
      cp "$src" "$STAGE/"
      queue+=("$STAGE/${src##*/}")
    fi
  done < <(imports "$pe")
done

# Text files with Windows line ends, so Notepad shows them as they are.
crlf() { sed 's/$/\r/' "$1" > "$2"; }
crlf "$ROOT/README.md" "$STAGE/README.txt"
crlf "$ROOT/packaging/copyright" "$STAGE/COPYRIGHT.txt"
mkdir -p "$STAGE/licenses"
for f in "$PREFIX"/LICENSE.*.txt; do
  [ -f "$f" ] && crlf "$f" "$STAGE/licenses/${f##*/LICENSE.}"
done
x86_64-w64-mingw32-strip --strip-unneeded "$STAGE"/*.exe "$STAGE"/*.dll "$STAGE"/plugins/*/*.dll
echo "stage: $(find "$STAGE" -type f | wc -l) files, $(du -sh "$STAGE" | cut -f1)"
