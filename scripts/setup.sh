#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and run the program.
# Does nothing when everything is already there.
#   scripts/setup.sh            the Linux build and its tests
#   scripts/setup.sh --windows  also the Windows cross build (scripts/windows.sh): MinGW-w64,
#                               wine, NSIS and what builds the libraries from Debian's sources
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-serialport-dev qt6-svg-dev
  libqcustomplot-dev libgtest-dev libgmock-dev
  xvfb xauth fonts-dejavu-core libgl1-mesa-dev xdotool x11-apps netpbm
  libqt6svg6 dpkg-dev lintian appstream desktop-file-utils groff-base man-db bash-completion
  libmosquitto-dev mosquitto mosquitto-clients openssl
)
if [ "${1:-}" = "--windows" ]; then
  PACKAGES+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 nsis zip unzip perl make librsvg2-bin icoutils x11-apps netpbm
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
