#!/bin/bash
# Several programs on one reports directory for a while: two loops of `orvmain --execute Soak`
# (a scan stored as the scheduled runs store it; the window stays open after its run, so each is
# killed KILL_S seconds after its start, wherever it then is), and two programs that store
# reports as the worker does, delete every third and now and then prune the store, all at once.
# Then a program opens the store and checks that every report listed loads, that every report a
# program said was stored and did not delete or prune is listed, that nothing deleted or pruned
# is back, that no more reports of the runs are there than runs were started, and that no file
# is left that the store does not list.
#
#   bench/store-soak.sh [SECONDS]     (default 60)
#
# Environment: BUILD (build tree, default build), LIMIT (the prunes' limit, default 400), KILL_S
# (default 3), KEEP (set: the home is kept).
set -euo pipefail
seconds=${1:-60}
build=${BUILD:-build}
limit=${LIMIT:-400}
kill_s=${KILL_S:-3}
bench=$build/bench/storeprograms_bench
orvmain=$build/orvmain/orvmain
home=$(mktemp -d /tmp/store-soak-XXXXXX)
[[ -n ${KEEP:-} ]] || trap 'rm -rf "$home"' EXIT
"$bench" soak-setup "$home"
export QT_QPA_PLATFORM=offscreen
runs_file=$home/runs
: >"$runs_file"
execute_loop() {
    local end=$((SECONDS + seconds))
    while ((SECONDS < end)); do
        echo run >>"$runs_file"
        (HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state \
            exec timeout -s KILL "$kill_s" "$orvmain" --execute Soak >/dev/null 2>&1) 2>/dev/null || true
    done
}
echo "soak: $seconds s on $home (load $(cut -d' ' -f1-3 /proc/loadavg))"
execute_loop 2>/dev/null &
e1=$!
execute_loop 2>/dev/null &
e2=$!
"$bench" soak "$home" "$seconds" A "$limit" >"$home/A.log" &
a=$!
"$bench" soak "$home" "$seconds" B "$limit" >"$home/B.log" &
b=$!
status=0
for p in $e1 $e2 $a $b; do wait "$p" || status=1; done
runs=$(grep -c run "$runs_file" || true)
"$bench" soak-check "$home" "$runs" "$home/A.log" "$home/B.log" || status=1
exit $status
