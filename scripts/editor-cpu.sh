#!/usr/bin/env bash
# What the open editor costs: the process CPU time per second of a host window showing the
# editor, minus the same host showing a trivial component, at 30 and 60 Hz refresh, with audio
# running through the processor on its own thread and without. Runs under Xvfb with a private
# HOME (the refresh rate is a preference in the settings file).
#
# Usage: scripts/editor-cpu.sh [build-dir] [seconds per run] [runs per case]
# Builds the orbane-editor-cpu tool in build-dir (default build-test) and prints the median of
# the runs per case; editor and trivial runs are interleaved so that load from elsewhere on the
# machine falls on both.
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build-test}"
seconds="${2:-8}"
runs="${3:-3}"

cmake --build "$dir" --target orbane-editor-cpu >/dev/null
tool="$dir/tools/orbane-editor-cpu"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

# One measurement: prints "<process %> <message-thread %>".
measure() {
    HOME="$home" ORBANE_TEST_VERSION_URL=http://127.0.0.1:9/version.txt \
        xvfb-run -a -s "-screen 0 1920x1080x24" "$tool" "$1" "$seconds" "$2" "$3" |
        sed -n 's/.*process=\([0-9.]*\)% message-thread=\([0-9.]*\)%.*/\1 \2/p'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-8s %-7s %12s %12s %12s %16s\n' "refresh" "audio" "editor %" "trivial %" "cost %" "msg thread %"
for audio in audio silent; do
    for hz in 30 60; do
        editor=() trivial=() thread=()
        for ((r = 0; r < runs; r++)); do
            read -r p t < <(measure editor "$hz" "$audio")
            editor+=("$p") thread+=("$t")
            read -r p _ < <(measure trivial "$hz" "$audio")
            trivial+=("$p")
        done
        e=$(printf '%s\n' "${editor[@]}" | median)
        b=$(printf '%s\n' "${trivial[@]}" | median)
        t=$(printf '%s\n' "${thread[@]}" | median)
        printf '%-8s %-7s %12.2f %12.2f %12.2f %16.2f\n' "${hz} Hz" "$audio" "$e" "$b" "$(awk -v e="$e" -v b="$b" 'BEGIN { print e - b }')" "$t"
    done
done
