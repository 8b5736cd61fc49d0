#!/usr/bin/env bash
# Runs every fuzz target (or those in FUZZ_ONLY) for a set time, two at a
# time (FUZZ_PARALLEL), each from its
# committed corpus into a working corpus of its own. Inputs are kept under
# 64 KiB while fuzzing (the large seeds are cut there, still past every
# limit); make test replays the seeds whole. Prints the executions per
# target; inputs that crash are kept in BUILD/crashes and fail the run.
set -uo pipefail

build="$1"
seconds="${2:-600}"
root="$(cd "$(dirname "$0")/.." && pwd)"
read -r -a targets <<<"${FUZZ_ONLY:-state processor_state feed files text json_differential}"
parallel="${FUZZ_PARALLEL:-2}"

mkdir -p "$build/crashes" "$build/logs"
export OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json"

run_one() {
    local name="$1" work="$build/corpus/$1" seeds="$1"
    # The processor's restore starts from the state reader's seeds.
    [[ "$name" == processor_state ]] && seeds=state
    mkdir -p "$work"
    "$build/fuzz/vedodu_fuzz_$name" "$work" "$root/fuzz/corpus/$seeds" \
        -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=30 \
        -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 \
        >"$build/logs/$name.log" 2>&1
}

status=0
for ((i = 0; i < ${#targets[@]}; i += parallel)); do
    pids=()
    for name in "${targets[@]:i:parallel}"; do
        run_one "$name" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
done

printf '%-20s %14s %10s %s\n' target executions "exec/s" result
for name in "${targets[@]}"; do
    log="$build/logs/$name.log"
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n1)
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n1)
    result="nothing found"
    if grep -q -E 'ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|check failed|runtime error' "$log"; then
        result="FOUND: see $log"
        status=1
    fi
    printf '%-20s %14s %10s %s\n' "$name" "${runs:-?}" "${speed:-?}" "$result"
done
exit $status
