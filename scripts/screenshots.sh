#!/usr/bin/env bash
# The README's screenshots, taken from the running program and its virtual sensor under Xvfb
# (24-bit), so that they follow the window: docs/main-window.png (RUN, recording),
# docs/connection-dialog.png (after a scan), docs/analysis.png, docs/video-reference.png (VIDEO
# with a frozen reference) at 100 %, and docs/main-window-200.png at 200 % on a 1600x1000 screen.
#   scripts/screenshots.sh [BUILD_DIR]     (default: build)
# Needs xvfb, xdotool, x11-apps (xwd) and netpbm (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
docs=$(realpath docs)
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
xvfb=""
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A copy of the program of its own: its settings file is written beside it, not in the build.
cp "$build/DRAV-Vovov" "$build/DRAV-Vovov-V322.uir" "$work/"
mkdir -p "$work/recordings"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# The window that carries this title, once it is shown.
window() {
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | tail -1) && [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "screenshots: no window \"$1\"" >&2; exit 1; }
    echo "$id"
}
shoot() { # window id, file
    xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng > "$docs/$2"
    echo "screenshots: docs/$2"
}
start() { # seconds to settle, program options...
    local settle=$1
    shift
    rm -f "$work/DRAV-Vovov.ini"
    (cd "$work" && exec ./DRAV-Vovov --simulate "$@" >/dev/null 2>&1) &
    app=$!
    main=$(window "DRAV-Vovov")
    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus "$main"
    sleep "$settle"
}
stop() { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; app=""; }

# Main window during RUN, recording.
start 6 --run --record "$work/recordings/rec1.csv"
shoot "$main" main-window.png
# Analysis of the session so far (Ctrl+H).
xdotool key --window "$main" ctrl+h
sleep 3
shoot "$(window "Analysis")" analysis.png
stop

# The connection dialog after a scan (Sensor > Scan...).
start 3
xdotool key --window "$main" alt+s s
sleep 20 # every port at every rate
shoot "$(window "RS-232 connection")" connection-dialog.png
stop

# VIDEO with a frozen reference, then the edge moves on (Video > Freeze reference).
start 3
xdotool key --window "$main" F6
sleep 2
xdotool key --window "$main" alt+v f
sleep 6
shoot "$main" video-reference.png
stop

# The main window at 200 % on the same screen.
QT_SCALE_FACTOR=2 start 6 --run
shoot "$main" main-window-200.png
stop
