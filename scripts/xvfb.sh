# Sourced by the scripts that run the GUI on a virtual X display.
#   start_xvfb SIZE  starts Xvfb with one screen of SIZE (e.g. 1280x900x24) on a display number
#                    that the server picks itself, and returns once it accepts clients, with
#                    DISPLAY set; 1 when it did not start
#   start_wm NAME    starts the window manager NAME (openbox) on that display, with a home of its
#                    own, and returns once it manages windows; 1 when it did not start
#   stop_xvfb        stops both
start_xvfb() {
    # -displayfd: the server takes the first free number under its own lock and writes it out
    # when it is ready; a guess from lock files could race another server for the same number.
    coproc XVFB_SERVER { exec Xvfb -displayfd 1 -screen 0 "$1" -nolisten tcp 2>/dev/null; }
    XVFB_PID=$XVFB_SERVER_PID
    local number=
    read -r number <&"${XVFB_SERVER[0]}"
    [ -n "$number" ] || return 1
    export DISPLAY=":$number"
}

start_wm() {
    WM_HOME=$(mktemp -d)
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME HOME="$WM_HOME" \
        "$1" $([ "$1" = openbox ] && echo --sm-disable) >/dev/null 2>&1 &
    WM_PID=$!
    # It names its check window on the root once it manages windows.
    local _
    for _ in $(seq 600); do
        kill -0 "$WM_PID" 2>/dev/null || return 1
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    return 1
}

stop_xvfb() {
    if [ -n "${WM_PID:-}" ]; then
        kill "$WM_PID" 2>/dev/null
        wait "$WM_PID" 2>/dev/null
        rm -rf "$WM_HOME"
    fi
    [ -n "${XVFB_PID:-}" ] || return 0
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
}
