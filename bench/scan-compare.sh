#!/bin/bash
# Compares the scan engine with other disk-usage tools on generated trees.
#
#   bench/scan-compare.sh [FILES...]     default: 100000 1000000 3000000
#
# Environment: BUILD (build tree with bench/scan_bench, default build), TREES (where the trees
# are made, default /tmp/scan-bench), RUNS (runs per tool, default 5), THREADS (scan threads,
# default nproc), SHARED (the shared folder holding bench/make-tree, default ../shared).
# Trees are made once with seed 7 and kept for later runs. Each tool runs RUNS times on a warm
# cache; the table gives the median wall time, the largest peak memory and both as a ratio
# to gdu.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
TREES=${TREES:-/tmp/scan-bench}
RUNS=${RUNS:-5}
THREADS=${THREADS:-$(nproc)}
SHARED=${SHARED:-$repo/../shared}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 3000000)

missing=()
command -v gdu >/dev/null || missing+=(gdu)
command -v ncdu >/dev/null || missing+=(ncdu)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
        { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
fi
if [ ! -x "$BUILD/bench/scan_bench" ]; then
    cmake --build "$BUILD" --target scan_bench >/dev/null
fi

# measure CMD...: prints "seconds peak_kb" of one run (wall time, peak resident memory).
measure() {
    python3 - "$@" <<'PY'
import os, sys, time
start = time.monotonic()
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1); os.dup2(fd, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, ru = os.wait4(pid, 0)
wall = time.monotonic() - start
if os.waitstatus_to_exitcode(status) != 0:
    print("nan 0"); sys.exit(0)
print("%.4f %d" % (wall, ru.ru_maxrss))
PY
}

printf "%-9s %-8s %10s %10s %10s %10s\n" files tool "median s" "peak MB" "time/gdu" "mem/gdu"
for n in "${sizes[@]}"; do
    tree="$TREES/t$n"
    if [ ! -d "$tree" ]; then
        mkdir -p "$TREES"
        python3 "$SHARED/bench/make-tree" "$tree" --files "$n" --seed 7 >/dev/null
    fi
    du -s "$tree" >/dev/null # warm the cache
    declare -A med=() mem=()
    for tool in scan gdu du ncdu; do
        case $tool in
            scan) cmd=("$BUILD/bench/scan_bench" "$tree" --threads "$THREADS") ;;
            gdu) cmd=(gdu -n -p -c "$tree") ;;
            du) cmd=(du -s "$tree") ;;
            ncdu) cmd=(ncdu -o /dev/null "$tree") ;;
        esac
        times=()
        peak=0
        for ((r = 0; r < RUNS; r++)); do
            read -r t kb < <(measure "${cmd[@]}")
            times+=("$t")
            [ "$kb" -gt "$peak" ] && peak=$kb
        done
        med[$tool]=$(printf "%s\n" "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
        mem[$tool]=$peak
    done
    for tool in scan gdu du ncdu; do
        awk -v n="$n" -v tool="$tool" -v t="${med[$tool]}" -v m="${mem[$tool]}" -v gt="${med[gdu]}" -v gm="${mem[gdu]}" \
            'BEGIN { printf "%-9s %-8s %10.3f %10.1f %10.2f %10.2f\n", n, tool, t, m / 1024, t / gt, m / gm }'
    done
    printf "%-9s %-8s %10s %10s %10s\n" "$n" "scan" "per file:" "$(awk -v t="${med[scan]}" -v n="$n" 'BEGIN { printf "%.1f us", t * 1e6 / n }')" ""
done
