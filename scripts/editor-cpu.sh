#!/usr/bin/env bash
# What the open editor costs: the process CPU time per second of a host window showing the
# editor, minus the same host showing a trivial component, at 30 and 60 Hz refresh, with audio
# running through the processor on its own thread and without, the pointer away from the
# window or over the band display. Runs under Xvfb with a private HOME (the refresh rate is a
# preference in the settings file).
#
# Usage: scripts/editor-cpu.sh [build-dir] [seconds per run] [runs per case] [other-build-dir]
# Builds the orbane-editor-cpu tool in build-dir (default build-test) and prints the median of
# the runs per case. With other-build-dir (a build of another revision that has the tool), its
# editor is measured in the same rounds and its cost shown beside. All runs of a round are
# interleaved, so that load from elsewhere on the machine falls on each alike.
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build-test}"
seconds="${2:-8}"
runs="${3:-3}"
other="${4:-}"

cmake --build "$dir" --target orbane-editor-cpu >/dev/null
tool="$dir/tools/orbane-editor-cpu"
if [[ -n "$other" ]]; then
    cmake --build "$other" --target orbane-editor-cpu >/dev/null
    otherTool="$other/tools/orbane-editor-cpu"
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

# One measurement: measure TOOL editor|trivial HZ audio|silent away|hover; prints "<process %> <message-thread %>".
measure() {
    local t="$1"
    shift
    HOME="$home" ORBANE_TEST_VERSION_URL=http://127.0.0.1:9/version.txt \
        xvfb-run -a -s "-screen 0 1920x1080x24" "$t" "$1" "$seconds" "$2" "$3" "$4" |
        sed -n 's/.*process=\([0-9.]*\)% message-thread=\([0-9.]*\)%.*/\1 \2/p'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }

header=$(printf '%-8s %-7s %-7s %10s %10s %10s %12s' "refresh" "audio" "pointer" "editor %" "trivial %" "cost %" "msg thread %")
[[ -n "$other" ]] && header+=$(printf ' %14s' "other cost %")
echo "$header"

for case in "audio 30 away" "audio 60 away" "silent 30 away" "silent 60 away" "audio 30 hover" "audio 60 hover"; do
    read -r audio hz pointer <<<"$case"
    editor=() trivial=() thread=() others=()
    for ((r = 0; r < runs; r++)); do
        read -r p t < <(measure "$tool" editor "$hz" "$audio" "$pointer")
        editor+=("$p") thread+=("$t")
        read -r p _ < <(measure "$tool" trivial "$hz" "$audio" "$pointer")
        trivial+=("$p")
        if [[ -n "$other" ]]; then
            read -r p _ < <(measure "$otherTool" editor "$hz" "$audio" "$pointer")
            others+=("$p")
        fi
    done
    e=$(printf '%s\n' "${editor[@]}" | median)
    b=$(printf '%s\n' "${trivial[@]}" | median)
    t=$(printf '%s\n' "${thread[@]}" | median)
    line=$(printf '%-8s %-7s %-7s %10.2f %10.2f %10.2f %12.2f' "${hz} Hz" "$audio" "$pointer" "$e" "$b" "$(minus "$e" "$b")" "$t")
    if [[ -n "$other" ]]; then
        o=$(printf '%s\n' "${others[@]}" | median)
        line+=$(printf ' %14.2f' "$(minus "$o" "$b")")
    fi
    echo "$line"
done
