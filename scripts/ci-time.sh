#!/usr/bin/env bash
# Times .ci/run on a fresh clone of this repository's HEAD, on two cores (as a small CI machine
# has). Usage: scripts/ci-time.sh [cores, default 0,1]. Prints the wall time of each stage.
set -euo pipefail
cores=${1:-0,1}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$src" "$work/repo"
cd "$work/repo"
start=$(date +%s)
taskset -c "$cores" bash .ci/run > "$work/ci.log" 2>&1 || { tail -50 "$work/ci.log"; echo "ci-time: .ci/run failed"; exit 1; }
end=$(date +%s)
grep -E "tests passed|Total Test time" "$work/ci.log" || true
echo "ci-time: .ci/run on cores $cores took $((end - start)) s"
