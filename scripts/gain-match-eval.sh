#!/usr/bin/env bash
# What Gain Match does on real music. The corpus is the Debian package singularity-music (a free
# game soundtrack, OGG), fetched from the package registry with apt-get download. Every track,
# 60 s from 30 s in (a track shorter than 90 s whole), goes through the plug-in with a setting
# that makes music louder (threshold -60 dB, tilt 0.5, low shelf +6 dB), once with Gain Match off
# and once on; the table gives the output's integrated loudness (EBU R128, the whole output)
# against the input's. With Gain Match on every difference should be within +-0.5 LU. A second
# table gives the same excerpts window by window (orbane-assess gain-match, through the core):
# short-term loudness (3 s, after the first 3 s) within +-1 LU of the input's, the largest rise of
# a band's spread over the render with Gain Match off, and with bypass switched every 2 s the
# loudness jump at each switch beyond the music's own (mean / mean size / largest, LU).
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
windows=()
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
  figures="$("$assess" gain-match "$work/in.wav" threshold=-60 tilt=0.5 ls_gain=6)"
  windows+=("$(awk -v name="$name" '
    /^integrated/ { within = $10; spread = $14 }
    /^bypass/ { on = $4 " / " $6 " / " $8; over = substr($10, 2) " of " $12; off = $17 " / " $19 " / " $21 }
    END { printf "| %s | %s %% | %s dB | %s (%s over 1 LU) | %s |", name, within, spread, on, over, off }' <<<"$figures")")
  worst="$(awk -v w="$worst" -v a="$on" -v b="$li" 'BEGIN { d = a - b; if (d < 0) d = -d; print (d > w ? d : w) }')"
done < <(find "$music" -name '*.ogg' -print0 | LC_ALL=C sort -z)
echo
printf 'largest difference with Gain Match on: %.2f LU\n' "$worst"
echo
echo "| track | short-term within +-1 LU | spread rise | bypass jumps, on | bypass jumps, off |"
echo "|---|---|---|---|---|"
printf '%s\n' "${windows[@]}"
