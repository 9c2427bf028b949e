# Sourced by the scripts that run the GUI on a virtual X display.
#   start_xvfb SIZE  starts Xvfb with one screen of SIZE (e.g. 1280x900x24) on a display number
#                    that the server picks itself, and returns once it accepts clients, with
#                    DISPLAY set; 1 when it did not start
#   stop_xvfb        stops it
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

stop_xvfb() {
    [ -n "${XVFB_PID:-}" ] || return 0
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
}
