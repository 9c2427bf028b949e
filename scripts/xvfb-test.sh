#!/bin/bash
# Runs a test program on a virtual X display of its own (Xvfb), through Qt's xcb platform.
#   scripts/xvfb-test.sh PROGRAM [ARGUMENTS...]
set -u
. "$(dirname "$0")/xvfb.sh"
trap stop_xvfb EXIT
if ! start_xvfb 1280x900x24; then
    echo "xvfb-test: Xvfb did not start" >&2
    exit 1
fi
export QT_QPA_PLATFORM=xcb
"$@"
