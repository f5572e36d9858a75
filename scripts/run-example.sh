#!/usr/bin/env bash
# Balances the built-in bass-heavy example through the built plug-in, once with each engine,
# and prints the per-band levels before and after.
# Needs an existing build in build/ (scripts/build.sh); BUILD_DIR=... picks another one.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD_DIR:-build}"
render="$build/tools/render/orbane-render"
plugin="$build/binding/Orbane.clap"

for f in "$render" "$plugin"; do
  if [ ! -e "$f" ]; then
    echo "run-example: $f not found; build first (bash scripts/build.sh $build)" >&2
    exit 1
  fi
done

out="$(mktemp -d "${TMPDIR:-/tmp}/orbane-example-XXXXXX")"
example="$out/example.wav"
"$render" --make-example "$example"

# The example is a moderately quiet mix: a -60 dB threshold lets every band take part.
for engine in 1 0; do
  if [ "$engine" = 1 ]; then name="linear-phase"; else name="minimum-phase"; fi
  result="$out/balanced-$name.wav"
  echo
  echo "== $name engine (linphase=$engine)"
  "$render" --plugin "$plugin" --set linphase="$engine" --set threshold=-60 --compensate --report 32 "$example" "$result"
done

echo
echo "input:  $example"
echo "output: $out/balanced-linear-phase.wav"
echo "output: $out/balanced-minimum-phase.wav"
