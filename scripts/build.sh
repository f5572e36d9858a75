#!/usr/bin/env bash
# Configures and builds Orbane. Usage: scripts/build.sh [build-dir] [extra cmake args...]
# The build directory defaults to build/ (Release).
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build}"
shift || true

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

cmake -S . -B "$dir" -G Ninja "$@"
cmake --build "$dir" --parallel "$(nproc)"
