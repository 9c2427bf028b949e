#!/bin/bash
# Compares the scan engine with other disk-usage tools on generated trees.
#
#   bench/scan-compare.sh [SHAPE...]     SHAPE = FILES[:MAX_DEPTH]
#                                        default: 1000000 300000:2 300000:12
#
# Environment: BUILD (build tree with bench/scan_bench, default build), TREES (where the trees
# are made, default /tmp/scan-bench), RUNS (runs per tool, default 5), THREADS (scan threads,
# default nproc), TOOLS (default "scan gdu du ncdu"), SHARED (the shared folder holding
# bench/make-tree, default ../shared).
# Trees are made once with seed 7 (make-tree's default depth 10 unless the shape names one) and
# kept for later runs. Each tool runs RUNS times on a warm cache, the tools taking turns run by
# run so that a busy machine weighs on all of them alike; the table gives the median wall time,
# the median system and user CPU time (steadier than the wall time on a busy machine), the
# largest peak memory, time and memory as a ratio to gdu (shown, no goal: gdu's speed varies
# with the machine), the wall time over the floor and the CPU time (user plus system) over
# du's. The floor is the median system time of `du -s` divided by the scan threads: the
# kernel's work spread over the threads. Below each tree: the scan's tree bytes per entry, and
# its totals set against an independent count (find, hard links counted once). Then the goals:
# wall time at most 1.2 of the floor, CPU time at most 1.1 of du's, peak memory at most 0.10 of
# gdu's on a tree of 1,000,000 files or more, 0.15 on the others, at most 80 bytes per entry
# besides the names. The goals are judged on a quiet machine; the load average is printed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
TREES=${TREES:-/tmp/scan-bench}
RUNS=${RUNS:-5}
THREADS=${THREADS:-$(nproc)}
TOOLS=${TOOLS:-scan gdu du ncdu}
SHARED=${SHARED:-$repo/../shared}
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(1000000 300000:2 300000:12)
read -r -a tools <<<"$TOOLS"
case " $TOOLS " in *" gdu "*) ;; *) echo "scan-compare: TOOLS must hold gdu (the ratios refer to it)" >&2; exit 2 ;; esac
case " $TOOLS " in *" du "*) ;; *) tools+=(du) ;; esac # the floor needs du

missing=()
for tool in "${tools[@]}"; do
    [ "$tool" = scan ] || command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
        { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
fi
cmake --build "$BUILD" --target scan_bench >/dev/null # brought up to date

# measure CMD...: prints "wall_s peak_kb sys_s user_s" of one run.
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
    print("nan 0 nan nan"); sys.exit(0)
print("%.4f %d %.4f %.4f" % (wall, ru.ru_maxrss, ru.ru_stime, ru.ru_utime))
PY
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), threads $THREADS, runs $RUNS"
printf "%-12s %-6s %9s %9s %9s %9s %9s %9s %9s %9s\n" tree tool "median s" "sys s" "user s" "peak MB" "time/gdu" "mem/gdu" "time/floor" "cpu/du"
failed=0
for shape in "${shapes[@]}"; do
    n=${shape%%:*}
    depth=
    [ "$shape" != "$n" ] && depth=${shape#*:}
    tree="$TREES/t$n${depth:+-d$depth}"
    if [ ! -d "$tree" ]; then
        mkdir -p "$TREES"
        python3 "$SHARED/bench/make-tree" "$tree" --files "$n" --seed 7 ${depth:+--max-depth "$depth"} >/dev/null
    fi
    du -s "$tree" >/dev/null # warm the cache
    declare -A med=() mem=() sys=() usr=() times=() systimes=() usertimes=()
    for tool in "${tools[@]}"; do mem[$tool]=0; done
    # The tools take turns, run by run: a change of the machine's load meets every tool.
    for ((r = 0; r < RUNS; r++)); do
        for tool in "${tools[@]}"; do
            case $tool in
                scan) cmd=("$BUILD/bench/scan_bench" "$tree" --threads "$THREADS") ;;
                gdu) cmd=(gdu -n -p -c "$tree") ;;
                du) cmd=(du -s "$tree") ;;
                ncdu) cmd=(ncdu -o /dev/null "$tree") ;;
                *) echo "scan-compare: unknown tool $tool" >&2; exit 2 ;;
            esac
            read -r t kb s u < <(measure "${cmd[@]}")
            times[$tool]+="$t "
            systimes[$tool]+="$s "
            usertimes[$tool]+="$u "
            [ "$kb" -gt "${mem[$tool]}" ] && mem[$tool]=$kb
        done
    done
    for tool in "${tools[@]}"; do
        med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | sed '/^$/d' | median)
        sys[$tool]=$(tr ' ' '\n' <<<"${systimes[$tool]}" | sed '/^$/d' | median)
        usr[$tool]=$(tr ' ' '\n' <<<"${usertimes[$tool]}" | sed '/^$/d' | median)
    done
    floor=$(awk -v s="${sys[du]}" -v t="$THREADS" 'BEGIN { printf "%.4f", s / t }')
    label="${n}${depth:+ d$depth}"
    for tool in "${tools[@]}"; do
        awk -v label="$label" -v tool="$tool" -v t="${med[$tool]}" -v s="${sys[$tool]}" -v u="${usr[$tool]}" -v m="${mem[$tool]}" \
            -v gt="${med[gdu]}" -v gm="${mem[gdu]}" -v f="$floor" -v dc="$(awk -v a="${sys[du]}" -v b="${usr[du]}" 'BEGIN { print a + b }')" \
            'BEGIN { printf "%-12s %-6s %9.3f %9.3f %9.3f %9.1f %9.2f %9.2f %9.2f %9.2f\n", label, tool, t, s, u, m / 1024, t / gt, m / gm, t / f, (s + u) / dc }'
    done
    printf "%-12s %-6s %9.3f  (du system time / %s threads)\n" "$label" floor "$floor" "$THREADS"

    # One more scan for the tree's bytes per entry and its totals, against find.
    line=$("$BUILD/bench/scan_bench" "$tree" --threads "$THREADS" --tree-stats 2>/dev/null) ||
        line=$("$BUILD/bench/scan_bench" "$tree" --threads "$THREADS") # a build without --tree-stats
    read -r ffiles fbytes < <(find "$tree" -mindepth 1 ! -type d -printf '%D:%i %s\n' | sort -u -k1,1 |
        awk '{ n++; b += $2 } END { printf "%d %.0f\n", n, b }')
    fdirs=$(find "$tree" -type d | wc -l)
    sfiles=$(field "$line" tree_files) sbytes=$(field "$line" tree_space) sdirs=$(field "$line" dirs)
    printf "%-12s %-6s %s bytes per entry (%s without names; %s entries, tree %s KB)\n" "$label" tree \
        "$(field "$line" bytes_per_entry)" "$(field "$line" bytes_per_entry_without_names)" \
        "$(field "$line" entries)" "$(field "$line" tree_kb)"
    if [ "$sfiles" = "$ffiles" ] && [ "$sbytes" = "$fbytes" ] && [ "$sdirs" = "$fdirs" ]; then
        printf "%-12s %-6s equal to find: %s files, %s directories, %s bytes\n" "$label" totals "$ffiles" "$fdirs" "$fbytes"
    else
        printf "%-12s %-6s DIFFER: scan %s files, %s directories, %s bytes; find %s, %s, %s\n" "$label" totals \
            "$sfiles" "$sdirs" "$sbytes" "$ffiles" "$fdirs" "$fbytes"
        failed=1
    fi
    memgoal=0.15
    [ "$n" -ge 1000000 ] && memgoal=0.10
    verdict=$(awk -v t="${med[scan]}" -v m="${mem[scan]}" -v gm="${mem[gdu]}" -v f="$floor" \
        -v c="$(awk -v a="${sys[scan]}" -v b="${usr[scan]}" 'BEGIN { print a + b }')" \
        -v dc="$(awk -v a="${sys[du]}" -v b="${usr[du]}" 'BEGIN { print a + b }')" \
        -v mg="$memgoal" -v bpe="$(field "$line" bytes_per_entry_without_names)" 'BEGIN {
            out = ""
            if (t > 1.2 * f) out = out " time/floor>1.2"
            if (c > 1.1 * dc) out = out " cpu/du>1.1"
            if (m > mg * gm) out = out " mem/gdu>" mg
            if (bpe == "" || bpe > 80) out = out " bytes/entry>80"
            print out == "" ? "met" : "MISSED:" out }')
    printf "%-12s %-6s %s\n" "$label" goals "$verdict"
    [ "$verdict" = met ] || failed=1
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $failed
