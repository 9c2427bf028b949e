#!/bin/bash
# Sets the file-operation engines against the system's tools on many small files, each selected
# on its own (an input of its own, as files selected one by one in a window are), at a
# desktop's open-file limit: delete, move and copy vs "xargs rm -f", "xargs mv -t" and
# "xargs cp -t" on the same list; SHA-256 and zip with several streams vs "xargs sha256sum" and
# "zip -@"; trash vs "xargs mv -t" into one folder; and files of one name (Thumbs.db in every
# folder) to the trash, and moved into one folder with numbered names, vs as many files of
# different names.
#
#   bench/fileops-many.sh
#
# Environment: BUILD (build tree with bench/fileops_bench, default build), WORK (where the
# files are made, default /tmp/fileops-many, on one file system; the trash is WORK's own
# XDG_DATA_HOME/Trash), FILES (files, default 100000, a thousand a folder), SAME (files of one
# name, default 6000, one a folder), NOFILE (the soft open-file limit, default 1024), STREAMS
# (streams of hash and zip, default 8), PAIRS (pairs of runs per comparison, default 3), ONLY
# (the rows to run, by name, default all: delete move copy hash zip trash same numbered), SEEN
# (1, the default: each file goes with what an analysis saw of it, its size and modification
# time, as a window hands it over, and the engines look at it at each act; 0: nothing, as other
# callers hand it over).
# The files are made once per size with seed 7 (sizes up to 4 KiB, half text, half random
# bytes); a destructive run works on a fresh copy. Each comparison runs PAIRS pairs on a warm
# cache, ours and the tool's alternately (which one goes first alternates too); the table gives
# the median wall time of each, the median of the pairs' ratios, the load average (1 minute)
# over the comparison and the verdict on the goal. A run that fails shows "nan".
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
WORK=${WORK:-/tmp/fileops-many}
FILES=${FILES:-100000}
SAME=${SAME:-6000}
NOFILE=${NOFILE:-1024}
STREAMS=${STREAMS:-8}
PAIRS=${PAIRS:-${RUNS:-3}}
bench=$BUILD/bench/fileops_bench
[ -x "$bench" ] || cmake --build "$BUILD" --target fileops_bench >/dev/null
ROWS="delete move copy hash zip trash same numbered"
source "$repo/bench/fileops-frame.sh"

base=$WORK/$FILES-$SAME
mkdir -p "$base"
if [ ! -f "$base/made" ]; then
    rm -rf "${base:?}"/*
    python3 - "$base" "$FILES" "$SAME" <<'PY'
import os, random, sys
base, files, same = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
words = [b"alpha", b"beta", b"gamma", b"delta", b"disk", b"space", b"report", b"file", b"\n"]
def tree(name, count, per_dir, file_name):
    paths = []
    for i in range(count):
        d = os.path.join(base, name, "d%05d" % (i // per_dir))
        if i % per_dir == 0:
            os.makedirs(d)
        p = os.path.join(d, file_name(i))
        size = rnd.randrange(4097)
        if rnd.random() < 0.5:
            data = b" ".join(rnd.choice(words) for _ in range(size // 5 + 1))[:size]
        else:
            data = rnd.randbytes(size)
        with open(p, "wb") as out:
            out.write(data)
        paths.append(p)
    return paths
def lists(name, paths, victim):
    with open(os.path.join(base, name + ".list"), "wb") as out:
        out.write(b"".join(os.fsencode(p) + b"\0" for p in paths))
    with open(os.path.join(base, victim + ".list"), "wb") as out:
        prefix = os.path.join(base, name)
        out.write(b"".join(os.fsencode(os.path.join(base, victim) + p[len(prefix):]) + b"\0" for p in paths))
src = tree("src", files, 1000, lambda i: "f%06d.dat" % i)
lists("src", src, "victim")
with open(os.path.join(base, "src.lines"), "wb") as out:
    out.write(b"".join(os.fsencode(p) + b"\n" for p in src))
lists("same-src", tree("same-src", same, 1, lambda i: "Thumbs.db"), "same")
lists("diff-src", tree("diff-src", same, 1, lambda i: "f%06d.db" % i), "diff")
PY
    touch "$base/made"
fi
# What an analysis saw of the files of each list, in its order: a copy made with cp -a keeps the
# sizes and times of its source.
if [ ! -f "$base/facts-made" ]; then
    python3 - "$base" <<'PY'
import os, sys
base = sys.argv[1]
def facts(source, names):
    paths = open(os.path.join(base, source + ".list"), "rb").read().split(b"\0")[:-1]
    lines = []
    for p in paths:
        st = os.lstat(p)
        lines.append("%d %d\n" % (st.st_size, st.st_mtime_ns))
    for name in names:
        with open(os.path.join(base, name + ".list.facts"), "w") as out:
            out.writelines(lines)
facts("src", ["src", "victim"])
facts("same-src", ["same-src", "same"])
facts("diff-src", ["diff-src", "diff"])
PY
    touch "$base/facts-made"
fi
for l in src victim same diff; do
    if [ "${SEEN:-1}" = 1 ]; then cp "$base/$l.list.facts" "$base/$l.list.seen"; else rm -f "$base/$l.list.seen"; fi
done
ulimit -Sn "$NOFILE"
export XDG_DATA_HOME=$base/xdg-data

out=$base/out
clean_out() { rm -rf "$out"; mkdir -p "$out"; }
fresh_victim() { clean_out; rm -rf "$base/victim" "$XDG_DATA_HOME"; cp -a "$base/src" "$base/victim"; }
fresh_same() {
    rm -rf "$base/same" "$base/diff" "$XDG_DATA_HOME"
    cp -a "$base/same-src" "$base/same"
    cp -a "$base/diff-src" "$base/diff"
}
fresh_same_out() { clean_out; fresh_same; }
if wanted copy || wanted hash || wanted zip; then find "$base/src" -type f -print0 | xargs -0 cat >/dev/null; fi

l=$base
pair delete fresh_victim "'$bench' delete @'$l/victim.list'" "xargs -0 rm -f < '$l/victim.list'"
pair move fresh_victim "'$bench' move @'$l/victim.list' '$out'" "xargs -0 mv -t '$out' < '$l/victim.list'"
pair copy clean_out "'$bench' copy @'$l/src.list' '$out'" "xargs -0 cp -t '$out' < '$l/src.list'"
pair hash true "'$bench' hash @'$l/src.list' $STREAMS" "xargs -0 sha256sum < '$l/src.list' >/dev/null"
pair zip clean_out "'$bench' zip @'$l/src.list' '$out/a.zip' $STREAMS" "zip -q -@ '$out/a.zip' < '$l/src.lines'"
pair trash fresh_victim "'$bench' trash @'$l/victim.list'" "xargs -0 mv -t '$out' < '$l/victim.list'"
pair same fresh_same "'$bench' trash @'$l/same.list'" "'$bench' trash @'$l/diff.list'"
pair numbered fresh_same_out "'$bench' move-numbered @'$l/same.list' '$out'" "'$bench' move-numbered @'$l/diff.list' '$out'"
rm -rf "$out" "$base/victim" "$base/same" "$base/diff" "$XDG_DATA_HOME"

printf "%s files selected one by one (%s of one name), %s, ulimit -n %s, %s pairs each, median wall times, median ratio\n" \
    "$FILES" "$SAME" "$([ "${SEEN:-1}" = 1 ] && echo "each with what the analysis saw" || echo "nothing of the analysis")" \
    "$(ulimit -Sn)" "$PAIRS"
header
row delete "delete vs xargs rm -f" 1.5
row move "move vs xargs mv -t" 1.5
row copy "copy vs xargs cp -t" 1.5
row hash "SHA-256, $STREAMS streams vs xargs sha256sum" 1.0
row zip "zip, $STREAMS streams vs zip -@" 1.0
row trash "trash vs xargs mv -t into one folder" 2.0
row same "trash, $SAME of one name vs of $SAME names" 1.5
row numbered "move, numbered names, $SAME of one name vs of $SAME names" 1.5
