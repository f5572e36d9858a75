#!/usr/bin/env bash
# What Gain Match does on real music. The corpus is the Debian package singularity-music (a free
# game soundtrack, OGG), fetched from the package registry with apt-get download. Every track,
# 60 s from 30 s in (a track shorter than 90 s whole), goes through the plug-in with a setting
# that makes music louder (threshold -60 dB, tilt 0.5, low shelf +6 dB), once with Gain Match off
# and once on; the table gives the output's integrated loudness (EBU R128, the whole output)
# against the input's. With Gain Match on every difference should be within +-0.5 LU.
#
# Usage: scripts/gain-match-eval.sh [build-dir]   (default build/; needs orbane-render,
#        orbane-assess and Orbane.clap built there). The corpus is kept in $ORBANE_CORPUS_DIR
#        (default build-corpus/).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/corpus.sh

build="${1:-build}"
render="$build/tools/render/orbane-render"
assess="$build/tools/orbane-assess"
plugin="$build/binding/Orbane.clap"
need_files gain-match-eval "$render" "$assess" "$plugin"

music="$(corpus_music)"
work="$(mktemp -d "${TMPDIR:-/tmp}/orbane-gain-match-eval-XXXXXX")"
trap 'rm -rf "$work"' EXIT

strong=(--set threshold=-60 --set tilt=0.5 --set ls_gain=6)
echo "Gain Match: threshold -60 dB, tilt 0.5, low shelf +6 dB; the output's loudness against the input's"
echo
echo "| track | input | Gain Match off | Gain Match on |"
echo "|---|---|---|---|"
worst=0
while IFS= read -r -d '' f; do
  name="$(basename "$f" .ogg)"
  corpus_excerpt "$assess" "$f" "$work/in.wav"
  "$render" --plugin "$plugin" --compensate "${strong[@]}" "$work/in.wav" "$work/off.wav" >/dev/null
  "$render" --plugin "$plugin" --compensate "${strong[@]}" --set gain_match=1 "$work/in.wav" "$work/on.wav" >/dev/null
  li="$("$assess" loudness "$work/in.wav")"
  off="$("$assess" loudness "$work/off.wav")"
  on="$("$assess" loudness "$work/on.wav")"
  printf '| %s | %.1f LUFS | %+.2f LU | %+.2f LU |\n' "$name" "$li" "$(awk -v a="$off" -v b="$li" 'BEGIN { print a - b }')" \
    "$(awk -v a="$on" -v b="$li" 'BEGIN { print a - b }')"
  worst="$(awk -v w="$worst" -v a="$on" -v b="$li" 'BEGIN { d = a - b; if (d < 0) d = -d; print (d > w ? d : w) }')"
done < <(find "$music" -name '*.ogg' -print0 | LC_ALL=C sort -z)
echo
printf 'largest difference with Gain Match on: %.2f LU\n' "$worst"
