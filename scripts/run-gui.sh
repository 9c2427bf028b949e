#!/bin/bash
# Runs the GUI program. On a desktop it simply starts it; without a display (DISPLAY and
# WAYLAND_DISPLAY unset) it starts it on a virtual X display, saves a picture of the main
# window, closes the window as a window manager would and says how to run it on a desktop.
#   scripts/run-gui.sh BUILD-DIR [program arguments...]
set -u
build=${1:?build directory}
shift
program="$build/orvmain/orvmain"
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec env -u QT_QPA_PLATFORM "$program" "$@"
fi

. "$here/xvfb.sh"
trap stop_xvfb EXIT
if ! start_xvfb 1280x900x24; then
    echo "orvmain: Xvfb did not start" >&2
    exit 1
fi
export QT_QPA_PLATFORM=xcb

"$program" "$@" &
pid=$!
# The main window: the first visible window of the program that is at least the minimum size.
window=
for _ in $(seq 150); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
        if [ "${WIDTH:-0}" -ge 600 ]; then window=$w; break; fi
    done
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "orvmain: no window appeared" >&2
    wait "$pid"
    exit 1
fi
sleep 2
picture="$build/orvmain-window.png"
# The screen under the main window, so that a dialog over it shows as well.
eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$picture" 2>/dev/null
echo "A picture of the main window: $picture"

# Close dialogs first, then the main window, as a window manager would.
for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    windows=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)
    [ -z "$windows" ] && break
    last=$(echo "$windows" | tail -n 1)
    python3 "$here/x-close-window.py" "$last"
    sleep 0.5
done
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "orvmain: the window did not close" >&2
    kill "$pid"
    exit 1
fi
wait "$pid"
status=$?
echo "There is no display here, so orvmain ran on a virtual one (Xvfb) and was closed."
echo "On a desktop, run: $program"
exit $status
