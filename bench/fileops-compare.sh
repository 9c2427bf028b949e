#!/bin/bash
# Sets the file-operation engines against the system's tools on a generated tree:
# copy vs "cp -a" (same file system), SHA-256 vs "find | xargs -P8 sha256sum", zip with 1 and
# 8 streams vs "zip -r -6", delete vs "rm -rf", and the sparse tree copied vs "cp -a" with the
# disk use of both copies.
#
#   bench/fileops-compare.sh
#
# Environment: BUILD (build tree with bench/fileops_bench, default build), WORK (where the
# trees are made, default /tmp/fileops-bench, on one file system), RUNS (runs per tool, default
# 5), FILES (files of the tree, default 100000), SHARED (the shared folder holding
# bench/make-tree, default ../shared).
# The tree is made once with seed 7, then every file gets seeded contents of at most 1 MiB
# (half of them compressible text, half random bytes) so that bytes, not holes, count. Each
# tool runs RUNS times on a warm cache; the table gives the median wall time and its ratio to
# the system tool.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
WORK=${WORK:-/tmp/fileops-bench}
RUNS=${RUNS:-5}
FILES=${FILES:-100000}
SHARED=${SHARED:-$repo/../shared}
bench=$BUILD/bench/fileops_bench
[ -x "$bench" ] || cmake --build "$BUILD" --target fileops_bench >/dev/null

sparse=$WORK/sparse
tree=$WORK/tree
mkdir -p "$WORK"
if [ ! -d "$sparse" ]; then
    python3 "$SHARED/bench/make-tree" "$sparse" --files "$FILES" --seed 7 >/dev/null
fi
if [ ! -d "$tree" ]; then
    cp -a "$sparse" "$tree.tmp"
    python3 - "$tree.tmp" <<'PY'
import os, random, sys
rnd = random.Random(7)
words = [b"alpha", b"beta", b"gamma", b"delta", b"disk", b"space", b"report", b"file", b"\n"]
paths = []
for root, dirs, files in os.walk(sys.argv[1]):
    dirs.sort()
    for f in sorted(files):
        paths.append(os.path.join(root, f))
for p in paths:
    st = os.lstat(p)
    if not os.path.isfile(p) or os.path.islink(p):
        continue
    size = min(st.st_size, 1 << 20)
    if rnd.random() < 0.5:
        data = b" ".join(rnd.choice(words) for _ in range(size // 5 + 1))[:size]
    else:
        data = rnd.randbytes(size)
    with open(p, "r+b") as out:
        out.truncate(0)
        out.write(data)
PY
    mv "$tree.tmp" "$tree"
fi

# seconds CMD...: wall time of one run; "nan" when the command failed.
seconds() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.3f" % (time.monotonic() - start) if rc == 0 else "nan")
PY
}
median() { printf "%s\n" "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# run NAME PREPARE CMD...: the median of RUNS runs of CMD, PREPARE (a shell function) before each.
declare -A result
run() {
    local name=$1 prepare=$2
    shift 2
    local times=()
    for _ in $(seq "$RUNS"); do
        $prepare
        sync
        times+=("$(seconds "$@")")
    done
    result[$name]=$(median "${times[@]}")
}

out=$WORK/out
clean_out() { rm -rf "$out"; mkdir -p "$out"; }
copy_tree() { rm -rf "$out"; mkdir -p "$out"; cp -a "$tree" "$out/victim"; }
warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }

warm "$tree"
run copy clean_out "$bench" copy "$tree" "$out"
run cp clean_out cp -a "$tree" "$out/"
run hash true "$bench" hash "$tree"
run sha256sum true sh -c "find '$tree' -type f -print0 | xargs -0 -P8 sha256sum >/dev/null"
run zip1 clean_out "$bench" zip "$tree" "$out/a.zip" 1
run zip8 clean_out "$bench" zip "$tree" "$out/a.zip" 8
run zip clean_out sh -c "cd '$WORK' && zip -q -r -6 '$out/a.zip' tree"
run delete copy_tree "$bench" delete "$out/victim"
run rm copy_tree rm -rf "$out/victim"
du -s "$sparse" >/dev/null # metadata only: its holes are not read
run sparse_copy clean_out "$bench" copy "$sparse" "$out"
ours_du=$(du -sk "$out/sparse" | cut -f1)
run sparse_cp clean_out cp -a "$sparse" "$out/"
cp_du=$(du -sk "$out/sparse" | cut -f1)
rm -rf "$out"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
bytes=$(du -sb --apparent-size "$tree" | cut -f1)
printf "tree: %s files, %.2f GiB of contents; %s runs each, median wall time\n" "$FILES" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1073741824 }')" "$RUNS"
printf "%-34s %10s %10s %8s\n" operation "ours s" "tool s" ratio
printf "%-34s %10s %10s %8s\n" "copy vs cp -a" "${result[copy]}" "${result[cp]}" "$(ratio "${result[copy]}" "${result[cp]}")"
printf "%-34s %10s %10s %8s\n" "SHA-256 vs xargs -P8 sha256sum" "${result[hash]}" "${result[sha256sum]}" "$(ratio "${result[hash]}" "${result[sha256sum]}")"
printf "%-34s %10s %10s %8s\n" "zip, 1 stream vs zip -r -6" "${result[zip1]}" "${result[zip]}" "$(ratio "${result[zip1]}" "${result[zip]}")"
printf "%-34s %10s %10s %8s\n" "zip, 8 streams vs zip -r -6" "${result[zip8]}" "${result[zip]}" "$(ratio "${result[zip8]}" "${result[zip]}")"
printf "%-34s %10s %10s %8s\n" "delete vs rm -rf" "${result[delete]}" "${result[rm]}" "$(ratio "${result[delete]}" "${result[rm]}")"
printf "%-34s %10s %10s %8s\n" "sparse tree copy vs cp -a" "${result[sparse_copy]}" "${result[sparse_cp]}" "$(ratio "${result[sparse_copy]}" "${result[sparse_cp]}")"
printf "disk use of the sparse copies: ours %s KiB, cp -a %s KiB\n" "$ours_du" "$cp_du"
