#!/usr/bin/env bash
# Runs the benchmarks of two builds alternately in one run and prints, per case, the median CPU
# time per block of each and their ratio: a before/after table whose two columns saw the same
# machine load.
#
#   scripts/bench-compare.sh BEFORE_BUILD [AFTER_BUILD] [FILTER]
#
# AFTER_BUILD defaults to build/, FILTER (a Google Benchmark regex) to every case but the footprint
# and the callback spread. ROUNDS (5) alternations, each one repetition of every case.
set -euo pipefail
cd "$(dirname "$0")/.."

before=${1:?usage: scripts/bench-compare.sh BEFORE_BUILD [AFTER_BUILD] [FILTER]}
after=${2:-build}
filter=${3:-'^(inputConditioner|busCompressor|toneTilt|tubeSaturation|outputStage|wholeProcessor)/'}
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for build in "$before" "$after"; do
    [ -x "$build/benchmarks/velunora_benchmarks" ] || { echo "no benchmarks in $build (scripts/build.sh velunora_benchmarks)" >&2; exit 1; }
done

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg); $rounds alternating rounds" >&2
for round in $(seq "$rounds"); do
    for side in before after; do
        build=$before
        [ "$side" = after ] && build=$after
        "$build/benchmarks/velunora_benchmarks" --benchmark_filter="$filter" --benchmark_format=json > "$work/$side-$round.json" 2>/dev/null
    done
done

/usr/bin/python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {"before": {}, "after": {}}
order = []
for side in times:
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{work}/{side}-{r}.json"))["benchmarks"]:
            name = b["name"].split("/min_time")[0]
            if name not in order:
                order.append(name)
            times[side].setdefault(name, []).append(b["cpu_time"])
print(f"{'case':44} {'before_us':>10} {'after_us':>10} {'speedup':>8}")
for name in order:
    b = statistics.median(times["before"].get(name, [float("nan")]))
    a = statistics.median(times["after"].get(name, [float("nan")]))
    print(f"{name:44} {b:10.2f} {a:10.2f} {b / a:8.2f}")
PY
