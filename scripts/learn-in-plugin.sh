#!/usr/bin/env bash
# Learn inside the plug-in against orbane-render --learn, on real music (the Debian package
# singularity-music, fetched as scripts/assistant-eval.sh fetches it). For each track, 30 s from
# 30 s in: orbane-learn-check plays the stretch through Orbane.clap with Learn recording, learns,
# applies and saves the plug-in's state; orbane-render --learn learns from the same stretch as a
# file and saves its state and the balance curve it chose. The curve the in-plug-in state carries
# (read back with orbane-render --curve-out) must be the one orbane-render chose, point for point;
# both states must be equal byte for byte, and so must the two outputs rendered with them (the
# in-plug-in state loaded into orbane-render).
#
# Usage: scripts/learn-in-plugin.sh [build-dir]   (default build-test/: a build with the test
#        hooks, ORBANE_TEST_HOOKS=ON, as scripts/test.sh makes it)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/corpus.sh

build="${1:-build-test}"
render="$build/tools/render/orbane-render"
assess="$build/tools/orbane-assess"
check="$build/tests/binding/orbane-learn-check"
plugin="$build/binding/Orbane.clap"
need_files learn-in-plugin "$render" "$assess" "$check" "$plugin"

music="$(corpus_music)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-learn-in-plugin-XXXXXX")"
trap 'rm -rf "$work"' EXIT

figure() { # one field of a line of a compare printout
  awk -v what="$2" -v field="$3" '$1 == what { for (i = 1; i <= NF; ++i) if ($i == field) print $(i + 1) }' <<<"$1"
}

curve_figures() { # "flat", or the largest boost and cut of a curve file orbane-render wrote
  awk -F, 'NR > 1 { v = $2 + 0; if (NR == 2 || v > hi) hi = v; if (NR == 2 || v < lo) lo = v }
           END { if (hi == 0 && lo == 0) print "flat"; else printf "%+.2f / %+.2f dB", hi, lo }' "$1"
}

echo "| track | values set | curve (largest boost / cut) | state | output | bumpiness before → after |"
echo "|---|---|---|---|---|---|"
failed=0
for t in "A New Journey" "Aberrations" "Coherence" "Inevitable" "Nebula" "Through Space"; do
  in="$work/in.wav"
  "$assess" cut "$music/$t.ogg" "$in" 30 30
  set_in_plugin="$("$check" --plugin "$plugin" "$in" "$work/plugin.state" | sed -n 1p)"
  "$render" --plugin "$plugin" --learn --loudness-match --compensate --save-state "$work/render.state" \
    --curve-out "$work/render.csv" "$in" "$work/render.wav" >/dev/null
  "$render" --plugin "$plugin" --load-state "$work/plugin.state" --loudness-match --compensate "$in" "$work/plugin.wav" >/dev/null
  "$render" --plugin "$plugin" --load-state "$work/plugin.state" --curve-out "$work/plugin.csv"
  curve="equal, $(curve_figures "$work/plugin.csv")"
  cmp -s "$work/plugin.csv" "$work/render.csv" || { curve="DIFFERENT: $(curve_figures "$work/plugin.csv") in the plug-in, $(curve_figures "$work/render.csv") rendered"; failed=1; }
  state=equal; cmp -s "$work/plugin.state" "$work/render.state" || { state=DIFFERENT; failed=1; }
  output=identical; cmp -s "$work/plugin.wav" "$work/render.wav" || { output=DIFFERENT; failed=1; }
  c="$("$assess" compare "$in" "$work/plugin.wav")"
  printf '| %s | %s | %s | %s | %s | %s → %s dB |\n' "$t" "$set_in_plugin" "$curve" "$state" "$output" \
    "$(figure "$c" input bumpiness)" "$(figure "$c" output bumpiness)"
done
exit "$failed"
