#!/bin/bash
# Runs every file-operation engine and the scan with one system call at a time refused, through
# ../shared/tools/refuse-calls (manual beside it): each call the engine makes, refused with EPERM,
# ENOSYS and EINVAL by a seccomp filter; RENAME_NOREPLACE and O_TMPFILE alone (the flags); and the
# writing calls failing with ENOSPC and EIO at their 1st, 2nd, 3rd, 10th and 100th use. After each
# run: no file content of the kept trees lost, nothing outside the work area touched, no hang, no
# crash, and a run that says it succeeded has the right result. Slow (minutes an engine): not part
# of "make test".
#
#   bench/refuse-calls.sh [ENGINE...]
#
# Engines: copy move move-across delete wipe trash trash-each hash zip zip-move gzip gzip-move
# preview scan (default: all). Environment: BUILD (build tree with bench/fileops_bench and
# bench/scan_bench, default build), WORK (a new directory for the trees, default a fresh one
# under /tmp), SHARED (the shared folder holding tools/refuse-calls, default ../shared), ERRNOS
# (default EPERM,ENOSYS,EINVAL), LOGS (where each run's output is kept, default WORK/logs). The
# rows that are not ok and each summary are printed; the exit status is 1 when any row is not ok.
# As root the trees lie on a tmpfs of their own in a private mount namespace (a trash that the
# home trash cannot take up then lands inside it), and move-across moves to a second tmpfs;
# without root move-across is skipped.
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

if [ "$(id -u)" = 0 ] && [ -z "${REFUSE_BENCH_NS:-}" ]; then
    exec env REFUSE_BENCH_NS=1 unshare -m --propagation private "$0" "$@"
fi
W=${WORK:-$(mktemp -d /tmp/orv-refuse-XXXXXX)}
LOGS=${LOGS:-$W/logs}
mkdir -p "$W/vol" "$W/other" "$LOGS"
V=$W other=""
if [ -n "${REFUSE_BENCH_NS:-}" ] && mount -t tmpfs tmpfs "$W/vol" && mount -t tmpfs tmpfs "$W/other"; then
    V=$W/vol other=$W/other
fi
export HOME=$V/home XDG_DATA_HOME=$V/home/xdg

# The fixture, made afresh before every run: a small tree with a hard link, a sparse file, a
# name with a newline, a link out of the tree, an empty directory; a reference copy of it; a
# directory outside that no engine may touch (the link points into it).
cat >"$W/make-fixture.sh" <<'EOF'
set -e
V=$1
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
cp -a "$V/src" "$V/ref"
EOF

# The check after each run: a run that says it succeeded has the right result.
cat >"$W/check.sh" <<'EOF'
V=$1 engine=$2 other=$3
[ "$REFUSE_EXIT" = 0 ] || exit 0
same() { diff -r --no-dereference "$V/ref" "$1" >/dev/null || { echo "not the tree: $1"; exit 1; }; }
# No entry of the kinds the engine takes is left in the source.
gone() { [ ! -e "$V/src" ] || [ -z "$(find "$V/src" ! -type d $1)" ] || { echo "sources left"; exit 1; }; }
case $engine in
copy) same "$V/dst/src" ;;
move) gone; same "$V/dst/src" ;;
move-across) gone; same "$other/dst/src" ;;
delete | wipe | trash-each) gone ;;
trash) gone
    for t in "$V/home/xdg/Trash" "$V"/.Trash-*; do [ ! -d "$t/files/src" ] || { same "$t/files/src"; exit 0; }; done
    echo "not in a trash"; exit 1 ;;
hash | preview | scan) same "$V/src" ;;
zip | zip-move) (cd "$V" && unzip -tq dst/out.zip >/dev/null) || { echo "archive broken"; exit 1; }
    [ "$engine" = zip ] || gone ;;
gzip | gzip-move) cmp -s <(gzip -dc "$V/dst/src/sub/deep/file.dat.gz") "$V/ref/sub/deep/file.dat" || { echo "gzip file wrong"; exit 1; }
    [ "$engine" = gzip ] || gone "-type f" ;; # links stay: gzip takes regular files
esac
EOF

# The rows of a refuse-calls report that are not ok (with their notes), and its summary line.
rows() {
    awk '/^ +[0-9]+ / { bad = $0 !~ /  ok  / } bad || /^[0-9]+ runs/ { print }'
}

status=0
for engine in "${engines[@]}"; do
    # Nothing lost anywhere on the volume (trees, trash); a delete loses its tree by design.
    keep=(--keep "$V")
    writes=1
    case $engine in
    copy | move) cmd=("$fop" "$engine" "$V/src" "$V/dst") ;;
    move-across)
        if [ -z "$other" ]; then
            echo "== $engine: skipped (needs root for a second file system)"
            continue
        fi
        cmd=("$fop" move "$V/src" "$other/dst")
        keep+=(--keep "$other") ;;
    delete | wipe) cmd=("$fop" "$engine" "$V/src"); keep=(); writes=0 ;;
    trash | trash-each | hash | preview) cmd=("$fop" "$engine" "$V/src"); writes=0 ;;
    zip | zip-move) cmd=("$fop" "$engine" "$V/src" "$V/dst/out.zip") ;;
    gzip | gzip-move) cmd=("$fop" "$engine" "$V/src" "$V/dst") ;;
    scan) cmd=("$scan" "$V/src" --walk-only); writes=0 ;;
    *) echo "unknown engine $engine" >&2; exit 2 ;;
    esac
    common=(--setup "sh $W/make-fixture.sh $V '$other'" --check "bash $W/check.sh $V $engine '$other'" "${keep[@]}"
        --outside "$V/outside" --timeout 120 --logs "$LOGS/$engine")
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
if [ -n "$other" ]; then
    umount "$W/vol" "$W/other"
fi
echo "logs of the runs: $LOGS"
exit $status
