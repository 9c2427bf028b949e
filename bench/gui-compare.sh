#!/bin/bash
# Sets the main window against QDirStat on generated trees, on a private Xvfb server.
#
#   bench/gui-compare.sh
#
# Environment: BUILD (build tree, default build), TREES (where the trees are made, default
# /tmp/scan-bench), FILES (files of the tree, default 1000000), FLAT (files of the flat directory,
# default 200000), THREADS (scan threads, default nproc), RUNS (scan_bench runs, the median is
# taken, default 3), QUIET_S (seconds of low CPU use that end QDirStat's reading, default 2),
# SHARED (the shared folder holding bench/make-tree, default ../shared).
# Trees are made once with seed 7 (the flat one with --max-depth 0) and kept for later runs.
#
# gui_bench drives the real window over the tree and the flat directory (scan to the end, category
# modes, filter, sorting modes, scroll to the end, removal, close) while x11_ping_probe pings its
# windows. Per phase the table gives the longest stall of the window's 1 ms probe timer and of
# the ping probe, and for the scans the scan's own time (the engine's) against scan_bench with
# the same threads beside the time to the end (report saved, root and categories shown), the memory the window adds to the tree (resident
# memory less the idle window's and the tree's arena bytes) against its limit of 16 MB plus 64
# bytes per shown row (both views' rows), and the peak resident memory.
# QDirStat (`apt-get install -y --no-install-recommends qdirstat`; skipped when missing) reads the
# same tree, then the flat directory, under the same probe. It has no batch mode and its window shows nothing when it is
# done, so the end of its reading is the last 0.1 s in which it used at least 30% of a CPU
# (/proc/PID/stat), once it has stayed below that for QUIET_S; its time runs from its start, and
# the start-up alone is measured on an empty directory. Its peak memory is VmHWM just before it is ended.
# Goals: no stall over 50 ms; scan at most 1.5 of scan_bench; the window's memory within its limit;
# the longest ping stall of each scan below QDirStat's on the same directory, and the peak memory
# after the tree's scan below QDirStat's on the tree. The exit status is 1 when a goal is missed.
set -euo pipefail
if [ -z "${GUI_COMPARE_ON_XVFB:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "gui-compare: xvfb-run is missing (package xvfb)" >&2; exit 2; }
    GUI_COMPARE_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
TREES=${TREES:-/tmp/scan-bench}
FILES=${FILES:-1000000}
FLAT=${FLAT:-200000}
THREADS=${THREADS:-$(nproc)}
RUNS=${RUNS:-3}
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
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
field() { awk -v k="$2=" '{ for (i = 1; i <= NF; i++) if (index($i, k) == 1) { print substr($i, length(k) + 1); exit } }' <<<"$1"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "load average: $(load), threads $THREADS"

# scan_bench: the median time of RUNS scans.
declare -A bench_s=()
for dir in "$tree" "$flat"; do
    times=()
    for ((r = 0; r < RUNS; r++)); do
        line=$("$BUILD/bench/scan_bench" "$dir" --threads "$THREADS")
        times+=("$(field "$line" seconds)")
    done
    bench_s[$dir]=$(printf "%s\n" "${times[@]}" | median)
done

# The window under the probe.
"$BUILD/bench/gui_bench" "$tree" --flat "$flat" --threads "$THREADS" --marks "$work/marks" >"$work/gui" 2>"$work/gui.err" &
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

have_qdirstat=0
if command -v qdirstat >/dev/null; then
    have_qdirstat=1
    mkdir -p "$work/empty"
    qdirstat_read "$work/empty" >"$work/qdirstat-startup"
    qdirstat_read "$tree" >"$work/qdirstat-tree"
    qdirstat_read "$flat" >"$work/qdirstat-flat"
else
    echo "gui-compare: qdirstat is missing, the comparison is skipped" \
        "(apt-get install -y --no-install-recommends qdirstat)" >&2
fi

# Per phase: the timer probe's longest stall (and the part of it the GUI thread waited for a CPU)
# and the ping probe's.
declare -A timer=() run_ms=() wait_ms=() ping=() line_of=()
order=()
while read -r line; do
    phase=$(field "$line" phase)
    timer[$phase]=$(field "$line" longest_stall_ms)
    run_ms[$phase]=$(field "$line" stall_run_ms)
    wait_ms[$phase]=$(field "$line" stall_cpu_wait_ms)
    line_of[$phase]=$line
    order+=("$phase")
done < <(grep '^gui_bench phase=' "$work/gui")
while read -r line; do
    ping[$(field "$line" phase)]=$(field "$line" longest_ms)
done < <(grep '^x11_ping_probe phase=' "$work/ping")

max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'; }
gt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }'; }
row() { # phase timer run wait ping scan end bench ratio gui limit peak rows
    printf "%-15s %8s %6s %7s %8s %7s %7s %7s %6s %7s %8s %7s %7s\n" "$@"
}
row phase "timer ms" "run ms" "wait ms" "ping ms" "scan s" "end s" "bench s" ratio "gui MB" "limit MB" "peak MB" rows
worst_stall=0 worst_phase=
scan_missed= mem_missed=
modes=0 modes_timer=0 modes_run=0 modes_wait=0 modes_ping=0
for phase in "${order[@]}"; do
    t=${timer[$phase]:-nan} r=${run_ms[$phase]:--} w=${wait_ms[$phase]:--} p=${ping[$phase]:-nan}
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
        gt "$t" "$modes_timer" && modes_run=$r modes_wait=$w
        modes_timer=$(max "$modes_timer" "$t") modes_ping=$(max "$modes_ping" "$p")
        ;;
    scan | flat-scan)
        dir=$tree
        [ "$phase" = flat-scan ] && dir=$flat
        secs=$(field "$line" engine_s) rows=$(($(field "$line" rows) + $(field "$line" categories)))
        gui_mb=$(field "$line" gui_mb)
        read -r ratio limit < <(awk -v s="$secs" -v b="${bench_s[$dir]}" -v r="$rows" \
            'BEGIN { printf "%.2f %.1f\n", s / b, 16 + 64 * r / 1048576 }')
        row "$phase" "$t" "$r" "$w" "$p" "$secs" "$(field "$line" time_s)" "${bench_s[$dir]}" "$ratio" "$gui_mb" "$limit" \
            "$(field "$line" peak_rss_mb)" "$rows"
        gt "$ratio" 1.5 && scan_missed+=" $phase $ratio"
        gt "$gui_mb" "$limit" && mem_missed+=" $phase $gui_mb MB"
        [ "$phase" = scan ] && scan_peak=$(field "$line" peak_rss_mb)
        [ "$phase" = flat-scan ] && flat_limit=$limit
        ;;
    scroll-end)
        gui_mb=$(field "$line" gui_mb)
        row "$phase" "$t" "$r" "$w" "$p" - - - - "$gui_mb" "$flat_limit" - -
        gt "$gui_mb" "$flat_limit" && mem_missed+=" $phase $gui_mb MB"
        ;;
    *)
        row "$phase" "$t" "$r" "$w" "$p" - - - - - - - - ;;
    esac
done
if [ "$have_qdirstat" = 1 ]; then
    for which in tree flat; do
        q=$(cat "$work/qdirstat-$which")
        dir=$tree
        [ $which = flat ] && dir=$flat
        q_time=$(field "$q" time_s)
        declare "q_ping_$which=$(field "$q" longest_ms)"
        declare "q_peak_$which=$(awk -v k="$(field "$q" peak_kb)" 'BEGIN { printf "%.1f", k / 1024 }')"
        q_ping=q_ping_$which q_peak=q_peak_$which
        row "qdirstat $which" - - - "${!q_ping}" "$q_time" - "${bench_s[$dir]}" \
            "$(awk -v s="$q_time" -v b="${bench_s[$dir]}" 'BEGIN { printf "%.2f", s / b }')" - - "${!q_peak}" -
    done
    echo "qdirstat: its time runs from its start; start-up alone (an empty directory) $(field \
        "$(cat "$work/qdirstat-startup")" time_s) s"
fi
for phase in scan flat-scan; do
    line=${line_of[$phase]}
    echo "$phase: the engine's process time $(field "$line" engine_s) s; the analysis ended (report saved," \
        "root shown) at $(field "$line" stopped_s) s; categories shown at $(field "$line" time_s) s"
done
pingline=$(grep '^x11_ping_probe:' "$work/ping")
echo "run ms, wait ms: the parts of the timer's longest stall the GUI thread ran and waited for a CPU" \
    "(machine load); the rest it was blocked (disk, locks); gui_bench --trace-stalls MS shows where"
echo "ping probe: $(field "$pingline" windows) windows, $(field "$pingline" pings) pings; stalls over 50 ms" \
    "(phase -: between phases, the benchmark's own set-up such as selecting 10,000 rows):"
grep '^x11_ping_probe stall' "$work/ping" | sed 's/^x11_ping_probe stall/   /' || echo "    none"

verdict() { [ -z "$2" ] && echo "$1 met" || echo "$1 MISSED:$2"; }
failed=0
check() { echo "$1"; case $1 in *MISSED*) failed=1 ;; esac; }
stall_missed=
gt "$worst_stall" 50 && stall_missed=" $worst_phase $worst_stall ms (timer's: ${run_ms[$worst_phase]:-?} ms running," \
    "${wait_ms[$worst_phase]:-?} ms waiting for a CPU)"
check "$(verdict "goal no stall over 50 ms:" "$stall_missed")"
check "$(verdict "goal scan (the engine's time) at most 1.5 x scan_bench:" "$scan_missed")"
check "$(verdict "goal window memory at most 16 MB + 64 B per row:" "$mem_missed")"
if [ "$have_qdirstat" = 1 ]; then
    below=
    gt "${ping[scan]:-nan}" "$q_ping_tree" || [ "${ping[scan]:-nan}" = "$q_ping_tree" ] &&
        below+=" tree ${ping[scan]:-nan} ms >= $q_ping_tree ms"
    gt "${ping[flat-scan]:-nan}" "$q_ping_flat" || [ "${ping[flat-scan]:-nan}" = "$q_ping_flat" ] &&
        below+=" flat ${ping[flat-scan]:-nan} ms >= $q_ping_flat ms"
    check "$(verdict "goal longest ping stall reading the trees below QDirStat's:" "$below")"
    below=
    gt "$scan_peak" "$q_peak_tree" && below=" $scan_peak MB > $q_peak_tree MB"
    check "$(verdict "goal peak memory reading the tree below QDirStat's:" "$below")"
fi
echo "load average: $(load)"
exit $failed
