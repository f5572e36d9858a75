#!/usr/bin/env bash
# The main job: installs what is missing, builds Orbane, renders the built-in bass-heavy
# example through the built Orbane.clap with orbane-render in both engines and prints the
# per-band balance before and after.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
exec bash scripts/run-example.sh
