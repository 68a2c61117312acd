#!/usr/bin/env bash
# Measures the program itself (KVT-GUI as scripts/run.sh builds it) under Xvfb, connected to the
# emulated tester, on two pinned cores: CPU seconds per second (utime + stime), GUI-thread
# wake-ups per second (voluntary + involuntary context switches of the main thread) and peak
# memory (VmHWM), over a fixed window after a warm-up.
#
#   scripts/bench-compare.sh          this tree alone
#   scripts/bench-compare.sh REV      this tree against KVT-GUI built at REV (in a worktree of its
#                                     own under build/bench-compare), the two alternating
#
# Cases: the calm stream (5 V, 1 A; frames as the emulator makes them) and the tester's stream
# (one frame per write, every value changing on every frame), each at 10 frames/s and at the
# full line rate. Every case runs KVT_BENCH_RUNS times per build; medians and the ratio
# (this tree / REV) are printed. The emulator is always this tree's (REV's may lack the options).
#
# Settings (environment): KVT_BENCH_CORES (the last two), KVT_BENCH_AUX_CORE (the one before: Xvfb
# and the emulator),
# KVT_BENCH_DISPLAY (:104), KVT_BENCH_WARMUP (10 s, past the start-up version check), KVT_BENCH_SECONDS (20 s), KVT_BENCH_RUNS (3),
# KVT_BENCH_CASES ("calm-10 calm-full tester-10 tester-full", also -500),
# KVT_BENCH_CONNECT_XY (where the connect button is in the 1400 x 900 window: 1282 867).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

rev="${1:-}"
# The last two cores for the program, the one before them for Xvfb and the emulator (on a
# two-core machine they share core 0).
ncpu=$(nproc)
cores="${KVT_BENCH_CORES:-$((ncpu - 2)),$((ncpu - 1))}"
aux_core="${KVT_BENCH_AUX_CORE:-$((ncpu > 2 ? ncpu - 3 : 0))}"
display="${KVT_BENCH_DISPLAY:-:104}"
warmup="${KVT_BENCH_WARMUP:-10}"
window="${KVT_BENCH_SECONDS:-20}"
runs="${KVT_BENCH_RUNS:-3}"
read -r -a cases <<<"${KVT_BENCH_CASES:-calm-10 calm-full tester-10 tester-full}"
read -r connect_x connect_y <<<"${KVT_BENCH_CONNECT_XY:-1282 867}"

for tool in Xvfb xdotool taskset; do
    command -v "$tool" >/dev/null || { echo "bench-compare: $tool is missing (scripts/deps.sh --dev)" >&2; exit 1; }
done

export CCACHE_BASEDIR=/work CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

build="${KVT_BUILD_DIR:-$root/build/dev}"
echo "bench-compare: building this tree in $build" >&2
cmake --preset dev -B "$build" "${launcher[@]}" >/dev/null
cmake --build "$build" --target KVT-GUI kvt-emulator >/dev/null
emulator="$build/tools/kvt-emulator/kvt-emulator"
names=(this)
programs=("$build/src/KVT-GUI")

work="$root/build/bench-compare"
mkdir -p "$work"
if [[ -n "$rev" ]]; then
    hash="$(git rev-parse --short "$rev^{commit}")"
    tree="$work/src-$hash"
    if [[ ! -d "$tree" ]]; then
        git worktree add --detach "$tree" "$hash" >/dev/null
    fi
    echo "bench-compare: building $hash in $tree/build/dev" >&2
    (cd "$tree" && cmake --preset dev -B "$tree/build/dev" "${launcher[@]}" >/dev/null \
        && cmake --build "$tree/build/dev" --target KVT-GUI >/dev/null)
    names+=("$hash")
    programs+=("$tree/build/dev/src/KVT-GUI")
fi

pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
    done
}
trap cleanup EXIT

# Our own X server, unless the display is already served.
if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
    taskset -c "$aux_core" Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 1 50); do
        xdpyinfo -display "$display" >/dev/null 2>&1 && break
        sleep 0.1
    done
fi
export DISPLAY="$display"

ticks_per_s="$(getconf CLK_TCK)"

# cpu ticks (utime + stime) of a process
cpu_ticks() {
    # The command name may hold blanks: the fields after the closing parenthesis.
    local stat
    stat="$(cat "/proc/$1/stat")"
    stat="${stat##*) }"
    awk '{ print $12 + $13 }' <<<"$stat"
}

# context switches of the process's main thread
main_switches() {
    awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 }
         END { print v + n }' "/proc/$1/task/$1/status"
}

# one run: prints "cpu wakeups peak_mib frames_per_s"
run_case() {
    local program="$1" case="$2"
    local signal="${case%%-*}" rate="${case#*-}"
    local emu_args=(--extended-ms 100)
    [[ "$signal" == tester ]] && emu_args+=(--signal changing --paced)
    case "$rate" in
    full) emu_args+=(--line-rate) ;;
    *) emu_args+=(--period-ms "$(awk -v r="$rate" 'BEGIN { print 1000 / r }')") ;;
    esac
    local out emu_log prog_log settings
    out="$(mktemp)" emu_log="$(mktemp)" prog_log="$(mktemp)" settings="$(mktemp -d)"
    taskset -c "$aux_core" "$emulator" "${emu_args[@]}" >"$out" 2>"$emu_log" &
    local emu_pid=$!
    pids+=("$emu_pid")
    local ports=""
    for _ in $(seq 1 100); do
        ports="$(sed -n 's/^KVT_EMULATED_PORTS=//p' "$out")"
        [[ -n "$ports" ]] && break
        sleep 0.1
    done
    [[ -n "$ports" ]] || { echo "bench-compare: the emulator did not start" >&2; return 1; }
    # The settings file lives beside the program: each run starts from the defaults, and a
    # settings file kept there is put back afterwards.
    local folder
    folder="$(dirname "$program")"
    [[ -f "$folder/settings.json" ]] && mv "$folder/settings.json" "$settings/kept.json"
    KVT_EMULATED_PORTS="$ports" LANG=en_US.UTF-8 taskset -c "$cores" "$program" >"$prog_log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local win=""
    for _ in $(seq 1 100); do
        win="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)"
        [[ -n "$win" ]] && break
        sleep 0.2
    done
    [[ -n "$win" ]] || { echo "bench-compare: no window from $program" >&2; return 1; }
    xdotool windowmove "$win" 0 0 windowsize "$win" 1400 900
    sleep 2
    xdotool mousemove --window "$win" "$connect_x" "$connect_y" click 1
    sleep 1
    xdotool mousemove 1500 980 # the crosshair would follow a mouse left over the chart
    sleep "$warmup"
    local t0 s0 c0 t1 s1 c1
    t0="$(date +%s.%N)" c0="$(cpu_ticks "$pid")" s0="$(main_switches "$pid")"
    sleep "$window"
    t1="$(date +%s.%N)" c1="$(cpu_ticks "$pid")" s1="$(main_switches "$pid")"
    local peak_kb
    peak_kb="$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")"
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
    kill -TERM "$emu_pid"
    wait "$emu_pid" 2>/dev/null || true
    if [[ -f "$settings/kept.json" ]]; then
        mv "$settings/kept.json" "$folder/settings.json"
    else
        rm -f "$folder/settings.json"
    fi
    local sent
    sent="$(sed -n 's/.*stopped; \([0-9]*\) live frames sent.*/\1/p' "$emu_log")"
    rm -rf "$out" "$emu_log" "$prog_log" "$settings"
    if [[ -z "$sent" || "$sent" -eq 0 ]]; then
        echo "bench-compare: no frames reached $program (connect not clicked?)" >&2
        return 1
    fi
    awk -v c0="$c0" -v c1="$c1" -v s0="$s0" -v s1="$s1" -v t0="$t0" -v t1="$t1" \
        -v hz="$ticks_per_s" -v kb="$peak_kb" -v sent="$sent" \
        'BEGIN { dt = t1 - t0; printf "%.4f %.1f %.1f %d\n", (c1 - c0) / hz / dt, (s1 - s0) / dt, kb / 1024, sent }'
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "bench-compare: cores $cores (Xvfb and emulator on $aux_core), ${warmup} s warm-up, ${window} s window, $runs runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
results="$work/results.txt"
: >"$results"
for k in $(seq 1 "$runs"); do
    for c in "${cases[@]}"; do
        order=("${!programs[@]}")
        # Alternate which build goes first, so that neither always follows the other.
        if ((k % 2 == 0 && ${#programs[@]} == 2)); then order=(1 0); fi
        for i in "${order[@]}"; do
            line="$(run_case "${programs[$i]}" "$c")" || exit 1
            echo "$c ${names[$i]} $line" >>"$results"
            echo "run $k  $c  ${names[$i]}: CPU $(cut -d' ' -f1 <<<"$line") s/s, wake-ups $(cut -d' ' -f2 <<<"$line")/s, peak $(cut -d' ' -f3 <<<"$line") MiB"
        done
    done
done

echo "---- medians of $runs runs (CPU s/s, GUI-thread wake-ups/s, peak MiB)"
if [[ ${#names[@]} -eq 2 ]]; then
    printf '%-12s %-10s %10s %10s %7s\n' case figure "${names[0]}" "${names[1]}" ratio
else
    printf '%-12s %-10s %10s\n' case figure "${names[0]}"
fi
for c in "${cases[@]}"; do
    for f in 1 2 3; do
        label=(x CPU wake-ups peak)
        vals=()
        for n in "${names[@]}"; do
            vals+=("$(awk -v c="$c" -v n="$n" -v f="$f" '$1 == c && $2 == n { print $(2 + f) }' "$results" | median)")
        done
        if [[ ${#names[@]} -eq 2 ]]; then
            printf '%-12s %-10s %10s %10s %7s\n' "$c" "${label[$f]}" "${vals[0]}" "${vals[1]}" \
                "$(awk -v a="${vals[0]}" -v b="${vals[1]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
        else
            printf '%-12s %-10s %10s\n' "$c" "${label[$f]}" "${vals[0]}"
        fi
    done
done
