#!/usr/bin/env bash
# Times two builds of vedodu_bench against each other, at the same time, one
# on each core, swapping cores every round; prints each benchmark's medians,
# the median of B/A over the rounds and the range of B/A.
#
# On a virtual machine whose host slows a core for whole runs at a time, two
# runs one after the other can differ by more than the change being timed;
# runs side by side see the same host, and the ratio of each pair keeps most
# of the change and little of the host.
#
#   scripts/bench-pair.sh [-r ROUNDS] [-f FILTER] [-b CHAIN_BUILD] [-c CORE,CORE] BENCH_A BENCH_B
#
# ROUNDS defaults to 6, FILTER to the processor's and the chain's steady
# benchmarks, CHAIN_BUILD to the one the processor picks, the cores to 0,1
# (on a shared machine, two that nothing else is using).
set -euo pipefail

rounds=6
filter='(ChainSteadyStereo|ProcessSteadyStereo|ProcessSteadyMono)/(16|64|512)$'
build=""
cores=0,1
while getopts "r:f:b:c:" opt; do
    case "$opt" in
        r) rounds="$OPTARG" ;;
        f) filter="$OPTARG" ;;
        b) build="$OPTARG" ;;
        c) cores="$OPTARG" ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
IFS=, read -r -a core <<< "$cores"
if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ] || [ "${#core[@]}" -ne 2 ]; then
    echo "usage: $0 [-r ROUNDS] [-f FILTER] [-b CHAIN_BUILD] [-c CORE,CORE] BENCH_A BENCH_B" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one() { # label core binary
    VEDODU_CHAIN_BUILD="$build" taskset -c "$2" "$3" --benchmark_filter="$filter" --benchmark_min_time=0.2s 2>/dev/null |
        awk -v label="$1" '/^BM_/ { print label, $1, $2 }'
}

for r in $(seq "$rounds"); do
    a=${core[$((r % 2))]} b=${core[$(((r + 1) % 2))]}
    one A "$a" "$1" > "$work/a" &
    one B "$b" "$2" > "$work/b" &
    wait
    cat "$work/a" "$work/b" >> "$work/all"
done

python3 - "$work/all" <<'EOF'
import collections, statistics, sys

times = collections.defaultdict(lambda: {"A": [], "B": []})
for line in open(sys.argv[1]):
    label, name, ns = line.split()
    times[name][label].append(float(ns))

# The rounds' lowest and highest ratios say how far one pair strays.
print("%-34s %10s %10s %8s %15s" % ("benchmark (ns)", "A median", "B median", "B/A", "rounds' B/A"))
for name, t in sorted(times.items()):
    ratios = [b / a for a, b in zip(t["A"], t["B"])]
    print("%-34s %10.1f %10.1f %8.3f %7.3f..%-7.3f" % (name, statistics.median(t["A"]), statistics.median(t["B"]),
                                                    statistics.median(ratios), min(ratios), max(ratios)))
EOF
