#!/usr/bin/env bash
# Times .ci/run on a fresh clone of this repository's HEAD, on two cores (as a small CI machine
# has). Usage: scripts/ci-time.sh [cores, default 0,1]. Prints when each stage began (epoch seconds) and the total.
set -euo pipefail
cores=${1:-0,1}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$src" "$work/repo"
cd "$work/repo"
start=$(date +%s)
log=${TMPDIR:-/tmp}/ci-time-last.log
taskset -c "$cores" bash .ci/run > "$log" 2>&1 || { tail -50 "$log"; echo "ci-time: .ci/run failed (log: $log)"; exit 1; }
end=$(date +%s)
grep -E "^ci: |tests passed|Total Test time|^cases" "$log" || true
echo "ci-time: .ci/run on cores $cores took $((end - start)) s"
