#!/bin/bash
# Runs the screenshot tour on a virtual X display (Xvfb) and checks its pictures.
#   scripts/screenshots.sh TOUR-PROGRAM OUTPUT-DIRECTORY
set -u
tour=${1:?tour program}
out=${2:?output directory}
rm -rf "$out"
mkdir -p "$out"
number=$((100 + $$ % 400))
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do
    number=$((number + 1))
done
Xvfb ":$number" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && break
    sleep 0.1
done
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$(mktemp -d)
"$tour" "$out" || { echo "screenshots: the tour failed" >&2; exit 1; }
status=0
# The tour fails by itself on a missing or blank picture; an empty directory is a failure too.
if ! ls "$out"/*.png >/dev/null 2>&1; then
    echo "screenshots: no pictures" >&2
    status=1
fi
rm -rf "$XDG_RUNTIME_DIR"
exit $status
