#!/usr/bin/env bash
# The Windows build tried under wine, in a fresh wine prefix:
#  1. the unit tests that need no serial port;
#  2. the installer installs silently (files, Start-menu entries, the uninstall entry);
#  3. the installed dravctl.exe identifies, gets, sends (verified), streams 100 frames and
#     computes statistics against a Linux drav-sim on a loopback TCP port;
#  4. the installed DRAV-Vovov.exe --simulate --run --record records rows that dravctl stats
#     reads, and is closed as a user closes it (WM_CLOSE); a screenshot of its window;
#  5. the silent uninstall leaves no file, entry or key of the package.
# The COM backend of Qt SerialPort cannot be tried under wine (wine delivers no comm event
# to the completion port Qt waits on): what is above the serial layer is.
#   packaging/windows/wine-test.sh BUILD PREFIX STAGE VERSION
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: wine-test.sh BUILD PREFIX STAGE VERSION" >&2; exit 2; }
BUILD=$(cd "$1" && pwd) PREFIX=$(cd "$2" && pwd) STAGE=$(cd "$3" && pwd) VERSION=$4
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX_BUILD=${DRAV_LINUX_BUILD:-$ROOT/build}

export WINEPREFIX=$BUILD/wine-test
export WINEDEBUG=-all
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
WORK=$BUILD/wine-work
pass=0
fail() { echo "wine-test: FAIL: $*" >&2; exit 1; }
ok() { pass=$((pass + 1)); echo "wine-test: ok: $*"; }
win_path() { winepath -w "$1" 2>/dev/null; }

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# The Linux side: the virtual sensor, and dravctl to read the window's recording.
if [ ! -x "$LINUX_BUILD/drav-sim" ] || [ ! -x "$LINUX_BUILD/dravctl" ]; then
  [ -f "$LINUX_BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$LINUX_BUILD" -G Ninja > /dev/null
  cmake --build "$LINUX_BUILD" --target drav-sim dravctl > /dev/null
fi

rm -rf "$WINEPREFIX" "$WORK"
mkdir -p "$WORK"
wineboot -i > /dev/null 2>&1
wineserver -w

# A display for the window (the tests and dravctl need none).
display=""
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display

# ---- 1. unit tests --------------------------------------------------------------------------
units=$BUILD/tests/win_tests.exe
[ -f "$units" ] || fail "$units was not built"
# The staged folder's DLLs, and Qt Test's from the libraries' prefix.
mkdir -p "$WORK/units"
cp -r "$STAGE"/. "$WORK/units/"
cp "$units" "$PREFIX/bin/Qt6Test.dll" "$WORK/units/"
(cd "$WORK/units" && QT_QPA_PLATFORM=offscreen wine ./win_tests.exe --gtest_brief=1) > "$WORK/units.log" 2>&1 ||
  { tail -40 "$WORK/units.log"; fail "unit tests under wine"; }
ok "unit tests: $(grep -E '^\[  PASSED  \]' "$WORK/units.log" | tr -d '\r')"

# ---- 2. silent install ----------------------------------------------------------------------
# What of the name was in the prefix before (the unit tests' leftovers, say) is not the package's.
package_traces() { find "$WINEPREFIX/drive_c" -iname '*drav*' -not -path '*/AppData/Roaming/DRAV-Vovov*' | sort; }
package_traces > "$WORK/before-install.txt"
setup=$BUILD/DRAV-Vovov-$VERSION-setup.exe
wine "$setup" /S
wineserver -w
inst="$WINEPREFIX/drive_c/Program Files/DRAV-Vovov"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/DRAV-Vovov"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\DRAV-Vovov'
for f in DRAV-Vovov.exe dravctl.exe drav-sim.exe DRAV-Vovov-V322.uir README.txt COPYRIGHT.txt uninstall.exe; do
  [ -f "$inst/$f" ] || fail "the installer did not install $f"
done
for l in "DRAV-Vovov.lnk" "DRAV-Vovov (virtual sensor).lnk" "Uninstall DRAV-Vovov.lnk"; do
  [ -f "$menu/$l" ] || fail "no Start-menu entry $l"
done
wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "$VERSION" ||
  fail "the uninstall entry does not name version $VERSION"
ok "installed: $(find "$inst" -type f | wc -l) files, 3 Start-menu entries, uninstall entry $VERSION"

# ---- 3. dravctl.exe against a Linux virtual sensor on TCP ---------------------------------------
"$LINUX_BUILD/drav-sim" --tcp 0 > "$WORK/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^tcp://' "$WORK/sim.out" && break; sleep 0.1; done
addr=$(grep -m1 '^tcp://' "$WORK/sim.out" | tr -d '\r') || fail "drav-sim --tcp printed no address"
ctl() { (cd "$WORK" && wine "$inst/dravctl.exe" --port "$addr" "$@") 2> "$WORK/ctl.err" | tr -d '\r'; }
ctl identify > "$WORK/identify.txt" || { cat "$WORK/ctl.err"; fail "dravctl.exe identify"; }
ok "identify: $(head -1 "$WORK/identify.txt")"
ctl get set.ini > /dev/null || { cat "$WORK/ctl.err"; fail "dravctl.exe get"; }
[ -s "$WORK/set.ini" ] || fail "dravctl.exe get wrote no file"
ctl set Teach-Value=1500 > "$WORK/set.txt" || { cat "$WORK/ctl.err"; fail "dravctl.exe set"; }
ctl send set.ini > "$WORK/send.txt" || { cat "$WORK/ctl.err"; fail "dravctl.exe send"; }
grep -qi verified "$WORK/send.txt" "$WORK/ctl.err" || fail "dravctl.exe send did not verify"
ok "get, set and send (verified)"
ctl stream --count 100 --csv stream.csv > /dev/null || { cat "$WORK/ctl.err"; fail "dravctl.exe stream"; }
ctl stats stream.csv > "$WORK/stats.txt" || { cat "$WORK/ctl.err"; fail "dravctl.exe stats"; }
grep -Eq '^count +100$' "$WORK/stats.txt" || fail "dravctl.exe stats does not count the 100 frames streamed"
ok "stream 100 frames, stats count 100"

# ---- 4. the window with its virtual sensor, recording --------------------------------------------
rec=$WORK/rec.csv
rm -f "$rec"
(cd "$WORK" && wine "$inst/DRAV-Vovov.exe" --simulate --run --record "$(win_path "$rec")") > "$WORK/gui.log" 2>&1 &
gui=$!
for _ in $(seq 300); do
  [ -f "$rec" ] && [ "$(grep -c . "$rec" 2>/dev/null || echo 0)" -gt 60 ] && break
  sleep 0.1
done
[ -f "$rec" ] || { cat "$WORK/gui.log"; fail "DRAV-Vovov.exe recorded nothing"; }
sleep 1
mkdir -p "$ROOT/docs"
xwd -root -silent -display "$display" | xwdtopnm 2>/dev/null | pnmtopng > "$WORK/windows.png"
cp "$WORK/windows.png" "$ROOT/docs/windows.png"
# Closed as a user closes it: the window gets WM_CLOSE.
wine taskkill /im DRAV-Vovov.exe > /dev/null 2>&1 || true
for _ in $(seq 100); do kill -0 "$gui" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gui" 2>/dev/null && fail "DRAV-Vovov.exe did not end when its window was closed"
"$LINUX_BUILD/dravctl" stats "$rec" > "$WORK/rec-stats.txt" || fail "dravctl stats cannot read the window's recording"
count=$(awk '$1 == "count" { print $2 }' "$WORK/rec-stats.txt")
[ "${count:-0}" -gt 0 ] || fail "dravctl stats finds no rows in the window's recording"
ok "window recorded $count rows and ended on WM_CLOSE; screenshot docs/windows.png"
[ -n "$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/DRAV-Vovov/DRAV-Vovov.ini' 2>/dev/null)" ] ||
  fail "the installed program kept no settings in %APPDATA%\\DRAV-Vovov"
ok "settings in %APPDATA%\\DRAV-Vovov"

# ---- 5. silent uninstall --------------------------------------------------------------------------
wine "$inst/uninstall.exe" /S
wineserver -w
[ ! -e "$inst" ] || fail "the uninstaller left $(find "$inst" | head -5)"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
wine reg query "$key" > /dev/null 2>&1 && fail "the uninstaller left the uninstall entry"
left=$(package_traces | comm -13 "$WORK/before-install.txt" - | head -5)
[ -z "$left" ] || fail "the uninstaller left $left"
ok "uninstalled: no file, Start-menu entry or key left (settings kept)"
echo "wine-test: all $pass checks passed"
