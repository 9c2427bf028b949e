#!/usr/bin/env bash
# Runs a command while stress-ng keeps every core busy with a CPU worker of its own; the load
# ends with the command, whose exit status is kept.
set -uo pipefail
if ! command -v stress-ng >/dev/null; then
    echo "under-load: stress-ng is missing (scripts/setup.sh installs it)" >&2
    exit 1
fi
stress-ng --cpu "$(nproc)" --quiet &
load=$!
"$@"
status=$?
kill -TERM "$load" 2>/dev/null
wait "$load" 2>/dev/null
exit $status
