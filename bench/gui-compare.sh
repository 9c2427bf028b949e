#!/bin/bash
# Sets the main window against QDirStat on generated trees, on a private Xvfb server.
#
#   bench/gui-compare.sh              the comparison; exit status 1 when a goal is missed
#   bench/gui-compare.sh --self-test  judges fixed figures once with every goal met and once with
#                                     each goal forced to miss (no build, no X server); exit
#                                     status 1 when a verdict is wrong
#
# Environment: BUILD (build tree, default build), TREES (where the trees are made, default
# /tmp/scan-bench), FILES (files of the tree, default 1000000), FLAT (files of the flat directory,
# default 200000), THREADS (scan threads, default nproc), RUNS (runs of scan_bench and of the
# window's scans, alternating; the medians are compared, default 5), QUIET_S (seconds of low CPU use that end QDirStat's reading, default 2),
# SHARED (the shared folder holding bench/make-tree, default ../shared).
# Trees are made once with seed 7 (the flat one with --max-depth 0) and kept for later runs.
#
# gui_bench drives the real window over the tree and the flat directory (scan to the end, category
# modes, filter, sorting modes, selections, scroll to the end, removal, close) while
# x11_ping_probe pings its windows. Per phase the table gives the longest stall of the window's
# 1 ms probe timer and of the ping probe; for the scans the scan's own time (the engine's) and the
# time until the results (root and categories) are shown, against scan_bench with the same
# threads (medians: each scan_bench run of the two trees is followed by a run of the window, the
# first one the full sequence under the probe, the others its two scans alone), the memory the window adds to the tree (resident memory less the idle window's and the
# tree's arena bytes) against its limit, and the peak resident memory. The report is saved behind
# the shown results; gui_bench loads the saved file again and compares its tree with the engine's.
# QDirStat (`apt-get install -y --no-install-recommends qdirstat`; skipped when missing) reads the
# same tree, then the flat directory, under the same probe. It has no batch mode and its window
# shows nothing when it is done, so the end of its reading is the last 0.1 s in which it used at
# least 30% of a CPU (/proc/PID/stat), once it has stayed below that for QUIET_S; its time runs
# from its start, and the start-up alone is measured on an empty directory. Its peak memory is
# VmHWM just before it is ended.
#
# Goals, each from an environment variable (a goal set to 0 is missed; the self-test does that):
# no stall over GOAL_STALL_MS (50) ms; on both trees the engine's scan at most GOAL_SCAN_RATIO
# (1.5) and the results shown at most GOAL_RESULTS_RATIO (1.3) times scan_bench's time; the
# window's memory at most GOAL_MEM_MB (16) MB plus GOAL_ROW_BYTES (64) bytes per shown row (both
# views' rows); the saved report loads to the engine's tree; with QDirStat, the longest ping stall
# of each scan and the peak memory after the tree's scan below GOAL_QDIRSTAT_SHARE (1) times
# QDirStat's on the same directory. Each goal gives one line, "met" or "MISSED:" and the figures.
set -euo pipefail

GOAL_STALL_MS=${GOAL_STALL_MS:-50}
GOAL_SCAN_RATIO=${GOAL_SCAN_RATIO:-1.5}
GOAL_RESULTS_RATIO=${GOAL_RESULTS_RATIO:-1.3}
GOAL_MEM_MB=${GOAL_MEM_MB:-16}
GOAL_ROW_BYTES=${GOAL_ROW_BYTES:-64}
GOAL_QDIRSTAT_SHARE=${GOAL_QDIRSTAT_SHARE:-1}

# median: of the numbers on stdin, or "-" for none.
median() { sort -g | awk '{a[NR]=$1} END {print !NR ? "-" : (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# field TEXT KEY: the value of the first KEY=VALUE word of the text.
field() {
    local key="$2=" word
    local -a words
    read -r -d '' -a words <<<"$1" || true
    for word in "${words[@]}"; do
        if [[ $word == "$key"* ]]; then
            printf '%s\n' "${word#"$key"}"
            return
        fi
    done
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'; }
gt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }'; }
# over A LIMIT: A is above LIMIT, or no figure (a phase that did not run misses its goal).
over() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a !~ /^-?[0-9.]+$/ || a + 0 > b + 0) }'; }
# not_below A LIMIT: A is not below LIMIT, or no figure.
not_below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a !~ /^-?[0-9.]+$/ || a + 0 >= b + 0) }'; }
row() { # phase timer run wait ping scan shown bench ratio gui limit peak rows
    printf "%-15s %8s %6s %7s %8s %7s %7s %7s %6s %7s %8s %7s %7s\n" "$@"
}

# judge DIR: the table and the goals' verdicts from the figures in DIR: gui (gui_bench's output),
# ping (x11_ping_probe's), bench (lines "tree SECONDS" and "flat SECONDS", one per scan_bench run),
# scans (the scan lines of every window run, the full one's included; without it the full run's)
# and, when QDirStat ran, qdirstat-tree, qdirstat-flat and qdirstat-startup. The scans' times are
# the medians of their runs. Returns 1 when a goal is missed.
judge() {
    local dir=$1
    local -A timer=() run_ms=() wait_ms=() ping=() line_of=() bench_s=() bench_runs=() q_ping=() q_peak=()
    local -A engine_runs=() shown_runs=()
    local order=() line phase which secs
    while read -r which secs; do bench_runs[$which]+=" $secs"; done <"$dir/bench"
    for which in "${!bench_runs[@]}"; do
        bench_s[$which]=$(printf "%s\n" ${bench_runs[$which]} | median)
    done
    while read -r line; do
        phase=$(field "$line" phase)
        timer[$phase]=$(field "$line" longest_stall_ms)
        run_ms[$phase]=$(field "$line" stall_run_ms)
        wait_ms[$phase]=$(field "$line" stall_cpu_wait_ms)
        line_of[$phase]=$line
        order+=("$phase")
    done < <(grep '^gui_bench phase=' "$dir/gui")
    while read -r line; do
        ping[$(field "$line" phase)]=$(field "$line" longest_ms)
    done < <(grep '^x11_ping_probe phase=' "$dir/ping")
    local scans=$dir/scans
    if [ ! -f "$scans" ]; then scans=$dir/gui; fi
    while read -r line; do
        phase=$(field "$line" phase)
        engine_runs[$phase]+=" $(field "$line" engine_s)" shown_runs[$phase]+=" $(field "$line" time_s)"
    done < <(grep -E '^gui_bench phase=(scan|flat-scan) ' "$scans")

    row phase "timer ms" "run ms" "wait ms" "ping ms" "scan s" "shown s" "bench s" ratio "gui MB" "limit MB" "peak MB" rows
    local worst_stall=0 worst_phase=- scan_missed= shown_missed= mem_missed= saved_missed=
    local modes=0 modes_timer=0 modes_run=0 modes_wait=0 modes_ping=0
    local scan_peak=- flat_limit=- t r w p v tree shown bench rows gui_mb ratio shown_ratio limit
    for phase in "${order[@]}"; do
        t=${timer[$phase]:--} r=${run_ms[$phase]:--} w=${wait_ms[$phase]:--} p=${ping[$phase]:--}
        for v in "$t" "$p"; do
            if gt "$v" "$worst_stall"; then worst_stall=$v worst_phase=$phase; fi
        done
        if [ "$modes" -gt 0 ] && [[ $phase != mode-* ]]; then
            row "modes ($modes)" "$modes_timer" "$modes_run" "$modes_wait" "$modes_ping" - - - - - - - -
            modes=0
        fi
        line=${line_of[$phase]}
        case $phase in
        mode-*) # the category modes in one row: the largest stalls
            modes=$((modes + 1))
            if gt "$t" "$modes_timer"; then modes_run=$r modes_wait=$w; fi
            modes_timer=$(max "$modes_timer" "$t") modes_ping=$(max "$modes_ping" "$p")
            ;;
        scan | flat-scan)
            tree=tree
            if [ "$phase" = flat-scan ]; then tree=flat; fi
            secs=$(printf "%s\n" ${engine_runs[$phase]:-} | median) bench=${bench_s[$tree]:--}
            shown=$(printf "%s\n" ${shown_runs[$phase]:-} | median)
            rows=$(($(field "$line" rows) + $(field "$line" categories)))
            gui_mb=$(field "$line" gui_mb)
            read -r ratio shown_ratio limit < <(awk -v s="$secs" -v e="$shown" -v b="$bench" -v r="$rows" \
                -v mb="$GOAL_MEM_MB" -v rb="$GOAL_ROW_BYTES" \
                'BEGIN { if (b + 0 > 0) printf "%.2f %.2f", s / b, e / b; else printf "- -"
                         printf " %.1f\n", mb + rb * r / 1048576 }')
            row "$phase" "$t" "$r" "$w" "$p" "$secs" "$shown" "$bench" "$shown_ratio" "$gui_mb" "$limit" \
                "$(field "$line" peak_rss_mb)" "$rows"
            if over "$ratio" "$GOAL_SCAN_RATIO"; then scan_missed+=" $tree $ratio"; fi
            if over "$shown_ratio" "$GOAL_RESULTS_RATIO"; then shown_missed+=" $tree $shown_ratio"; fi
            if over "$gui_mb" "$limit"; then mem_missed+=" $phase $gui_mb MB"; fi
            if [ "$(field "$line" saved_same)" != 1 ]; then saved_missed+=" $tree: $(field "$line" saved_why)"; fi
            if [ "$phase" = scan ]; then scan_peak=$(field "$line" peak_rss_mb); else flat_limit=$limit; fi
            ;;
        scroll-end)
            gui_mb=$(field "$line" gui_mb)
            row "$phase" "$t" "$r" "$w" "$p" - - - - "$gui_mb" "$flat_limit" - -
            if over "$gui_mb" "$flat_limit"; then mem_missed+=" $phase $gui_mb MB"; fi
            ;;
        *)
            row "$phase" "$t" "$r" "$w" "$p" - - - - - - - - ;;
        esac
    done
    for tree in tree flat; do
        phase=scan
        if [ $tree = flat ]; then phase=flat-scan; fi
        if [ -z "${line_of[$phase]:-}" ]; then
            scan_missed+=" $tree: no scan" shown_missed+=" $tree: no scan" saved_missed+=" $tree: no scan"
        fi
    done
    local have_qdirstat=0 q q_time
    if [ -f "$dir/qdirstat-tree" ]; then
        have_qdirstat=1
        for which in tree flat; do
            q=$(cat "$dir/qdirstat-$which")
            q_time=$(field "$q" time_s)
            q_ping[$which]=$(field "$q" longest_ms)
            q_peak[$which]=$(awk -v k="$(field "$q" peak_kb)" 'BEGIN { printf "%.1f", k / 1024 }')
            row "qdirstat $which" - - - "${q_ping[$which]}" - "$q_time" "${bench_s[$which]:--}" \
                "$(awk -v s="$q_time" -v b="${bench_s[$which]:-0}" 'BEGIN { if (b + 0 > 0) printf "%.2f", s / b; else print "-" }')" \
                - - "${q_peak[$which]}" -
        done
        echo "qdirstat: its time runs from its start; start-up alone (an empty directory)" \
            "$(field "$(cat "$dir/qdirstat-startup" 2>/dev/null || true)" time_s) s"
    fi
    for phase in scan flat-scan; do
        line=${line_of[$phase]:-}
        echo "$phase: the engine's process time $(field "$line" engine_s) s; the analysis ended (root shown," \
            "report saving) at $(field "$line" stopped_s) s; categories shown at $(field "$line" time_s) s;" \
            "report saved at $(field "$line" saved_s) s"
    done
    echo "scan s, shown s, bench s: medians of the runs, each scan_bench run followed by one of the window:"
    for tree in tree flat; do
        phase=scan
        if [ $tree = flat ]; then phase=flat-scan; fi
        echo "    $tree: scan_bench${bench_runs[$tree]:- -}; the engine${engine_runs[$phase]:- -};" \
            "shown${shown_runs[$phase]:- -}"
    done
    local pingline
    pingline=$(grep '^x11_ping_probe:' "$dir/ping" || true)
    echo "run ms, wait ms: the parts of the timer's longest stall the GUI thread ran and waited for a CPU" \
        "(machine load); the rest it was blocked (disk, locks); gui_bench --trace-stalls MS shows where"
    echo "ping probe: $(field "$pingline" windows) windows, $(field "$pingline" pings) pings; stalls over 50 ms" \
        "(phase -: between phases, the benchmark's own set-up):"
    grep '^x11_ping_probe stall' "$dir/ping" | sed 's/^x11_ping_probe stall/   /' || echo "    none"

    local failed=0 stall_missed= below=
    # verdict GOAL MISSES: the goal's line, "met" or "MISSED:" with what missed it.
    verdict() {
        if [ -z "$2" ]; then
            echo "$1 met"
        else
            echo "$1 MISSED:$2"
            failed=1
        fi
    }
    if over "$worst_stall" "$GOAL_STALL_MS"; then
        stall_missed=" $worst_phase $worst_stall ms (timer's: ${run_ms[$worst_phase]:-?} ms running,"
        stall_missed+=" ${wait_ms[$worst_phase]:-?} ms waiting for a CPU)"
    fi
    verdict "goal no stall over $GOAL_STALL_MS ms:" "$stall_missed"
    verdict "goal scan (the engine's time) at most $GOAL_SCAN_RATIO x scan_bench:" "$scan_missed"
    verdict "goal results shown at most $GOAL_RESULTS_RATIO x scan_bench:" "$shown_missed"
    verdict "goal window memory at most $GOAL_MEM_MB MB + $GOAL_ROW_BYTES B per row:" "$mem_missed"
    verdict "goal saved report loads to the engine's tree:" "$saved_missed"
    if [ "$have_qdirstat" = 1 ]; then
        below=
        for which in tree flat; do
            phase=scan
            if [ $which = flat ]; then phase=flat-scan; fi
            limit=$(awk -v q="${q_ping[$which]}" -v f="$GOAL_QDIRSTAT_SHARE" 'BEGIN { print q * f }')
            if not_below "${ping[$phase]:--}" "$limit"; then below+=" $which ${ping[$phase]:--} ms >= $limit ms"; fi
        done
        verdict "goal longest ping stall reading the trees below $GOAL_QDIRSTAT_SHARE x QDirStat's:" "$below"
        below=
        limit=$(awk -v q="${q_peak[tree]}" -v f="$GOAL_QDIRSTAT_SHARE" 'BEGIN { print q * f }')
        if not_below "$scan_peak" "$limit"; then below=" $scan_peak MB >= $limit MB"; fi
        verdict "goal peak memory reading the tree below $GOAL_QDIRSTAT_SHARE x QDirStat's:" "$below"
    fi
    return $failed
}

# The self-test: fixed figures that meet every goal, judged as they are and with each goal forced
# to miss; every run must end with the right status, print each goal's line once with the right
# verdict and write nothing to stderr.
self_test() {
    local dir faults=0
    dir=$(mktemp -d)
    # shellcheck disable=SC2064 # the directory is known now
    trap "rm -rf '$dir'" EXIT
    cat >"$dir/gui" <<'FIGURES'
gui_bench phase=idle longest_stall_ms=3.1 rss_mb=60.0 window_mb=20.0 stall_run_ms=1.0 stall_cpu_wait_ms=0.5
gui_bench phase=scan dir=/t threads=8 time_s=0.95 stopped_s=0.90 saved_s=1.40 engine_s=0.85 files=1000000 status="Ready" longest_stall_ms=21.0 rss_mb=150.0 peak_rss_mb=160.0 tree_mb=80.0 gui_mb=10.0 rows=40 categories=20 saved_same=1 stall_run_ms=15.0 stall_cpu_wait_ms=2.0
gui_bench phase=mode-100 time_ms=50.0 categories=20 longest_stall_ms=12.0 stall_run_ms=8.0 stall_cpu_wait_ms=1.0
gui_bench phase=mode-101 time_ms=60.0 categories=12 longest_stall_ms=14.0 stall_run_ms=9.0 stall_cpu_wait_ms=1.0
gui_bench phase=filter-apply active=1 time_ms=80.0 longest_stall_ms=11.0 stall_run_ms=6.0 stall_cpu_wait_ms=1.0
gui_bench phase=flat-scan dir=/f time_s=0.30 stopped_s=0.28 saved_s=0.50 engine_s=0.26 files=200000 longest_stall_ms=30.0 rss_mb=170.0 peak_rss_mb=175.0 tree_mb=20.0 gui_mb=14.0 rows=100000 categories=12 saved_same=1 stall_run_ms=20.0 stall_cpu_wait_ms=3.0
gui_bench phase=select-all rows=100000 time_ms=4.0 longest_stall_ms=6.0 stall_run_ms=4.0 stall_cpu_wait_ms=0.5
gui_bench phase=scroll-end longest_stall_ms=5.0 rss_mb=171.0 gui_mb=15.0 stall_run_ms=3.0 stall_cpu_wait_ms=0.5
gui_bench phase=close time_ms=20.0 longest_stall_ms=9.0 stall_run_ms=6.0 stall_cpu_wait_ms=0.5
FIGURES
    cat >"$dir/ping" <<'FIGURES'
x11_ping_probe: pid=1 windows=3 pings=5000 answered=5000 startup_pings=2 startup_ms=40.0 longest_ms=31.0 longest_at_s=2.000 run_s=20.00
x11_ping_probe phase=idle longest_ms=2.0
x11_ping_probe phase=scan longest_ms=25.0
x11_ping_probe phase=mode-100 longest_ms=13.0
x11_ping_probe phase=mode-101 longest_ms=15.0
x11_ping_probe phase=filter-apply longest_ms=12.0
x11_ping_probe phase=flat-scan longest_ms=31.0
x11_ping_probe phase=select-all longest_ms=7.0
x11_ping_probe phase=scroll-end longest_ms=6.0
x11_ping_probe phase=close longest_ms=10.0
FIGURES
    printf "tree 0.78\nflat 0.25\n" >"$dir/bench"
    printf "time_s=9.45 peak_kb=334848\nx11_ping_probe: pid=2 longest_ms=149.0\n" >"$dir/qdirstat-tree"
    printf "time_s=3.10 peak_kb=150000\nx11_ping_probe: pid=3 longest_ms=228.0\n" >"$dir/qdirstat-flat"
    printf "time_s=0.80 peak_kb=60000\nx11_ping_probe: pid=4 longest_ms=20.0\n" >"$dir/qdirstat-startup"

    # check NAME EXPECTED-STATUS MISSED [VAR=VALUE...]: judges the figures in $dir/case with the
    # variables set; MISSED names the goals that must miss ("|" between them), the rest must be met.
    check() {
        local name=$1 want=$2 status=0 lines goal expect one
        local -a missed
        IFS='|' read -r -a missed <<<"$3"
        shift 3
        env "$@" bash "$0" --judge "$dir/case" >"$dir/out" 2>"$dir/err" || status=$?
        lines=$(grep -c '^goal ' "$dir/out" || true)
        if [ "$status" != "$want" ] || [ -s "$dir/err" ] || [ "$lines" != 7 ]; then
            echo "gui-compare self-test: $name: exit status $status (wanted $want), $lines goal lines (wanted 7)"
            sed 's/^/    stderr: /' "$dir/err"
            faults=$((faults + 1))
            return
        fi
        while read -r goal; do
            expect=met
            for one in "${missed[@]}"; do
                if [[ $goal == "goal $one"* ]]; then expect=MISSED; fi
            done
            if [ $expect = MISSED ] && [[ $goal != *" MISSED: "* ]]; then
                echo "gui-compare self-test: $name: not missed: $goal"
                faults=$((faults + 1))
            elif [ $expect = met ] && [[ $goal != *" met" ]]; then
                echo "gui-compare self-test: $name: missed as well: $goal"
                faults=$((faults + 1))
            fi
        done < <(grep '^goal ' "$dir/out")
    }
    mkdir "$dir/case"
    cp "$dir/gui" "$dir/ping" "$dir/bench" "$dir"/qdirstat-* "$dir/case/"
    check "every goal met" 0 ""
    check "stall forced to miss" 1 "no stall" GOAL_STALL_MS=0
    check "scan forced to miss" 1 "scan" GOAL_SCAN_RATIO=0
    check "results forced to miss" 1 "results shown" GOAL_RESULTS_RATIO=0
    check "memory forced to miss" 1 "window memory" GOAL_MEM_MB=0 GOAL_ROW_BYTES=0
    check "QDirStat share forced to miss" 1 "longest ping stall|peak memory" GOAL_QDIRSTAT_SHARE=0
    sed -i 's/^\(gui_bench phase=flat-scan .*\) saved_same=1/\1 saved_same=0 saved_why=entry-42-differs/' "$dir/case/gui"
    check "saved report differing" 1 "saved report"
    cp "$dir/gui" "$dir/case/gui"
    sed -i '/phase=flat-scan/d' "$dir/case/gui"
    check "flat scan missing" 1 "scan|results shown|saved report|window memory" # its rows set the limit
    # Medians of the alternating runs: one slow run of the window and one fast run of scan_bench
    # sway nothing, two slow runs of the window of three do.
    cp "$dir/gui" "$dir/case/gui"
    printf "tree 0.78\nflat 0.25\ntree 0.30\nflat 0.10\ntree 0.80\nflat 0.26\n" >"$dir/case/bench"
    scan_runs() { # SHOWN...: the full run's scan lines once per figure, the flat one shown then
        local shown
        for shown; do
            grep -E 'phase=(scan|flat-scan) ' "$dir/gui" | sed "/flat-scan/s/ time_s=[0-9.]* / time_s=$shown /"
        done >"$dir/case/scans"
    }
    scan_runs 0.30 0.90 0.31
    check "one slow run of each" 0 ""
    scan_runs 0.90 0.31 0.90
    check "two slow runs of the window" 1 "results shown"
    if [ "$faults" -gt 0 ]; then
        echo "gui-compare self-test: $faults faults"
        return 1
    fi
    echo "gui-compare self-test: every verdict right"
}

case ${1:-} in
--self-test)
    self_test
    exit
    ;;
--judge)
    judge "$2"
    exit
    ;;
esac

repo=$(cd "$(dirname "$0")/.." && pwd)
command -v Xvfb >/dev/null || { echo "gui-compare: Xvfb is missing (package xvfb)" >&2; exit 2; }
. "$repo/scripts/xvfb.sh"
trap stop_xvfb EXIT
start_xvfb 1600x1200x24 || { echo "gui-compare: Xvfb did not start" >&2; exit 2; }
BUILD=${BUILD:-$repo/build}
TREES=${TREES:-/tmp/scan-bench}
FILES=${FILES:-1000000}
FLAT=${FLAT:-200000}
THREADS=${THREADS:-$(nproc)}
RUNS=${RUNS:-5}
QUIET_S=${QUIET_S:-2}
SHARED=${SHARED:-$repo/../shared}
unset QT_QPA_PLATFORM # the xcb platform, on the server above

cmake --build "$BUILD" --target gui_bench scan_bench x11_ping_probe >/dev/null # brought up to date
[ -x "$BUILD/bench/x11_ping_probe" ] || { echo "gui-compare: no x11_ping_probe (libxcb1-dev missing?)" >&2; exit 2; }
tree="$TREES/t$FILES"
flat="$TREES/flat$FLAT"
mkdir -p "$TREES"
[ -d "$tree" ] || python3 "$SHARED/bench/make-tree" "$tree" --files "$FILES" --seed 7 >/dev/null
[ -d "$flat" ] || python3 "$SHARED/bench/make-tree" "$flat" --files "$FLAT" --max-depth 0 --seed 7 >/dev/null
du -s "$tree" "$flat" >/dev/null # warm the cache

work=$(mktemp -d)
trap 'rm -rf "$work"; stop_xvfb' EXIT

echo "load average: $(load), threads $THREADS"

# RUNS rounds, each scan_bench on both trees and then the window: the first time the full
# sequence under the ping probe, then its two scans alone. The load changes over a run of this
# script, so each side's median comes from runs spread over the same stretch.
for ((r = 0; r < RUNS; r++)); do
    for which in tree flat; do
        dir=$tree
        if [ $which = flat ]; then dir=$flat; fi
        line=$("$BUILD/bench/scan_bench" "$dir" --threads "$THREADS")
        echo "$which $(field "$line" seconds)" >>"$work/bench"
    done
    if [ "$r" -gt 0 ]; then
        if ! "$BUILD/bench/gui_bench" "$tree" --flat "$flat" --threads "$THREADS" --scans-only \
            >"$work/gui-$r" 2>"$work/gui.err"; then
            echo "gui-compare: gui_bench --scans-only failed" >&2
            cat "$work/gui.err" >&2
            exit 1
        fi
        grep -E '^gui_bench phase=(scan|flat-scan) ' "$work/gui-$r" >>"$work/scans" || true
        continue
    fi
    "$BUILD/bench/gui_bench" "$tree" --flat "$flat" --threads "$THREADS" --marks "$work/marks" \
        >"$work/gui" 2>"$work/gui.err" &
    gui=$!
    "$BUILD/bench/x11_ping_probe" --pid "$gui" --marks "$work/marks" >"$work/ping" &
    probe=$!
    if ! wait "$gui"; then
        echo "gui-compare: gui_bench failed" >&2
        cat "$work/gui.err" >&2
        wait "$probe" || true
        exit 1
    fi
    wait "$probe"
    grep -E '^gui_bench phase=(scan|flat-scan) ' "$work/gui" >>"$work/scans" || true
done

# qdirstat_read DIR: prints "time_s=... peak_kb=..." and the probe's summary line.
qdirstat_read() {
    python3 - "$BUILD/bench/x11_ping_probe" "$1" "$work/qdirstat-home" "$QUIET_S" <<'PY'
import os, subprocess, sys, time
probe, tree, home, quiet = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
os.makedirs(home, exist_ok=True)
env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
env["HOME"] = home
start = time.monotonic()
q = subprocess.Popen(["qdirstat", tree], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
p = subprocess.Popen([probe, "--pid", str(q.pid)], stdout=subprocess.PIPE, text=True)

def cpu_ticks():
    with open("/proc/%d/stat" % q.pid) as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime

# Busy: at least 30% of a CPU since the last sample (answering the probe's pings takes a few percent).
tick = os.sysconf("SC_CLK_TCK")
last, busy, prev = 0, start, start
while q.poll() is None:
    time.sleep(0.1)
    now = time.monotonic()
    ticks = cpu_ticks()
    if ticks - last >= 0.3 * (now - prev) * tick:
        busy = now
    last, prev = ticks, now
    if now - busy >= quiet or now - start > 1800:
        break
peak = 0
with open("/proc/%d/status" % q.pid) as f:
    for line in f:
        if line.startswith("VmHWM:"):
            peak = int(line.split()[1])
q.terminate()
q.wait()
print("time_s=%.2f peak_kb=%d" % (busy - start, peak))
print(p.communicate()[0].splitlines()[0])
PY
}

if command -v qdirstat >/dev/null; then
    mkdir -p "$work/empty"
    qdirstat_read "$work/empty" >"$work/qdirstat-startup"
    qdirstat_read "$tree" >"$work/qdirstat-tree"
    qdirstat_read "$flat" >"$work/qdirstat-flat"
else
    echo "gui-compare: qdirstat is missing, the comparison is skipped" \
        "(apt-get install -y --no-install-recommends qdirstat)" >&2
fi

status=0
judge "$work" || status=$?
echo "load average: $(load)"
exit $status
