#!/usr/bin/env bash
# What the balancing assistant does to real music. The corpus is the Debian package
# singularity-music (a free game soundtrack, OGG), fetched from the package registry with
# apt-get download. Every track, 60 s from 30 s in (a track shorter than 90 s whole), goes
# through orbane-render --learn --loudness-match, then --match toward the next track (the plug-in
# renders with the settings and the balance curve the search chose); each rendered output is
# measured with orbane-assess compare (the assistant's own measure: bumpiness over the 1/3-octave
# bands from 40 Hz to 12.5 kHz, distance from 25 Hz to 16 kHz, first 5 s skipped; the sample peak
# over the whole output, its start included), and the time each run took is printed with it.
# Last, the time --learn takes on a whole track of about four minutes. The learn table also gives
# the learned curve's largest step between neighbouring points (1/6 octave apart) and its two end
# points. EXTRA_ARGS are passed to every orbane-render run (for example "--smoothing 2/3").
#
# Usage: scripts/assistant-eval.sh [build-dir]   (default build/; needs orbane-render,
#        orbane-assess and Orbane.clap built there). The corpus is kept in $ORBANE_CORPUS_DIR
#        (default build-corpus/) so that a second run downloads nothing. Runs one file at a
#        time, so that the times are those of a single run on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/corpus.sh

build="${1:-build}"
render="$build/tools/render/orbane-render"
assess="$build/tools/orbane-assess"
plugin="$build/binding/Orbane.clap"
need_files assistant-eval "$render" "$assess" "$plugin"

music="$(corpus_music)"

work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-assistant-eval-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Every track in the package, in a fixed order (the game's win and lose cues included).
tracks=()
while IFS= read -r -d '' f; do tracks+=("$f"); done < <(find "$music" -name '*.ogg' -print0 | LC_ALL=C sort -z)
[ "${#tracks[@]}" -gt 0 ] || { echo "assistant-eval: no tracks in $music" >&2; exit 1; }

names=()
for i in "${!tracks[@]}"; do
  name="$(basename "${tracks[$i]}" .ogg)"
  names+=("$name")
  corpus_excerpt "$assess" "${tracks[$i]}" "$work/$i.wav"
done

figure() { # one field of a line of a compare printout
  awk -v what="$2" -v field="$3" '$1 == what { for (i = 1; i <= NF; ++i) if ($i == field) print $(i + 1) }' <<<"$1"
}
percent() { awk -v a="$2" -v b="$1" 'BEGIN { if (b > 0) printf "%+.1f %%", 100 * (a - b) / b; else print "-" }'; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

echo "learn: --learn --loudness-match, measured on the rendered output (first 5 s skipped; peaks over all of it)"
echo
extra="${EXTRA_ARGS:-}"
# The largest step between neighbouring points of a curve file, and its first and last points.
steps() { awk -F, 'NR > 1 { if (NR > 2) { d = $2 - p; if (d < 0) d = -d; if (d > m) m = d } else first = $2; p = $2 }
  END { printf "%.2f dB | %.1f / %.1f dB", m, first, p }' "$1"; }
echo "| track | s | bumpiness before → after | change | loudness | loudness range | sample peak | band spread rise | largest curve step | curve ends | time |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for i in "${!tracks[@]}"; do
  t0="$(now)"
  # shellcheck disable=SC2086
  "$render" --plugin "$plugin" --learn --loudness-match --compensate $extra --curve-out "$work/$i.curve.csv" \
    "$work/$i.wav" "$work/$i.learned.wav" >"$work/$i.learn.log"
  t1="$(now)"
  c="$("$assess" compare "$work/$i.wav" "$work/$i.learned.wav")"
  before="$(figure "$c" input bumpiness)"; after="$(figure "$c" output bumpiness)"
  change="$(percent "$before" "$after")"
  grep -q "stay as they were" "$work/$i.learn.log" && change="kept"
  printf '| %s | %.0f | %.2f → %.2f dB | %s | %s LU | %s LU | %s dB | %s dB | %s | %s s |\n' "${names[$i]}" \
    "$("$assess" length "$work/$i.wav")" "$before" "$after" "$change" "$(figure "$c" output loudness)" \
    "$(figure "$c" output range)" "$(figure "$c" output peak)" "$(figure "$c" output rise)" "$(steps "$work/$i.curve.csv")" \
    "$(elapsed "$t0" "$t1")"
done

echo
echo "match: --match REFERENCE --loudness-match toward the next track; distance to the reference's balance"
echo
echo "| track → reference | distance before → after | change | loudness | loudness range | sample peak | band spread rise | time |"
echo "|---|---|---|---|---|---|---|---|"
count="${#tracks[@]}"
for i in "${!tracks[@]}"; do
  r=$(((i + 1) % count))
  t0="$(now)"
  # shellcheck disable=SC2086
  "$render" --plugin "$plugin" --match "$work/$r.wav" --loudness-match --compensate $extra "$work/$i.wav" "$work/$i.matched.wav" \
    >"$work/$i.match.log"
  t1="$(now)"
  c="$("$assess" compare "$work/$i.wav" "$work/$i.matched.wav" "$work/$r.wav")"
  before="$(figure "$c" input distance)"; after="$(figure "$c" output distance)"
  change="$(percent "$before" "$after")"
  grep -q "stay as they were" "$work/$i.match.log" && change="kept"
  printf '| %s → %s | %.2f → %.2f dB | %s | %s LU | %s LU | %s dB | %s dB | %s s |\n' "${names[$i]}" "${names[$r]}" \
    "$before" "$after" "$change" "$(figure "$c" output loudness)" "$(figure "$c" output range)" \
    "$(figure "$c" output peak)" "$(figure "$c" output rise)" "$(elapsed "$t0" "$t1")"
done

echo
whole="$music/Inevitable.ogg" # 4 min 8 s
t0="$(now)"
# shellcheck disable=SC2086
"$render" --plugin "$plugin" --learn $extra "$whole" "$work/whole.wav" >"$work/whole.log"
t1="$(now)"
printf 'learn on a whole track (%s, %s s, stereo): %s s\n' "$(basename "$whole" .ogg)" "$("$assess" length "$whole")" \
  "$(elapsed "$t0" "$t1")"
