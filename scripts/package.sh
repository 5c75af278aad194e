#!/usr/bin/env bash
# Builds the Debian package (CPack) and checks it as an administrator would: lintian finds
# no error, the AppStream metadata and the desktop entry validate, the manual pages format
# without a warning, the changelog's top entry names the package's version, every
# dependency is a Debian 12 package present here and the files land in their standard
# places. From the package unpacked into a temporary root (dpkg -x), dravctl prints its
# usage, its bash completion completes, and the program starts offscreen against its
# virtual sensor, identifies it and ends cleanly on SIGTERM with its settings written.
#   scripts/package.sh           package in build-pkg/, checked
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

dir=build-pkg
# Debian's hardening flags, as dpkg-buildpackage hands them to a package's build (CMake
# takes no CPPFLAGS, so they go with the compiler flags).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAV_TESTS=OFF -DDRAV_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/drav-vovov_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/drav-vovov_*.deb)
echo "package: $deb"

root=$(mktemp -d)
trap 'chmod -R u+w "$root" 2>/dev/null; rm -rf "$root"' EXIT

fail() { echo "package check FAILED: $*" >&2; exit 1; }

version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-parsechangelog -l packaging/changelog -S Version)" = "$version" ] ||
  fail "packaging/changelog's top entry is not version $version"

echo "lintian:"
lintian --fail-on error --display-info "$deb" || fail "lintian found errors"

# Every dependency is a package this (Debian 12) system knows and has installed.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for dep in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' || fail "dependency $dep not installed"
done

id=org.dravvovov.DRAVVovov
dpkg -x "$deb" "$root/fs"
pages=(usr/share/man/man1/DRAV-Vovov.1.gz usr/share/man/man1/dravctl.1.gz usr/share/man/man1/drav-sim.1.gz)
for f in usr/bin/DRAV-Vovov usr/bin/drav-sim usr/bin/dravctl usr/share/DRAV-Vovov/DRAV-Vovov-V322.uir \
         usr/share/applications/$id.desktop usr/share/icons/hicolor/scalable/apps/$id.svg \
         usr/share/metainfo/$id.metainfo.xml usr/share/bash-completion/completions/dravctl \
         usr/share/doc/drav-vovov/copyright usr/share/doc/drav-vovov/changelog.Debian.gz "${pages[@]}"; do
  [ -f "$root/fs/$f" ] || fail "$f missing from the package"
done

# The metainfo alone, then the tree: its launchable is the desktop entry, whose icon is there.
echo "appstreamcli:"
appstreamcli validate --strict --no-net "$root/fs/usr/share/metainfo/$id.metainfo.xml" ||
  fail "AppStream metadata"
appstreamcli validate-tree --strict --no-net "$root/fs" || fail "AppStream tree"
desktop-file-validate "$root/fs/usr/share/applications/$id.desktop" || fail "desktop entry"

for page in "${pages[@]}"; do
  warnings=$(zcat "$root/fs/$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  shown=$(MANWIDTH=80 man -l "$root/fs/$page" 2>&1) && grep -q '^NAME' <<<"$shown" || fail "man -l $page shows no NAME"
done
echo "manual pages format cleanly: ${pages[*]##*/}"

# Read whole before matching: a grep that stops at the first line would close the pipe on a
# dravctl still writing, and dravctl reports a write that fails.
help_text=$("$root/fs/usr/bin/dravctl" --help) && grep -q '^Usage: dravctl' <<<"$help_text" || fail "dravctl --help"
version_text=$("$root/fs/usr/bin/dravctl" --version) && grep -qx "dravctl ${version%-*}" <<<"$version_text" ||
  fail "dravctl --version"
bash tests/packaging/dravctl_completion.sh "$root/fs/usr/share/bash-completion/completions/dravctl" ||
  fail "dravctl bash completion"

prog="$root/fs/usr/bin/DRAV-Vovov"
prog_version=$("$prog" --version) && grep -q 'Version 3.22' <<<"$prog_version" || fail "--version"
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
