#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Orbane needs.
# Idempotent: safe to run again; skips apt-get when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  juce-modules-source
  libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libasound2-dev libflac-dev libvorbis-dev libogg-dev
  libsndfile1-dev libexpat1-dev libebur128-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev
  xvfb xauth python3
  lv2-dev lilv-utils jalv jackd2 libjack-jackd2-dev x11-utils
  dpkg-dev lintian help2man librsvg2-bin desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The shared real-music corpus that the assistant's tests and scripts measure on: the Debian
# package singularity-music, fetched from the package registry (apt-get download) into
# $ORBANE_CORPUS_DIR (default build-corpus/ in the source tree), the first time only.
cd "$(dirname "$0")/.."
. scripts/corpus.sh
if ! corpus_music >/dev/null 2>&1; then
  # A machine whose package lists were never read cannot find the package yet.
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  $SUDO apt-get update || true
  if ! corpus_music >/dev/null; then
    # The build and the example do not need it; the real-music tests fail, naming it, until it is there.
    echo "setup: could not fetch singularity-music into ${ORBANE_CORPUS_DIR:-build-corpus/}; the real-music tests need it" >&2
  fi
fi
