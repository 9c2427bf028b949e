#!/bin/bash
# The scan engine on a tree where a tenth of the files are hard-linked, against another build's.
#
#   bench/scan-links.sh [OTHER_SCAN_BENCH]
#
# Makes (once) a tree of 1,000,000 names: make-tree's 950,000 files (seed 7), and a second name
# in another directory for every 19th of them (50,000 files with two names: 100,000 names, a
# tenth of the tree, belong to hard-linked files). Then runs bench/scan_bench of this build and,
# when given, the scan_bench of another build (one made before a change) RUNS times each, taking
# turns, on a warm cache, and prints the median wall time, the largest peak memory, the tree's
# entries and totals of each, and the ratios of this build to the other.
# Environment: BUILD (default build), TREES (default /tmp/scan-bench), RUNS (default 5), THREADS
# (default nproc), SHARED (the shared folder holding bench/make-tree, default ../shared).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
TREES=${TREES:-/tmp/scan-bench}
RUNS=${RUNS:-5}
THREADS=${THREADS:-$(nproc)}
SHARED=${SHARED:-$repo/../shared}
other=${1:-}
tree="$TREES/links-1000000"
if [ ! -f "$tree.done" ]; then
    rm -rf "$tree"
    mkdir -p "$TREES"
    python3 "$SHARED/bench/make-tree" "$tree" --files 950000 --seed 7 >/dev/null
    python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
files = []
for d, _, names in os.walk(root):
    files += [os.path.join(d, n) for n in names]
files.sort()
dirs = sorted({os.path.dirname(f) for f in files})
index = {d: i for i, d in enumerate(dirs)}
for i, f in enumerate(files[::19][:50000]):
    other = dirs[(index[os.path.dirname(f)] + 7) % len(dirs)]
    os.link(f, os.path.join(other, "link%05d-%s" % (i, os.path.basename(f))))
PY
    touch "$tree.done"
fi
cmake --build "$BUILD" --target scan_bench >/dev/null
du -s "$tree" >/dev/null # warm the cache
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
declare -A secs=() peak=() line=()
binaries=(this)
[ -n "$other" ] && binaries+=(other)
for b in "${binaries[@]}"; do peak[$b]=0; done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), threads $THREADS, runs $RUNS"
for ((r = 0; r < RUNS; r++)); do
    for b in "${binaries[@]}"; do
        exe="$BUILD/bench/scan_bench"
        [ "$b" = other ] && exe=$other
        out=$("$exe" "$tree" --threads "$THREADS" --tree-stats)
        line[$b]=$out
        secs[$b]+="$(field "$out" seconds) "
        kb=$(field "$out" peak_kb)
        [ "$kb" -gt "${peak[$b]}" ] && peak[$b]=$kb
    done
done
printf "%-6s %10s %10s %10s %10s %14s\n" build "median s" "peak MB" entries "tree files" "tree bytes"
for b in "${binaries[@]}"; do
    med=$(tr ' ' '\n' <<<"${secs[$b]}" | sed '/^$/d' | median)
    secs[$b]=$med
    printf "%-6s %10.3f %10.1f %10s %10s %14s\n" "$b" "$med" "$(awk -v k="${peak[$b]}" 'BEGIN { print k / 1024 }')" \
        "$(field "${line[$b]}" entries)" "$(field "${line[$b]}" tree_files)" "$(field "${line[$b]}" tree_space)"
done
if [ -n "$other" ]; then
    awk -v t="${secs[this]}" -v o="${secs[other]}" -v m="${peak[this]}" -v n="${peak[other]}" \
        'BEGIN { printf "this/other: time %.3f, peak memory %.3f\n", t / o, m / n }'
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
