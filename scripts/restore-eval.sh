#!/usr/bin/env bash
# Whether Match takes a known error back out of real music. Every track of the corpus (the
# Debian package singularity-music, OGG; 60 s from 30 s in, a track shorter than 90 s whole) gets
# each of five broad EQ errors (orbane-assess eq: shelves and bells of the audio-EQ cookbook,
# +-5 to 6 dB, no bell narrower than Q 1.4); the damaged track then goes through
# orbane-render --match ORIGINAL --loudness-match, and the rendered output is measured against
# the original with orbane-assess compare (the distance of scripts/assistant-eval.sh: de-meaned
# 1/3-octave levels, first 5 s skipped). Prints, per case, the distance before and after and the
# share of the error removed, then the median and the weakest case.
#
# Usage: scripts/restore-eval.sh [build-dir] [jobs]   (default build/ and 3 runs at a time;
#        needs orbane-render, orbane-assess and Orbane.clap there). EXTRA_ARGS are passed to
#        orbane-render (for example EXTRA_ARGS="--smoothing 2/3"). The corpus is kept in
#        $ORBANE_CORPUS_DIR (default build-corpus/).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/corpus.sh

build="${1:-build}"
jobs="${2:-3}"
render="$build/tools/render/orbane-render"
assess="$build/tools/orbane-assess"
plugin="$build/binding/Orbane.clap"
need_files restore-eval "$render" "$assess" "$plugin"

music="$(corpus_music)"
work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-restore-eval-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The errors: name, then the bands.
cases=(
  "boomy-dull|ls:150:5 hs:5000:-6"
  "thin-bright|ls:150:-5 hs:5000:5"
  "boxy-harsh|bell:300:5:1.4 bell:3000:5:1.4"
  "honky|bell:1000:6:1.4"
  "scooped|bell:700:-6:0.7"
)

tracks=()
while IFS= read -r -d '' f; do tracks+=("$f"); done < <(find "$music" -name '*.ogg' -print0 | LC_ALL=C sort -z)
[ "${#tracks[@]}" -gt 0 ] || { echo "restore-eval: no tracks in $music" >&2; exit 1; }

jobsfile="$work/jobs"
: >"$jobsfile"
for i in "${!tracks[@]}"; do
  corpus_excerpt "$assess" "${tracks[$i]}" "$work/$i.wav"
  basename "${tracks[$i]}" .ogg >"$work/$i.name"
  for c in "${!cases[@]}"; do
    echo "$i $c" >>"$jobsfile"
  done
done

export render assess plugin work
export EXTRA_ARGS="${EXTRA_ARGS:-}"
one() { # track case bands...
  local i="$1" c="$2"; shift 2
  "$assess" eq "$work/$i.wav" "$work/$i.$c.damaged.wav" "$@"
  # shellcheck disable=SC2086
  "$render" --plugin "$plugin" --match "$work/$i.wav" --loudness-match --compensate $EXTRA_ARGS \
    "$work/$i.$c.damaged.wav" "$work/$i.$c.restored.wav" >"$work/$i.$c.log"
  "$assess" compare "$work/$i.$c.damaged.wav" "$work/$i.$c.restored.wav" "$work/$i.wav" >"$work/$i.$c.compare"
  rm -f "$work/$i.$c.damaged.wav" "$work/$i.$c.restored.wav"
}
export -f one
while read -r i c; do
  bands="${cases[$c]#*|}"
  # shellcheck disable=SC2086
  echo "$i $c $bands"
done <"$jobsfile" | xargs -P "$jobs" -L 1 bash -c 'one "$@"' _

figure() { awk -v what="$2" -v field="$3" '$1 == what { for (i = 1; i <= NF; ++i) if ($i == field) print $(i + 1) }' "$1"; }

echo "| track | case | distance to the original before → after | removed | kept |"
echo "|---|---|---|---|---|"
shares="$work/shares"
: >"$shares"
for i in "${!tracks[@]}"; do
  for c in "${!cases[@]}"; do
    f="$work/$i.$c.compare"
    before="$(figure "$f" input distance)"; after="$(figure "$f" output distance)"
    share="$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.1f", (b > 0 ? 100 * (1 - a / b) : 0) }')"
    kept="$(sed -n 's/^  kept: \([^,]*\),.*/\1/p' "$work/$i.$c.log" | sed 's/ (.*//')"
    grep -q "stay as they were" "$work/$i.$c.log" && kept="nothing (settings kept)"
    echo "$share $(cat "$work/$i.name") ${cases[$c]%%|*}" >>"$shares"
    printf '| %s | %s | %.2f → %.2f dB | %s %% | %s |\n' "$(cat "$work/$i.name")" "${cases[$c]%%|*}" "$before" "$after" "$share" "$kept"
  done
done
echo
sort -g "$shares" | awk '{ v[NR] = $1; line[NR] = $0 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "median removed: %.1f %% of %d cases; weakest: %s %%\n", m, NR, line[1] }'
