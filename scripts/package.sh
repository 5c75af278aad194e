#!/usr/bin/env bash
# Builds the Debian package (CPack) and checks it: its dependencies are Debian 12 packages
# present here, its files land in their standard places, and the program unpacked from it
# (dpkg -x into a temporary root) starts offscreen against its virtual sensor, identifies
# it and ends cleanly on SIGTERM with its settings written.
#   scripts/package.sh           package in build-pkg/, checked
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

dir=build-pkg
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAV_TESTS=OFF -DDRAV_BENCH=OFF
cmake --build "$dir" -j "$(nproc)" --target DRAV-Vovov drav-sim
rm -f "$dir"/drav-vovov_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/drav-vovov_*.deb)
echo "package: $deb"

root=$(mktemp -d)
trap 'chmod -R u+w "$root" 2>/dev/null; rm -rf "$root"' EXIT

fail() { echo "package check FAILED: $*" >&2; exit 1; }

# Every dependency is a package this (Debian 12) system knows and has installed.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for dep in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' || fail "dependency $dep not installed"
done

dpkg -x "$deb" "$root/fs"
for f in usr/bin/DRAV-Vovov usr/bin/drav-sim usr/share/DRAV-Vovov/DRAV-Vovov-V322.uir \
         usr/share/applications/DRAV-Vovov.desktop usr/share/icons/hicolor/scalable/apps/DRAV-Vovov.svg \
         usr/share/metainfo/DRAV-Vovov.metainfo.xml; do
  [ -f "$root/fs/$f" ] || fail "$f missing from the package"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/fs/usr/share/applications/DRAV-Vovov.desktop"
fi

prog="$root/fs/usr/bin/DRAV-Vovov"
"$prog" --version | grep -q 'Version 3.22' || fail "--version"
"$prog" --list-ports >/dev/null || fail "--list-ports"

# The unpacked program keeps its settings beside itself when it may write there, else in
# the (temporary) user configuration directory. Identification of the virtual sensor shows in the settings written at the end
# (Hardware-Type 1 for the DRAV-75).
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
for wait in 3 6 12; do
  find "$root" -name DRAV-Vovov.ini -delete
  "$prog" --simulate --sim-options "--no-wire-time" &
  pid=$!
  sleep "$wait"
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "the installed program ended with $rc"
  ini=$(find "$root" -name DRAV-Vovov.ini | head -1)
  if [ -f "$ini" ] && tr -d '\r' <"$ini" | grep -q '^Hardware-Type = 1$'; then
    echo "package check passed: installed program identified the virtual sensor"
    exit 0
  fi
done
fail "the installed program did not identify the virtual sensor (settings: $(cat "${ini:-/dev/null}"))"
