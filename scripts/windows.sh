#!/usr/bin/env bash
# Builds the Windows program on Debian 12, from Debian's packages and source packages alone.
#   scripts/windows.sh         build-win/DRAV-Vovov-<version>-setup.exe and -win64.zip
#   scripts/windows.sh --test  the same, then the Windows tests under wine (see README)
#
# Qt (Core, Gui, Widgets, PrintSupport, Network, Test, SerialPort), QCustomPlot, OpenSSL and
# libmosquitto are cross-built with MinGW-w64 from the Debian source packages of this
# machine's own release, once, into a cache outside the checkout (DRAV_WIN_CACHE, else
# ${XDG_CACHE_HOME:-~/.cache}/drav-vovov/win64); a later run reuses them. Debian's host Qt
# provides the tools (moc, rcc, uic), so the Qt sources must be the host's Qt version.
# The source entries are made from the machine's own apt sources (same addresses, suites,
# components and keys), in the cache, without touching the system's apt configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

TEST=0
case "${1:-}" in
  "") ;;
  --test) TEST=1 ;;
  *) echo "usage: scripts/windows.sh [--test]" >&2; exit 2 ;;
esac

bash scripts/setup.sh --windows

CACHE=${DRAV_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/drav-vovov/win64}
PREFIX=$CACHE/prefix
JOBS=$(nproc)
TOOLCHAIN=$ROOT/packaging/windows/mingw-w64.cmake
PATCHES=$ROOT/packaging/windows
VERSION=$(sed -n 's/^project(DRAV-Vovov VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$CACHE" "$PREFIX"
log() { printf '%s windows: %s\n' "$(date +%H:%M:%S)" "$*"; }

# ---- Debian source packages -------------------------------------------------------------
APT=$CACHE/apt
APT_OPTS=(-o "Dir::Etc::SourceList=$APT/sources.list" -o "Dir::Etc::SourceParts=$APT/sources.list.d"
  -o "Dir::State::Lists=$APT/lists" -o "Dir::Cache=$APT/cache" -o Debug::NoLocking=1
  -o APT::Get::Only-Source=true -qq)

# deb-src entries for the entries of this machine's release (suites named after its codename;
# other vendors' repositories carry no Debian sources).
make_source_entries() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  rm -rf "$APT/sources.list.d" && mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial"
  : > "$APT/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    grep -E "^[[:space:]]*deb[[:space:]]" /etc/apt/sources.list | grep -E "[[:space:]]$codename(-[a-z]+)?[[:space:]]" |
      sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$APT/sources.list" || true
  fi
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    case "$f" in
      *.list)
        grep -E "^[[:space:]]*deb[[:space:]]" "$f" | grep -E "[[:space:]]$codename(-[a-z]+)?[[:space:]]" |
          sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$APT/sources.list" || true ;;
      *.sources)
        # One paragraph per entry: kept when enabled, of type deb, for this release.
        awk -v codename="$codename" '
          function flush() {
            if (para != "" && deb && release && enabled) printf "%s\n", para
            para = ""; deb = 0; release = 0; enabled = 1
          }
          BEGIN { enabled = 1 }
          /^[[:space:]]*$/ { flush(); next }
          /^#/ { next }
          /^Types:/ { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/); para = para "Types: deb-src\n"; next }
          /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) release = 1 }
          /^Enabled:/ { enabled = ($2 != "no") }
          { para = para $0 "\n" }
          END { flush() }
        ' "$f" > "$APT/sources.list.d/$n.sources" ;;
    esac
  done
  if ! grep -q . "$APT/sources.list" "$APT"/sources.list.d/* 2>/dev/null; then
    echo "windows: no Debian $codename entry in this machine's apt sources" >&2
    exit 1
  fi
}

APT_UPDATED=0
apt_update() {
  [ "$APT_UPDATED" = 1 ] && return
  make_source_entries
  log "reading the source package lists"
  apt-get "${APT_OPTS[@]}" update
  APT_UPDATED=1
}

# The source versions apt offers for a package ("6.4.2+dfsg-10"), oldest first.
source_versions() { apt-cache "${APT_OPTS[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V; }
source_version() { source_versions "$1" | tail -1; }
offers() { source_versions "$1" | grep -qxF "$2"; }

# Unpacks a source package afresh (Debian's patches applied, ours not yet) into $CACHE/src/
# and prints its directory; the downloaded files are kept for the next build.
fetch_source() { # package version
  local pkg=$1 ver=$2 dir=$CACHE/src/$1_$2
  mkdir -p "$dir"
  if [ ! -f "$dir/.downloaded" ]; then
    (cd "$dir" && apt-get "${APT_OPTS[@]}" source --download-only "$pkg=$ver" >&2)
    touch "$dir/.downloaded"
  fi
  rm -rf "$dir/tree"
  (cd "$dir" && dpkg-source -q --no-check -x ./*.dsc tree >&2)
  echo "$dir/tree"
}

# The host Qt's version, which the cross-built Qt must equal (its tools are the host's).
host_source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
upstream() { local v=${1#*:}; v=${v%-*}; echo "${v%%+*}"; }

# A library is built once per source version and per set of build patches.
STAMPS=$PREFIX/.built
mkdir -p "$STAMPS"
patch_sum() { { cat "$PATCHES"/"$1"*.patch 2>/dev/null || true; } | sha256sum | cut -c1-12; }
built() { [ -f "$STAMPS/$1" ] && [ "$(cat "$STAMPS/$1")" = "$2" ]; }
mark_built() { echo "$2" > "$STAMPS/$1"; }

apply_patches() { # tree prefix-of-patch-names
  local p
  for p in "$PATCHES"/"$2"*.patch; do
    [ -f "$p" ] || continue
    patch -d "$1" -p1 --forward --batch < "$p" >&2 || { echo "windows: $p does not apply" >&2; exit 1; }
  done
}

HOST_CMAKE=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
CROSS_CMAKE=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DDRAV_WIN_PREFIX="$PREFIX"
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_BUILD_TYPE=Release)

# Configures a tree with the command given (Qt's qt-cmake, or cmake with the cross options) in
# the build directory b, builds it, installs it into the prefix and removes b.
cmake_install() { # b configure-command...
  local b=$1
  shift
  rm -rf "$b"
  "$@" -B "$b" > /dev/null
  cmake --build "$b" -j "$JOBS" > /dev/null
  cmake --install "$b" > /dev/null
  rm -rf "$b"
}

build_qtbase() {
  local host ver key tree b
  host=$(host_source_version libqt6core6)
  ver=$host
  apt_update
  # The host's exact source, else the newest of the same Qt version.
  if ! offers qt6-base "$ver"; then
    ver=$(source_version qt6-base)
    if [ "$(upstream "$ver")" != "$(upstream "$host")" ]; then
      echo "windows: Debian offers Qt $ver, the host tools are $host: they must be one Qt version" >&2
      exit 1
    fi
  fi
  key="$ver $(patch_sum qtbase)"
  built qtbase "$key" && return
  log "Qt $ver: building Core, Gui, Widgets, PrintSupport, Network and Test for Windows (the long part)"
  tree=$(fetch_source qt6-base "$ver")
  apply_patches "$tree" qtbase
  b=$CACHE/build/qtbase && rm -rf "$b"
  # No OpenGL, SQL, D-Bus or tablet input (Debian's source carries no wintab header); the
  # third-party libraries that Windows lacks come from Qt's own copies.
  cmake -S "$tree" -B "$b" "${CROSS_CMAKE[@]}" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_sql=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_zstd=OFF -DFEATURE_openssl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_testlib=ON -DFEATURE_printsupport=ON -DFEATURE_network=ON > "$CACHE/qtbase-configure.log"
  cmake --build "$b" -j "$JOBS" > "$CACHE/qtbase-build.log" || { tail -40 "$CACHE/qtbase-build.log"; exit 1; }
  cmake --install "$b" > /dev/null
  cp "$tree"/LICENSES/LGPL-3.0-only.txt "$PREFIX/LICENSE.Qt.txt" 2>/dev/null ||
    cp "$tree"/LICENSE.LGPL3 "$PREFIX/LICENSE.Qt.txt" 2>/dev/null || true
  rm -rf "$b"
  rm -rf "$tree"
  mark_built qtbase "$key"
}

build_qtserialport() {
  local host ver key tree
  host=$(host_source_version libqt6serialport6)
  ver=$host
  apt_update
  if ! offers qt6-serialport "$ver"; then
    ver=$(source_version qt6-serialport)
  fi
  key="$ver $(patch_sum qtserialport) $(cat "$STAMPS/qtbase")"
  built qtserialport "$key" && return
  log "Qt SerialPort $ver"
  tree=$(fetch_source qt6-serialport "$ver")
  cmake_install "$CACHE/build/qtserialport" "$PREFIX/bin/qt-cmake" -G Ninja -S "$tree" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  rm -rf "$tree"
  mark_built qtserialport "$key"
}

build_qcustomplot() {
  local ver key tree
  apt_update
  ver=$(source_version qcustomplot)
  key="$ver $(patch_sum qcustomplot) $(cat "$STAMPS/qtbase")"
  built qcustomplot "$key" && return
  log "QCustomPlot $ver"
  tree=$(fetch_source qcustomplot "$ver")
  cmake_install "$CACHE/build/qcustomplot" "$PREFIX/bin/qt-cmake" -G Ninja -S "$tree" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release
  cp "$tree/GPL.txt" "$PREFIX/LICENSE.QCustomPlot.txt"
  rm -rf "$tree"
  mark_built qcustomplot "$key"
}

build_openssl() {
  local ver key tree
  apt_update
  ver=$(source_version openssl)
  key="$ver $(patch_sum openssl)"
  built openssl "$key" && return
  log "OpenSSL $ver"
  tree=$(fetch_source openssl "$ver")
  # Built in its tree (OpenSSL's own way); only the libraries and their headers are needed.
  (cd "$tree" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- shared no-tests \
      --prefix="$PREFIX" --libdir=lib > /dev/null &&
    make -j "$JOBS" build_libs > /dev/null && make install_dev install_runtime_libs > /dev/null)
  cp "$tree/LICENSE.txt" "$PREFIX/LICENSE.OpenSSL.txt"
  rm -rf "$tree"
  mark_built openssl "$key"
}

build_mosquitto() {
  local ver key tree
  apt_update
  ver=$(source_version mosquitto)
  key="$ver $(patch_sum mosquitto) $(cat "$STAMPS/openssl")"
  built mosquitto "$key" && return
  log "libmosquitto $ver"
  tree=$(fetch_source mosquitto "$ver")
  apply_patches "$tree" mosquitto
  cmake_install "$CACHE/build/mosquitto" cmake -S "$tree" "${CROSS_CMAKE[@]}" -DOPENSSL_ROOT_DIR="$PREFIX" \
    -DWITH_TLS=ON -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF \
    -DDOCUMENTATION=OFF -DWITH_LIB_CPP=OFF -DWITH_CJSON=OFF
  cp "$tree/epl-v20" "$PREFIX/LICENSE.mosquitto-EPL.txt"
  cp "$tree/edl-v10" "$PREFIX/LICENSE.mosquitto-EDL.txt"
  rm -rf "$tree"
  mark_built mosquitto "$key"
}

start=$SECONDS
build_qtbase
build_qtserialport
build_qcustomplot
build_openssl
build_mosquitto
log "libraries ready in $PREFIX ($((SECONDS - start)) s)"

# ---- the program --------------------------------------------------------------------------
BUILD=$ROOT/build-win
log "cross-building the program"
cmake -S . -B "$BUILD" "${CROSS_CMAKE[@]}" -DCMAKE_INSTALL_PREFIX="$BUILD/install" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE" -DDRAV_BENCH=OFF > /dev/null
cmake --build "$BUILD" -j "$JOBS"

# ---- the packages -------------------------------------------------------------------------
STAGE=$BUILD/stage/DRAV-Vovov-$VERSION
log "staging $STAGE"
bash packaging/windows/stage.sh "$BUILD" "$PREFIX" "$STAGE"
rm -f "$BUILD/DRAV-Vovov-$VERSION-win64.zip" "$BUILD/DRAV-Vovov-$VERSION-setup.exe"
(cd "$BUILD/stage" && zip -qr9 -X "$BUILD/DRAV-Vovov-$VERSION-win64.zip" "DRAV-Vovov-$VERSION")
bash packaging/windows/files.sh "$STAGE" > "$BUILD/installer-files.nsh"
makensis -V2 -DVERSION="$VERSION" -DICON="$BUILD/icon/DRAV-Vovov.ico" -DSTAGE="$STAGE" -DFILES="$BUILD/installer-files.nsh" \
  -DOUTFILE="$BUILD/DRAV-Vovov-$VERSION-setup.exe" packaging/windows/installer.nsi
log "made $BUILD/DRAV-Vovov-$VERSION-setup.exe and $BUILD/DRAV-Vovov-$VERSION-win64.zip"

[ "$TEST" = 1 ] || exit 0
bash packaging/windows/wine-test.sh "$BUILD" "$PREFIX" "$STAGE" "$VERSION"
