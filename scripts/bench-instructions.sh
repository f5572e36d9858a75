#!/usr/bin/env bash
# Counts the instructions the balancer core executes per second of audio, under callgrind, for
# the benchmark's configurations (bench/ProcessBlockBench.cpp) in two builds of it, side by side.
# Instruction counts do not depend on the machine's load, so one run per side suffices.
#
# Usage: scripts/bench-instructions.sh OLD_BENCH NEW_BENCH [FILTER]
#   OLD_BENCH, NEW_BENCH  two orbane_bench executables (e.g. a build of an earlier revision and
#                         build-test/bench/orbane_bench)
#   FILTER                a regex for the benchmark names (default: every block-512 case)
#
# Only Balancer::process and what it calls is counted, divided by the seconds of audio it
# processed (its calls over the blocks per second), so the number of iterations the benchmark
# chose does not matter. Printed: millions of instructions per second of audio, old, new, and
# the change in percent.
set -euo pipefail
old="${1:?usage: scripts/bench-instructions.sh OLD_BENCH NEW_BENCH [FILTER]}"
new="${2:?usage: scripts/bench-instructions.sh OLD_BENCH NEW_BENCH [FILTER]}"
filter="${3:-block:512/}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

count() # bench name
{
    valgrind --tool=callgrind --callgrind-out-file="$work/out" \
        --collect-atstart=no --toggle-collect='orbane::Balancer::process(float* const*, int, int, orbane::ParameterView const&)' \
        "$1" --benchmark_filter="^$2\$" > /dev/null 2>&1
    python3 - "$work/out" "$2" <<'PY'
import math, re, sys
block = int(re.search(r"block:(\d+)", sys.argv[2]).group(1))
total, calls, target, want = 0, 0, None, False
for line in open(sys.argv[1]):
    m = re.match(r"c?fn=\((\d+)\)(.*)", line)
    if m and target is None and "Balancer::process(float" in m.group(2):
        target = m.group(1)
    if line.startswith("cfn="):
        want = m is not None and m.group(1) == target
    elif line.startswith("calls=") and want:
        calls += int(line.split("=")[1].split()[0])
        want = False
    elif line.startswith("totals:"):
        total = int(line.split()[1])
seconds = calls / math.ceil(48000 / block)
print(total / seconds)
PY
}

printf '%-72s %10s %10s %8s\n' "configuration" "old Mi/s" "new Mi/s" "change"
"$new" --benchmark_list_tests | grep -E -- "$filter" | while read -r name; do
    a="$(count "$old" "$name")"
    b="$(count "$new" "$name")"
    awk -v n="$name" -v a="$a" -v b="$b" \
        'BEGIN { printf "%-72s %10.1f %10.1f %+7.1f%%\n", n, a / 1e6, b / 1e6, 100 * (b - a) / a }'
done
