#!/bin/bash
# Sets the file-operation engines against the system's tools, side by side: copy of a tree and of
# one 2 GiB file vs "cp -a" (same file system), SHA-256 vs "find | xargs -P8 sha256sum", zip
# with 1 and 8 streams vs "zip -r -6", permanent delete vs "rm -rf", and the sparse tree copied
# vs "cp -a" with the disk use of both copies.
#
#   bench/fileops-compare.sh
#
# Environment: BUILD (build tree with bench/fileops_bench, default build), WORK (where the
# trees are made, default /tmp/fileops-bench, on one file system), PAIRS (pairs of runs per
# comparison, default 3), FILES (files of the tree, default 100000), SHARED (the shared folder
# holding bench/make-tree, default ../shared), ONLY (the rows to run, by name, default all:
# copy big hash zip1 zip8 delete sparse; for example ONLY="hash big").
# The tree is made once with seed 7, then every file gets seeded contents of at most 1 MiB
# (half of them compressible text, half random bytes) so that bytes, not holes, count. Each
# comparison runs PAIRS pairs on a warm cache, ours and the tool's alternately (which one goes
# first alternates too); the table gives the median wall time of each, the median of the
# pairs' ratios, the load average (1 minute) over the comparison, and the verdict on the goal.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
WORK=${WORK:-/tmp/fileops-bench}
PAIRS=${PAIRS:-${RUNS:-3}}
FILES=${FILES:-100000}
SHARED=${SHARED:-$repo/../shared}
bench=$BUILD/bench/fileops_bench
[ -x "$bench" ] || cmake --build "$BUILD" --target fileops_bench >/dev/null

sparse=$WORK/sparse
tree=$WORK/tree
big=$WORK/big/big.bin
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
if [ ! -f "$big" ]; then
    mkdir -p "$(dirname "$big")"
    python3 - "$big.tmp" <<'PY'
import random, sys
rnd = random.Random(7)
block = rnd.randbytes(1 << 20)
with open(sys.argv[1], "wb") as out:
    for i in range(2048):  # 2 GiB, no holes
        out.write(block[i % 997:] + block[:i % 997])
PY
    mv "$big.tmp" "$big"
fi

ROWS="copy big hash zip1 zip8 delete sparse"
source "$repo/bench/fileops-frame.sh"

out=$WORK/out
clean_out() { rm -rf "$out"; mkdir -p "$out"; }
copy_tree() { rm -rf "$out"; mkdir -p "$out"; cp -a "$tree" "$out/victim"; }
warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }

if wanted copy || wanted hash || wanted zip1 || wanted zip8 || wanted delete; then warm "$tree"; fi
if wanted big; then warm "$(dirname "$big")"; fi
pair copy clean_out "'$bench' copy '$tree' '$out'" "cp -a '$tree' '$out/'"
pair big clean_out "'$bench' copy '$big' '$out'" "cp -a '$big' '$out/'"
pair hash true "'$bench' hash '$tree'" "find '$tree' -type f -print0 | xargs -0 -P8 sha256sum >/dev/null"
pair zip1 clean_out "'$bench' zip '$tree' '$out/a.zip' 1" "cd '$WORK' && zip -q -r -6 '$out/a.zip' tree"
pair zip8 clean_out "'$bench' zip '$tree' '$out/a.zip' 8" "cd '$WORK' && zip -q -r -6 '$out/a.zip' tree"
pair delete copy_tree "'$bench' delete '$out/victim'" "rm -rf '$out/victim'"
if wanted sparse; then
    du -s "$sparse" >/dev/null # metadata only: its holes are not read
    pair sparse clean_out "mkdir -p '$out/ours' && '$bench' copy '$sparse' '$out/ours'" \
        "mkdir -p '$out/cp' && cp -a '$sparse' '$out/cp/'"
    rm -rf "$out"; mkdir -p "$out/ours" "$out/cp"
    "$bench" copy "$sparse" "$out/ours" >/dev/null
    cp -a "$sparse" "$out/cp/"
    ours_du=$(du -sk "$out/ours/sparse" | cut -f1)
    cp_du=$(du -sk "$out/cp/sparse" | cut -f1)
fi
rm -rf "$out"

bytes=$(du -sb --apparent-size "$tree" | cut -f1)
printf "tree: %s files, %.2f GiB of contents; big file 2 GiB; %s pairs each, median wall times, median ratio\n" "$FILES" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1073741824 }')" "$PAIRS"
header
row copy "copy tree vs cp -a" 1.1
row big "copy 2 GiB file vs cp -a" 1.1
row hash "SHA-256 vs xargs -P8 sha256sum" 0.34
row zip1 "zip, 1 stream vs zip -r -6" -
row zip8 "zip, 8 streams vs zip -r -6" 0.49
row delete "delete vs rm -rf" 1.0
row sparse "sparse tree copy vs cp -a" -
if wanted sparse; then
    printf "disk use of the sparse copies: ours %s KiB, cp -a %s KiB\n" "$ours_du" "$cp_du"
fi
