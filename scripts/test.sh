#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [--asan | --preset NAME] [ctest args...]
# Each test program runs once with all its cases, the long ones split over shards
# (<program>_0, _1, ...); their case lists are in build/<preset>/test-results/*.xml.
# `scripts/test.sh -L unit` runs the fast suites alone (labels: unit, device, http).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=dev
if [[ "${1:-}" == "--asan" ]]; then preset=asan; shift; fi
if [[ "${1:-}" == "--preset" ]]; then preset=$2; shift 2; fi

scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
results="build/$preset/test-results"
rm -rf "$results"
status=0
# Most programs spend their time waiting on the emulated tester's and the server's timings, not
# on the CPU: three at a time per core keeps the cores busy (the long ones are split in shards).
# Under AddressSanitizer two a core: they use more CPU there.
jobs=$(($(nproc) * 3))
[[ "$preset" == asan ]] && jobs=$(($(nproc) * 2))
ctest --preset "$preset" -j "$jobs" "$@" || status=$?

# One line per program with its case counts, from GoogleTest's own reports; a program
# that failed without a report (it crashed or timed out), or a script test, counts as one.
if grep -q '^KVT_TEST_PER_CASE:BOOL=ON' "build/$preset/CMakeCache.txt"; then exit "$status"; fi
failed_log="build/$preset/Testing/Temporary/LastTestsFailed.log"
passed=0
failed=0
skipped=0
for name in $(ctest --preset "$preset" -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p'); do
    xml="$results/$name.xml"
    if [[ ! -e "$xml" ]]; then
        # Not a GoogleTest program (a script), or one that died before writing its report.
        if grep -qE "^[0-9]+:$name\$" "$failed_log" 2>/dev/null; then
            printf '  %-24s failed, no report\n' "$name"
            failed=$((failed + 1))
        else
            printf '  %-24s passed\n' "$name"
            passed=$((passed + 1))
        fi
        continue
    fi
    head=$(grep -m1 '<testsuites ' "$xml")
    n=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$head")
    f=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$head")
    d=$(sed -n 's/.* disabled="\([0-9]*\)".*/\1/p' <<<"$head")
    k=$(grep -c 'result="skipped"' "$xml" || true)
    n=$((n - ${d:-0}))
    printf '  %-24s %4d cases, %d failed, %d skipped\n' "$name" "$n" "$f" "$k"
    passed=$((passed + n - f - k))
    failed=$((failed + f))
    skipped=$((skipped + k))
done
echo "cases ($preset): $passed passed, $failed failed, $skipped skipped"
exit "$status"
