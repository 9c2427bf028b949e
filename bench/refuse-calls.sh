#!/bin/bash
# Runs every file-operation engine and the scan with one system call at a time refused, through
# ../shared/tools/refuse-calls (manual beside it): each call the engine makes, refused with EPERM,
# ENOSYS and EINVAL by a seccomp filter; RENAME_NOREPLACE and O_TMPFILE alone (the flags); and the
# writing calls failing with ENOSPC and EIO at their 1st, 2nd, 3rd, 10th and 100th use. After each
# run: no file content of the kept trees lost, nothing outside the work area touched, no hang, no
# crash, and a run that says it succeeded has the right result. Slow (several minutes an engine):
# not part of "make test".
#
#   bench/refuse-calls.sh [ENGINE...]
#
# Engines: copy move move-across delete wipe trash trash-each hash zip zip-move gzip gzip-move
# preview scan (default: all). Environment: BUILD (build tree with bench/fileops_bench and
# bench/scan_bench, default build), WORK (a new directory for the trees, default a fresh one
# under /tmp), SHARED (the shared folder holding tools/refuse-calls, default ../shared), ERRNOS
# (default EPERM,ENOSYS,EINVAL), LOGS (where each failed run's output is kept, default
# WORK/logs). The summary of each engine is printed; the exit status is 1 when any row is not ok.
# move-across needs root (a tmpfs in a private mount namespace); without it that engine is skipped.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$repo/build}
SHARED=${SHARED:-$repo/../shared}
ERRNOS=${ERRNOS:-EPERM,ENOSYS,EINVAL}
refuse=$SHARED/tools/refuse-calls
fop=$BUILD/bench/fileops_bench
scan=$BUILD/bench/scan_bench
for t in fileops_bench scan_bench; do
    [ -x "$BUILD/bench/$t" ] || cmake --build "$BUILD" --target "$t" >/dev/null
done
engines=("$@")
[ ${#engines[@]} -gt 0 ] || engines=(copy move move-across delete wipe trash trash-each hash zip zip-move gzip gzip-move preview scan)

# Inside a private mount namespace (as root) a tmpfs holds the destination of move-across.
if [ "$(id -u)" = 0 ] && [ -z "${REFUSE_BENCH_NS:-}" ]; then
    exec env REFUSE_BENCH_NS=1 unshare -m --propagation private "$0" "$@"
fi
W=${WORK:-$(mktemp -d /tmp/orv-refuse-XXXXXX)}
LOGS=${LOGS:-$W/logs}
mkdir -p "$W/other" "$LOGS"
other=""
if [ -n "${REFUSE_BENCH_NS:-}" ] && mount -t tmpfs tmpfs "$W/other"; then
    other=$W/other
fi
export HOME=$W/home XDG_DATA_HOME=$W/home/xdg

# The fixture, made afresh before every run: a small tree with a hard link, a sparse file, a
# name with a newline, a link out of the tree, an empty directory; a reference copy of it; a
# directory outside that no engine may touch (the link points into it).
cat >"$W/make-fixture.sh" <<'EOF'
set -e
W=$1
rm -rf "$W/src" "$W/dst" "$W/ref" "$W/outside" "$W/home"
[ -z "$2" ] || rm -rf "$2/dst"
mkdir -p "$W/src/sub/deep" "$W/src/empty" "$W/dst" "$W/outside" "$W/home/xdg"
[ -z "$2" ] || mkdir -p "$2/dst"
echo "outside data" >"$W/outside/target.txt"
echo "hello" >"$W/src/plain.txt"
printf 'newline name\n' >"$W/src/new
line.txt"
head -c 300000 /dev/urandom >"$W/src/sub/deep/file.dat"
seq 1 20000 >"$W/src/sub/text.txt"
echo "hard linked" >"$W/src/sub/hard1"
ln "$W/src/sub/hard1" "$W/src/hard2"
printf head >"$W/src/sparse.img"
truncate -s 3M "$W/src/sparse.img"
printf tail >>"$W/src/sparse.img"
ln -s ../outside/target.txt "$W/src/link_out"
cp -a "$W/src" "$W/ref"
EOF

# The check after each run: a run that says it succeeded has the right result.
cat >"$W/check.sh" <<'EOF'
W=$1 engine=$2 other=$3
[ "$REFUSE_EXIT" = 0 ] || exit 0
same() { diff -r --no-dereference "$W/ref" "$1" >/dev/null || { echo "not the tree: $1"; exit 1; }; }
gone() { [ ! -e "$W/src" ] || [ -z "$(find "$W/src" ! -type d)" ] || { echo "sources left"; exit 1; }; }
case $engine in
copy) same "$W/dst/src" ;;
move) gone; same "$W/dst/src" ;;
move-across) gone; same "$other/dst/src" ;;
delete | wipe) gone ;;
trash) gone; same "$W/home/xdg/Trash/files/src" ;;
trash-each) gone ;;
hash | preview | scan) same "$W/src" ;;
zip | zip-move) (cd "$W" && unzip -tq dst/out.zip >/dev/null) || { echo "archive broken"; exit 1; }
    [ "$engine" = zip ] || gone ;;
gzip | gzip-move) cmp -s <(gzip -dc "$W/dst/src/sub/deep/file.dat.gz") "$W/ref/sub/deep/file.dat" || { echo "gzip file wrong"; exit 1; }
    [ "$engine" = gzip ] || gone ;;
esac
EOF

# The rows of a refuse-calls report that are not ok (with their notes), and its summary line.
rows() {
    awk '/^ +[0-9]+ / { bad = $0 !~ /  ok  / } bad || /^[0-9]+ runs/ { print }'
}

status=0
for engine in "${engines[@]}"; do
    keep=(--keep "$W/src" --keep "$W/dst")
    writes=1
    case $engine in
    copy | move) cmd=("$fop" "$engine" "$W/src" "$W/dst") ;;
    move-across)
        if [ -z "$other" ]; then
            echo "== $engine: skipped (needs root for a second file system)"
            continue
        fi
        cmd=("$fop" move "$W/src" "$other/dst")
        keep=(--keep "$W/src" --keep "$other/dst") ;;
    delete | wipe) cmd=("$fop" "$engine" "$W/src"); keep=(); writes=0 ;;
    trash | trash-each) cmd=("$fop" "$engine" "$W/src"); keep=(--keep "$W/src" --keep "$W/home"); writes=0 ;;
    hash | preview) cmd=("$fop" "$engine" "$W/src"); keep=(--keep "$W/src"); writes=0 ;;
    zip | zip-move) cmd=("$fop" "$engine" "$W/src" "$W/dst/out.zip") ;;
    gzip | gzip-move) cmd=("$fop" "$engine" "$W/src" "$W/dst") ;;
    scan) cmd=("$scan" "$W/src" --walk-only); keep=(--keep "$W/src"); writes=0 ;;
    *) echo "unknown engine $engine" >&2; exit 2 ;;
    esac
    common=(--setup "sh $W/make-fixture.sh $W '$other'" --check "bash $W/check.sh $W $engine '$other'" "${keep[@]}"
        --outside "$W/outside" --timeout 120 --logs "$LOGS/$engine")
    echo "== $engine: each call refused with $ERRNOS"
    "$refuse" run "${common[@]}" --errno "$ERRNOS" -- "${cmd[@]}" 2>&1 | rows || status=1
    echo "== $engine: RENAME_NOREPLACE and O_TMPFILE refused"
    "$refuse" run "${common[@]}" --calls none --flag renameat2:4:0x1 --flag openat:2:0x400000 --errno "$ERRNOS" \
        -- "${cmd[@]}" 2>&1 | rows || status=1
    if [ "$writes" = 1 ]; then
        echo "== $engine: a full or failing disk at the Nth write"
        "$refuse" run "${common[@]}" --mode nth --calls write,pwrite64,copy_file_range --errno ENOSPC,EIO \
            -- "${cmd[@]}" 2>&1 | rows || status=1
    fi
done
[ -z "$other" ] || umount "$other"
echo "logs of the runs: $LOGS"
exit $status
