#!/usr/bin/env bash
# Builds the program with the dev preset and starts it. Installs missing packages first.
#   scripts/run.sh              the program, for a real tester
#   scripts/run.sh --emulated   also starts the emulated tester and points the program at it
# Further arguments go to the program (e.g. --debug, --english). KVT_BUILD_DIR chooses another
# build folder than build/dev (same preset).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

emulated=0
args=()
for a in "$@"; do
    if [[ "$a" == "--emulated" ]]; then
        emulated=1
    else
        args+=("$a")
    fi
done

build="${KVT_BUILD_DIR:-$root/build/dev}"
[[ "$build" = /* ]] || build="$root/$build"

"$root/scripts/deps.sh"
cmake --preset dev -B "$build" >/dev/null
targets=(KVT-GUI)
[[ $emulated -eq 1 ]] && targets+=(kvt-emulator)
cmake --build "$build" --target "${targets[@]}"

program="$build/src/KVT-GUI"

if [[ $emulated -eq 0 ]]; then
    exec "$program" "${args[@]}"
fi

emulator="$build/tools/kvt-emulator/kvt-emulator"
out="$(mktemp)"
"$emulator" >"$out" &
emulator_pid=$!
stop_emulator() {
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    rm -f "$out"
}
trap stop_emulator EXIT

ports=""
for _ in $(seq 1 100); do
    ports="$(sed -n 's/^KVT_EMULATED_PORTS=//p' "$out")"
    [[ -n "$ports" ]] && break
    if ! kill -0 "$emulator_pid" 2>/dev/null; then
        echo "run: the emulator did not start" >&2
        exit 1
    fi
    sleep 0.1
done
if [[ -z "$ports" ]]; then
    echo "run: the emulator printed no KVT_EMULATED_PORTS line" >&2
    exit 1
fi
grep '^port: ' "$out" || true
echo "KVT_EMULATED_PORTS=$ports"

status=0
KVT_EMULATED_PORTS="$ports" "$program" "${args[@]}" || status=$?
exit "$status"
