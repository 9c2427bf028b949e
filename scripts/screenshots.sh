#!/bin/bash
# Runs the screenshot tour on a virtual X display (Xvfb) and checks its pictures.
#   scripts/screenshots.sh TOUR-PROGRAM OUTPUT-DIRECTORY
# SCREEN (default 1280x900) is the display's size; SCALE, when set, the program's QT_SCALE_FACTOR;
# WM=openbox runs the tour under that window manager, and each picture is then the whole screen as
# the user sees it, the window framed there.
set -u
screen=${SCREEN:-1280x900}
tour=${1:?tour program}
out=${2:?output directory}
mkdir -p "$(dirname "$out")"
# The tour draws into a directory of its own, which replaces the output once it is whole: tours
# run at the same time (make test beside make screenshots) each leave a complete set.
stage=$(mktemp -d "$out.XXXXXX")
chmod 755 "$stage"
export XDG_RUNTIME_DIR=$(mktemp -d)
. "$(dirname "$0")/xvfb.sh"
trap 'stop_xvfb; rm -rf "$stage" "$XDG_RUNTIME_DIR"' EXIT
if ! start_xvfb "${screen}x24"; then
    echo "screenshots: Xvfb did not start" >&2
    exit 1
fi
if [ -n "${WM:-}" ] && ! start_wm "$WM"; then
    echo "screenshots: $WM did not start" >&2
    exit 1
fi
export QT_QPA_PLATFORM=xcb
[ -n "${SCALE:-}" ] && export QT_SCALE_FACTOR=$SCALE
[ -n "${WM:-}" ] && export ORV_TOUR_WM=$WM
"$tour" "$stage" || { echo "screenshots: the tour failed" >&2; exit 1; }
# The tour fails by itself on a missing or blank picture; an empty directory is a failure too.
if ! ls "$stage"/*.png >/dev/null 2>&1; then
    echo "screenshots: no pictures" >&2
    exit 1
fi
(
    flock 9
    rm -rf "$out"
    mv "$stage" "$out"
) 9>"$out.lock"
echo "screenshots: the pictures are in $out"
