#!/usr/bin/env bash
# Times the stages of a make run in a log of "seconds<TAB>stage" lines.
#   stage-time.sh LOG start            begins a new log
#   stage-time.sh LOG run NAME CMD...  runs CMD as the stage NAME and logs its time; when CMD
#                                      fails, the stages so far are printed and its status kept
#   stage-time.sh LOG report           prints the stages and the time since the start
# An empty LOG runs the stages untimed.
set -uo pipefail
log=$1
action=$2
shift 2

report() {
    [ -n "$log" ] && [ -f "$log" ] || return 0
    local start now
    start=$(sed -n 's/^start\t//p' "$log")
    now=$(date +%s)
    echo "---- stage times ----"
    awk -F'\t' '$1 != "start" { printf "%7.1f min  %s\n", $1 / 60, $2 }' "$log"
    [ -n "$start" ] && awk -v s=$((now - start)) 'BEGIN { printf "%7.1f min  total\n", s / 60 }'
}

case $action in
start)
    [ -n "$log" ] || exit 0
    mkdir -p "$(dirname "$log")"
    printf 'start\t%s\n' "$(date +%s)" >"$log"
    ;;
run)
    name=$1
    shift
    [ -n "$log" ] || exec "$@"
    begin=$(date +%s.%N)
    "$@"
    status=$?
    end=$(date +%s.%N)
    mark=""
    [ $status -eq 0 ] || mark=" (failed)"
    [ -f "$log" ] && printf '%s\t%s%s\n' "$(awk -v b="$begin" -v e="$end" 'BEGIN { print e - b }')" "$name" "$mark" >>"$log"
    [ $status -eq 0 ] || report
    exit $status
    ;;
report)
    report
    ;;
*)
    echo "stage-time.sh: unknown action $action" >&2
    exit 2
    ;;
esac
