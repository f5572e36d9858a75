#!/usr/bin/env bash
# Configures and builds Orbane. Usage: scripts/build.sh [build-dir] [extra cmake args...]
# The build directory defaults to build/ (Release).
# Optional, for scripts that need less than the whole build:
#   ORBANE_BUILD_TARGETS="a b"   builds only these targets (and what they depend on);
#   ORBANE_BUILD_STEP=configure  only configures; ORBANE_BUILD_STEP=build only builds an
#                                already configured folder (the cmake args are then unused).
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build}"
shift || true

step="${ORBANE_BUILD_STEP:-all}"
case "$step" in
    all|configure|build) ;;
    *) echo "build.sh: ORBANE_BUILD_STEP must be configure or build, not '$step'" >&2; exit 2 ;;
esac

build_args=(--parallel "$(nproc)")
read -r -a targets <<< "${ORBANE_BUILD_TARGETS:-}"
if [ ${#targets[@]} -gt 0 ]; then
    build_args+=(--target "${targets[@]}")
fi

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

if [ "$step" != build ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
fi
if [ "$step" != configure ]; then
    cmake --build "$dir" "${build_args[@]}"
fi
