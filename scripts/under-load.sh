#!/usr/bin/env bash
# Runs a command while stress-ng keeps every core busy with a CPU worker of its own; the load
# ends with the command, whose exit status is kept.
# The load runs in a session of its own, as any other program on the machine would: the kernel
# shares the processor between sessions first and orders by nice level only inside a session, so
# a load at nice 0 in the command's own session would leave a command at nice 19 about 1% of a core
# and turn every time limit of its tests into the failure.
set -uo pipefail
if ! command -v stress-ng >/dev/null; then
    echo "under-load: stress-ng is missing (scripts/setup.sh installs it)" >&2
    exit 1
fi
# Not a process group leader (no job control in a script), setsid makes its new session in place:
# $! is the load itself.
setsid stress-ng --cpu "$(nproc)" --quiet &
load=$!
"$@"
status=$?
kill -TERM "$load" 2>/dev/null
wait "$load" 2>/dev/null
exit $status
