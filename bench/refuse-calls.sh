#!/bin/bash
# Runs every file-operation engine and the scan with one system call at a time refused, through
# ../shared/tools/refuse-calls (manual beside it): each call the engine makes, refused with EPERM,
# ENOSYS and EINVAL by a seccomp filter; RENAME_NOREPLACE and O_TMPFILE alone (the flags); the
# calls that the C library's start-up needs as well, refused with the same errors at their 1st,
# 2nd, 3rd, 10th and 100th use in each thread; and the writing calls failing with ENOSPC and EIO
# at those uses, with copy_file_range allowed and refused; the renames, links, removals and flushes
# failing with EIO, ENOSPC and EPERM at those uses. After each run: no file content of the kept trees lost,
# nothing outside the work area touched, no hang, no crash, and a run that says it succeeded has
# the right result. Slow (minutes an engine): not part of "make test".
#
#   bench/refuse-calls.sh [ENGINE...]
#
# Engines: copy move move-across delete wipe trash trash-each hash zip zip-move gzip gzip-move
# preview compare scan (default: all). Environment: BUILD (build tree with bench/fileops_bench and
# bench/scan_bench, default build), WORK (a new directory for the trees, default a fresh one
# under /tmp), SHARED (the shared folder holding tools/refuse-calls, default ../shared), ERRNOS
# (default EPERM,ENOSYS,EINVAL), LOGS (where each run's output is kept, default WORK/logs), JOBS
# (engines run at once, each on trees of its own, default 1). The rows that are not ok are
# printed per engine, then a table of runs and verdicts per engine and pass; the exit status is 1
# when any row is not ok. As root the trees lie on a tmpfs of their own in a private mount
# namespace (a trash that the home trash cannot take up then lands inside it), and move-across
# moves to a second tmpfs; without root move-across is skipped. MANY=N (default 0) puts N more
# small files into the tree and gives the engines every entry of it as an input of its own
# ("@LIST"), as files selected one by one in a window are; compare and scan take one input alone.
# NTH (default the tool's 1,2,3,10,100) lists the uses at which the Nth-use passes fail a call.
# BASE (comma separated CALL:ERRNO) refuses those calls in every run of every pass, as a fixed
# sandbox profile does, e.g. BASE=fchown:EPERM,fchownat:EPERM; OWNER=UID:GID (as root) gives the
# fixture's trees to that owner and group, so that the engines carry another's ownership.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
SHARED=${SHARED:-$repo/../shared}
ERRNOS=${ERRNOS:-EPERM,ENOSYS,EINVAL}
JOBS=${JOBS:-1}
MANY=${MANY:-0}
BASE=${BASE:-}
OWNER=${OWNER:-}
base=()
for b in ${BASE//,/ }; do base+=(--base "$b"); done
refuse=$SHARED/tools/refuse-calls
fop=$BUILD/bench/fileops_bench
scan=$BUILD/bench/scan_bench
all=(copy move move-across delete wipe trash trash-each hash zip zip-move gzip gzip-move preview compare scan)
engines=("$@")
[ ${#engines[@]} -gt 0 ] || engines=("${all[@]}")
for e in "${engines[@]}"; do
    [[ " ${all[*]} " == *" $e "* ]] || { echo "unknown engine $e" >&2; exit 2; }
done
for t in fileops_bench scan_bench; do
    [ -x "$BUILD/bench/$t" ] || cmake --build "$BUILD" --target "$t" >/dev/null
done

if [ "$(id -u)" = 0 ] && [ -z "${REFUSE_BENCH_NS:-}" ]; then
    exec env REFUSE_BENCH_NS=1 unshare -m --propagation private "$0" "$@"
fi
W=${WORK:-$(mktemp -d /tmp/orv-refuse-XXXXXX)}
LOGS=${LOGS:-$W/logs}
mkdir -p "$LOGS"

# The fixture, made afresh before every run: a small tree with a hard link, a sparse file, a
# name with a newline, a link out of the tree, an empty directory; a reference copy of it; a
# directory outside that no engine may touch (the link points into it).
cat >"$W/make-fixture.sh" <<'EOF2'
set -e
V=$1 many=${3:-0} owner=${4:-}
rm -rf "$V/src" "$V/dst" "$V/ref" "$V/outside" "$V/home" "$V"/.Trash*
[ -z "$2" ] || rm -rf "$2/dst"
mkdir -p "$V/src/sub/deep" "$V/src/empty" "$V/dst" "$V/outside" "$V/home/xdg"
[ -z "$2" ] || mkdir -p "$2/dst"
echo "outside data" >"$V/outside/target.txt"
echo "hello" >"$V/src/plain.txt"
printf 'newline name\n' >"$V/src/new
line.txt"
head -c 300000 /dev/urandom >"$V/src/sub/deep/file.dat"
seq 1 20000 >"$V/src/sub/text.txt"
echo "hard linked" >"$V/src/sub/hard1"
ln "$V/src/sub/hard1" "$V/src/hard2"
printf head >"$V/src/sparse.img"
truncate -s 3M "$V/src/sparse.img"
printf tail >>"$V/src/sparse.img"
ln -s ../outside/target.txt "$V/src/link_out"
i=0
while [ "$i" -lt "$many" ]; do echo "small $i" >"$V/src/m$i"; i=$((i + 1)); done
[ -z "$owner" ] || chown -hR "$owner" "$V/src" "$V/outside"
cp -a "$V/src" "$V/ref"
# With many inputs: every entry of the tree, each an input of its own.
[ "$many" = 0 ] || find "$V/src" -mindepth 1 -maxdepth 1 -print0 >"$V/list"
EOF2

# The check after each run: a run that says it succeeded has the right result.
cat >"$W/check.sh" <<'EOF2'
V=$1 engine=$2 other=$3 out=$4 many=${5:-0}
[ "$REFUSE_EXIT" = 0 ] || { rm -f "$out"; exit 0; }
# With many inputs each entry of src is an input: copies and the trash hold them side by side.
[ "$many" = 0 ] && in=/src || in=
same() { diff -r --no-dereference "$V/ref" "$1" >/dev/null || { echo "not the tree: $1"; exit 1; }; }
# No entry of the kinds the engine takes is left in the source.
gone() { [ ! -e "$V/src" ] || [ -z "$(find "$V/src" ! -type d $1)" ] || { echo "sources left"; exit 1; }; }
case $engine in
copy) same "$V/dst$in" ;;
move) gone; same "$V/dst$in" ;;
move-across) gone; same "$other/dst$in" ;;
delete | wipe | trash-each) gone ;;
trash) gone
    for t in "$V/home/xdg/Trash" "$V"/.Trash-*; do [ ! -d "$t/files$in" ] || { same "$t/files$in"; exit 0; }; done
    echo "not in a trash"; exit 1 ;;
hash | preview | scan) same "$V/src" ;;
compare) same "$V/src"
    a=$V/src/sub/text.txt b=$V/src/sparse.img
    want="changes $(($(cmp -l "$a" "$b" 2>/dev/null | wc -l) + $(stat -c %s "$b") - $(stat -c %s "$a")))"
    [ "$(cut -d' ' -f1,2 "$out")" = "$want" ] || { echo "compare said $(cat "$out"), not $want"; exit 1; } ;;
zip | zip-move) (cd "$V" && unzip -tq dst/out.zip >/dev/null) || { echo "archive broken"; exit 1; }
    [ "$engine" = zip ] || gone ;;
gzip | gzip-move) cmp -s <(gzip -dc "$V/dst$in/sub/deep/file.dat.gz") "$V/ref/sub/deep/file.dat" || { echo "gzip file wrong"; exit 1; }
    [ "$engine" = gzip ] || gone "-type f" ;; # links stay: gzip takes regular files
esac
EOF2

# Runs every pass of one engine on trees of its own under $W/$engine; each pass's report goes
# to $LOGS/$engine.PASS.txt, the rows that are not ok to stdout.
run_engine() {
    local engine=$1 E=$W/$1 V other="" status=0
    mkdir -p "$E/vol" "$E/other"
    V=$E
    if [ -n "${REFUSE_BENCH_NS:-}" ] && mount -t tmpfs tmpfs "$E/vol" && mount -t tmpfs tmpfs "$E/other"; then
        V=$E/vol other=$E/other
    fi
    export HOME=$V/home XDG_DATA_HOME=$V/home/xdg
    # Nothing lost anywhere on the volume (trees, trash); a delete loses its tree by design.
    local keep=(--keep "$V") writes=1 cmd src=$V/src
    [ "$MANY" = 0 ] || src=@$V/list
    case $engine in
    copy | move) cmd=("$fop" "$engine" "$src" "$V/dst") ;;
    move-across)
        if [ -z "$other" ]; then
            echo "== $engine: skipped (needs root for a second file system)"
            return 0
        fi
        cmd=("$fop" move "$src" "$other/dst")
        keep+=(--keep "$other") ;;
    delete | wipe) cmd=("$fop" "$engine" "$src"); keep=(); writes=0 ;;
    trash | trash-each | hash | preview) cmd=("$fop" "$engine" "$src"); writes=0 ;;
    compare) cmd=("$fop" compare "$V/src/sub/text.txt" "$V/src/sparse.img" "$E/compare.out")
        writes=0 ;;
    zip | zip-move) cmd=("$fop" "$engine" "$src" "$V/dst/out.zip") ;;
    gzip | gzip-move) cmd=("$fop" "$engine" "$src" "$V/dst") ;;
    scan) cmd=("$scan" "$V/src" --walk-only); writes=0 ;;
    esac
    local many=$MANY
    [ "$engine" != compare ] && [ "$engine" != scan ] || many=0
    local common=(--setup "sh $W/make-fixture.sh $V '$other' $many '$OWNER'" --check "bash $W/check.sh $V $engine '$other' $E/compare.out $many"
        "${keep[@]}" --outside "$V/outside" --timeout 120 --logs "$LOGS/$engine" "${base[@]}")
    pass() { # NAME TITLE OPTIONS...
        local name=$1 title=$2
        shift 2
        echo "== $engine: $title"
        "$refuse" run "${common[@]}" "$@" -- "${cmd[@]}" >"$LOGS/$engine.$name.txt" 2>&1 || status=1
        awk '/^ +[0-9]+ / { bad = $0 !~ /  ok  / } bad || /^[0-9]+ runs/ { print }' "$LOGS/$engine.$name.txt"
        grep -q '^[0-9]* runs' "$LOGS/$engine.$name.txt" || tail -n 5 "$LOGS/$engine.$name.txt"
    }
    pass each "each call refused with $ERRNOS" --errno "$ERRNOS"
    pass flags "RENAME_NOREPLACE and O_TMPFILE refused" --calls none --flag renameat2:4:0x1 \
        --flag openat:2:0x400000 --errno "$ERRNOS"
    # The calls the C library's start-up needs too, refused only at their Nth use in each
    # thread (the engine's workers meet the 1st).
    pass nth-early "the calls the start-up needs, refused at their Nth use" --mode nth \
        --calls openat,newfstatat,read,pread64,close --errno "$ERRNOS" ${NTH:+--nth "$NTH"}
    # The acts themselves (a rename into place or aside, a link, a removal, a flush) failing at
    # their Nth use: in the middle of the work and of the run's end.
    pass nth-acts "the renames, links, removals and flushes failing at their Nth use" --mode nth \
        --calls renameat2,linkat,unlinkat,fsync,fdatasync --errno EIO,ENOSPC,EPERM ${NTH:+--nth "$NTH"}
    if [ "$writes" = 1 ]; then
        pass nth "a full or failing disk at the Nth write" --mode nth --calls write,pwrite64,copy_file_range,fallocate,ftruncate \
            --errno ENOSPC,EIO ${NTH:+--nth "$NTH"}
        pass nth-rw "a full or failing disk at the Nth write, copy_file_range refused" --mode nth \
            --calls write,pwrite64,fallocate,ftruncate --errno ENOSPC,EIO --base copy_file_range:ENOSYS ${NTH:+--nth "$NTH"}
    fi
    if [ -n "$other" ]; then
        umount "$E/vol" "$E/other"
    fi
    return $status
}

status=0
pids=()
for engine in "${engines[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
    (run_engine "$engine" >"$LOGS/$engine.out" 2>&1; echo $? >"$LOGS/$engine.status") &
done
wait
for engine in "${engines[@]}"; do
    cat "$LOGS/$engine.out"
    [ "$(cat "$LOGS/$engine.status" 2>/dev/null)" = 0 ] || status=1
done

# The table: runs and verdicts of each engine's passes (a row may carry several verdicts).
echo
printf '%-12s %-9s %5s %5s %5s %7s %5s %5s %5s\n' engine pass runs ok LOST TOUCHED HANG CRASH CHECK
for engine in "${engines[@]}"; do
    for f in "$LOGS/$engine".*.txt; do
        [ -e "$f" ] || continue
        p=${f#"$LOGS/$engine."}
        awk -v e="$engine" -v p="${p%.txt}" '
            /^[0-9]+ runs/ { line = $0 }
            END {
                if (line == "") { printf "%-12s %-9s %s\n", e, p, "no summary (stopped?)"; exit }
                split(line, a, ": "); n = split(a[2], v, ", ")
                for (i = 1; i <= n; i++) { split(v[i], kv, " "); c[kv[2]] = kv[1] }
                split(line, r, " ")
                printf "%-12s %-9s %5d %5d %5d %7d %5d %5d %5d\n", e, p, r[1], c["ok"], c["LOST"], c["TOUCHED"], c["HANG"], c["CRASH"], c["CHECK"]
            }' "$f"
    done
done
echo "logs of the runs: $LOGS"
exit $status
