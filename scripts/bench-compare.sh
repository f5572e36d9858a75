#!/usr/bin/env bash
# Compares the processing benchmark (bench/ProcessBlockBench.cpp) of this working tree with
# that of an earlier revision, on this machine, in one run.
#
# Usage: scripts/bench-compare.sh REV [ROUNDS]
#   REV     any commit-ish, e.g. bfb7359
#   ROUNDS  how many times each configuration runs per side (default 3)
#   BENCH_FILTER=regex limits the configurations (matched against the benchmark names).
#
# REV's tree is exported (git archive) to build-bench-<rev>/src and its benchmark built in
# build-bench-<rev>/build; this tree's benchmark is built in build-bench/. Both are Release
# builds of the benchmark target alone. The runs alternate configuration by configuration
# (old, new, old, new, ...) so that a change in machine load hits both sides alike.
#
# Printed per configuration: the speed-up (REV's mean CPU time / this tree's, with the range
# over the paired rounds), each side's share of one core for stereo 48 kHz (mean) and 99.9th-
# percentile block in percent of the block's duration (median). A benchmark without those
# counters (older revisions) gets its share from its CPU time (one second of audio per
# iteration) and shows "-" for the percentile.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

rev="${1:?usage: scripts/bench-compare.sh REV [ROUNDS]}"
rounds="${2:-3}"
filter="${BENCH_FILTER:-.}"

sha="$(git rev-parse --short=10 "${rev}^{commit}")"
old_dir="$root/build-bench-$sha"
new_build="$root/build-bench"

export CCACHE_NOHASHDIR=1

build_bench() # source-dir build-dir
{
    (
        export CCACHE_BASEDIR="$1"
        mkdir -p "$2"
        log="$2/bench-compare-build.log"
        if ! { cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBANE_BUILD_TESTS=OFF \
                     -DORBANE_BUILD_BENCH=ON -DORBANE_TEST_HOOKS=OFF &&
               cmake --build "$2" --target orbane_bench; } > "$log" 2>&1; then
            tail -n 40 "$log" >&2
            echo "building $2 failed; the whole log is $log" >&2
            exit 1
        fi
    )
}

if [ ! -f "$old_dir/src/CMakeLists.txt" ]; then
    mkdir -p "$old_dir/src"
    git archive "$sha" | tar -x -C "$old_dir/src"
fi

echo "== building $sha's benchmark in $old_dir/build"
mkdir -p "$old_dir"
build_bench "$old_dir/src" "$old_dir/build"
echo "== building this tree's benchmark in $new_build"
build_bench "$root" "$new_build"

old_bin="$old_dir/build/bench/orbane_bench"
new_bin="$new_build/bench/orbane_bench"

# Configuration names without run options such as /min_time:0.300.
list_configs() { "$1" --benchmark_list_tests | sed -E 's#/(min_time|iterations|repeats|real_time)[^/]*##g' | sort -u; }
old_configs="$(list_configs "$old_bin")"
new_configs="$(list_configs "$new_bin")"
configs="$(comm -12 <(echo "$old_configs") <(echo "$new_configs") | grep -E -- "$filter" || true)"
if [ -z "$configs" ]; then
    echo "no configuration in common (filter '$filter')" >&2
    exit 1
fi

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

echo "== running $(echo "$configs" | wc -l) configurations, $rounds rounds per side, interleaved"
for round in $(seq 1 "$rounds"); do
    i=0
    while read -r config; do
        i=$((i + 1))
        regex="^${config}(/|\$)"
        for side in old new; do
            bin="$old_bin"; [ "$side" = new ] && bin="$new_bin"
            "$bin" --benchmark_filter="$regex" --benchmark_format=json > "$results/$side.$i.$round.json" 2> /dev/null
        done
        printf '.'
    done <<< "$configs"
done
echo

python3 - "$results" "$rounds" "$sha" <<'EOF'
import json, os, re, statistics, sys

folder, rounds, sha = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = {}  # (side, config) -> list of benchmark entries, one per round
for name in os.listdir(folder):
    side, index, rnd, _ = name.split(".")
    with open(os.path.join(folder, name)) as f:
        for b in json.load(f).get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            config = re.sub(r"/(min_time|iterations|repeats|real_time)[^/]*", "", b["name"])
            runs.setdefault((side, config), []).append(b)

def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["cpu_time"] * scale

def share(b):  # percent of one core; one iteration is one second of audio
    return b["share_pct"] if "share_pct" in b else ms(b) / 10.0

def describe(config):
    args = dict(re.findall(r"(\w+):(\d+)", config))
    engine = "linear %s" % (4096 << int(args.get("fftsize", 0))) if args.get("linphase") == "1" else "minimum"
    # BM_ProcessOneSecondWithCurve -> "curve": what the benchmark adds to the plain run.
    extra = re.sub(r"(?<=[a-z])(?=[A-Z])", " ", config.split("/")[0].replace("BM_ProcessOneSecond", "").replace("With", "", 1)).lower()
    return "%-13s %4s bands  block %4s %s" % (engine, args.get("bands", "?"), args.get("block", "?"), extra)

configs = sorted({c for (_, c) in runs}, key=lambda c: [int(x) for x in re.findall(r":(\d+)", c)])
print()
print("old = %s, new = this tree; CPU time of the processing thread, stereo 48 kHz noise" % sha)
print("%-49s %8s %15s %9s %9s %9s %9s" % ("configuration", "speed-up", "(range)", "old %core", "new %core", "old p99.9", "new p99.9"))
for config in configs:
    old, new = runs.get(("old", config), []), runs.get(("new", config), [])
    if not old or not new:
        continue
    ratio = statistics.mean(ms(b) for b in old) / statistics.mean(ms(b) for b in new)
    paired = [ms(o) / ms(n) for o, n in zip(old, new)]
    def p999(side):
        values = [b["p999_block_pct"] for b in side if "p999_block_pct" in b]
        return "%8.1f%%" % statistics.median(values) if values else "%9s" % "-"
    print("%-49s %7.2fx %15s %8.3f%% %8.3f%% %s %s" % (
        describe(config), ratio, "(%.2f-%.2f)" % (min(paired), max(paired)),
        statistics.mean(share(b) for b in old), statistics.mean(share(b) for b in new), p999(old), p999(new)))
EOF
