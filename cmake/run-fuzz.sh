#!/usr/bin/env bash
# run-fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS: fuzzes a fresh copy of the seeds for SECONDS.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work" && mkdir -p "$work"
[ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work"
