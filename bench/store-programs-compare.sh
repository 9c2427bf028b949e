#!/bin/bash
# Sets the report store of this tree against the one of an earlier commit, one program alone:
# 365 daily stores and a list of 1,000 reports in the file store, and the embedded catalogue's
# store of a 1,000,000-file report; then three programs storing 2,500,000-file reports into the
# embedded catalogue at once while a fourth lists (this tree, and the earlier one for contrast).
#
#   bench/store-programs-compare.sh BASE     (a commit, e.g. the one before the store's locking)
#
# Environment: BUILD (this tree's build, default build), RUNS (runs of the one-program parts,
# alternating between the two builds; default 3), SQL_FILES (default 1000000), MANY_FILES
# (default 2500000). The earlier build is made in a temporary work tree with this benchmark's
# source copied in.
set -euo pipefail
base=${1:?usage: $0 BASE}
build=${BUILD:-build}
runs=${RUNS:-3}
root=$(git rev-parse --show-toplevel)
work=$(mktemp -d /tmp/store-programs-base-XXXXXX)
trap 'git -C "$root" worktree remove --force "$work/tree" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git -C "$root" worktree add --detach "$work/tree" "$base" >/dev/null
cp "$root/bench/storeprograms_bench.cpp" "$root/bench/storeprograms.cmake" "$work/tree/bench/"
export CCACHE_BASEDIR=$work/tree CCACHE_NOHASHDIR=1
cmake -S "$work/tree" -B "$work/tree/build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/tree/build" -j3 --target storeprograms_bench >/dev/null
cmake --build "$root/$build" -j3 --target storeprograms_bench >/dev/null
old=$work/tree/build/bench/storeprograms_bench
new=$root/$build/bench/storeprograms_bench
for ((run = 1; run <= runs; ++run)); do
    echo "== run $run (load $(cut -d' ' -f1-3 /proc/loadavg))"
    echo "-- before"; "$old" files; "$old" sql-one "${SQL_FILES:-1000000}"
    echo "-- after"; "$new" files; "$new" sql-one "${SQL_FILES:-1000000}"
done
echo "== three stores at once and a fourth program listing"
echo "-- after"; "$new" sql-many "${MANY_FILES:-2500000}" 3 || true
echo "-- before"; "$old" sql-many "${MANY_FILES:-2500000}" 3 || true
