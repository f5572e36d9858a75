#!/usr/bin/env bash
# What the balancing assistant does to real music: the Debian package singularity-music (a free
# game soundtrack, OGG), fetched from the package registry. For six tracks, 60 s from 30 s in:
# orbane-render --learn --loudness-match, measured on what it rendered (bumpiness, peak, loudness
# range, band spread; orbane-assess compare). Then two --match runs, and the time --learn takes
# on a whole track of about four minutes.
#
# Usage: scripts/real-music.sh [build-dir]   (default build/; needs orbane-render, orbane-assess
#        and Orbane.clap built there). The corpus is kept in $ORBANE_CORPUS_DIR (default
#        build-corpus/) so that a second run downloads nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
render="$build/tools/render/orbane-render"
assess="$build/tools/orbane-assess"
plugin="$build/binding/Orbane.clap"
for f in "$render" "$assess" "$plugin"; do
  [ -e "$f" ] || { echo "real-music: $f not found; build first" >&2; exit 1; }
done

corpus="${ORBANE_CORPUS_DIR:-$PWD/build-corpus}"
mkdir -p "$corpus"
music="$corpus/x/usr/share/games/singularity/music"
if [ ! -d "$music" ]; then
  (cd "$corpus" && apt-get download singularity-music >/dev/null && dpkg-deb -x singularity-music_*.deb x)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-real-music-XXXXXX")"
trap 'rm -rf "$work"' EXIT

tracks=("A New Journey" "Aberrations" "Coherence" "Inevitable" "Nebula" "Through Space")
for t in "${tracks[@]}"; do
  "$assess" cut "$music/$t.ogg" "$work/$t.wav" 30 60
done

figure() { # the line of a compare printout, one field
  awk -v what="$2" -v field="$3" '$1 == what { for (i = 1; i <= NF; ++i) if ($i == field) print $(i + 1) }' <<<"$1"
}

echo "learn (60 s from 30 s, --learn --loudness-match; measured on the output, first 5 s skipped)"
printf '%-16s %10s %10s %8s %8s %8s %9s\n' track "bumpiness" "after" change "peak" "range" "spread"
for t in "${tracks[@]}"; do
  "$render" --plugin "$plugin" --learn --loudness-match --compensate "$work/$t.wav" "$work/$t.learned.wav" >"$work/$t.log"
  c="$("$assess" compare "$work/$t.wav" "$work/$t.learned.wav")"
  before="$(figure "$c" input bumpiness)"; after="$(figure "$c" output bumpiness)"
  printf '%-16s %8s dB %7s dB %7.1f%% %6s dB %6s LU %6s dB\n' "$t" "$before" "$after" \
    "$(awk -v a="$after" -v b="$before" 'BEGIN { print 100 * (a - b) / b }')" \
    "$(figure "$c" output peak)" "$(figure "$c" output range)" "$(figure "$c" output rise)"
done

echo
echo "match (--match REF --loudness-match; distance to the reference, first 5 s skipped)"
for pair in "Coherence:Nebula" "Inevitable:Aberrations"; do
  in="${pair%%:*}"; ref="${pair##*:}"
  "$render" --plugin "$plugin" --match "$work/$ref.wav" --loudness-match --compensate "$work/$in.wav" "$work/$in.matched.wav" >/dev/null
  c="$("$assess" compare "$work/$in.wav" "$work/$in.matched.wav" "$work/$ref.wav")"
  printf '%-12s toward %-12s %6s -> %6s dB  (peak %s dB, range %s LU, spread %s dB)\n' "$in" "$ref" \
    "$(figure "$c" input distance)" "$(figure "$c" output distance)" "$(figure "$c" output peak)" \
    "$(figure "$c" output range)" "$(figure "$c" output rise)"
done

echo
whole="$music/A New Journey.ogg"
start=$(date +%s.%N)
"$render" --plugin "$plugin" --learn "$whole" "$work/whole.wav" >/dev/null
end=$(date +%s.%N)
printf 'learn on a whole track (%s, %s s): %.1f s\n' "$(basename "$whole")" \
  "$("$assess" length "$whole" 2>/dev/null || echo '?')" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
