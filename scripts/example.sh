#!/usr/bin/env bash
# The main job: installs what is missing, builds what the example needs (the CLAP plug-in and
# orbane-render), renders the built-in bass-heavy example through the built Orbane.clap with
# orbane-render in both engines and prints the per-band balance before and after.
# build/ is configured as scripts/build.sh configures it (Release, tests and benchmark on); only the
# two targets are built, so a later `scripts/build.sh` builds the rest in the same folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
ORBANE_BUILD_TARGETS="orbane_clap orbane-render" bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
exec bash scripts/run-example.sh
