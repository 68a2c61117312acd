#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [--asan | --preset NAME] [ctest args...]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=dev
if [[ "${1:-}" == "--asan" ]]; then preset=asan; shift; fi
if [[ "${1:-}" == "--preset" ]]; then preset=$2; shift 2; fi

scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j "$(nproc)" "$@"
