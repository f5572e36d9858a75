#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite three ways:
#   1. the Release build, as shipped;
#   2. under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the concurrency tests under ThreadSanitizer.
# GUI tests run headless under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Tests never reach the internet: the update check of every editor a test opens goes to a
# closed loopback port (test builds only honour this variable).
export ORBANE_TEST_VERSION_URL="http://127.0.0.1:9/version.txt"

# Tests never see the real home directory.
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT

run_ctest() {
    local dir="$1"; shift
    xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$dir" --output-on-failure "$@"
}

# Test builds carry the test-only hooks (ORBANE_TEST_HOOKS); build/ for users never does.
echo "== Release build"
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Release -DORBANE_TEST_HOOKS=ON
run_ctest build-test

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBANE_SANITIZE=ON -DORBANE_BUILD_BENCH=OFF -DORBANE_TEST_HOOKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
    run_ctest build-asan

echo "== ThreadSanitizer (concurrency tests)"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBANE_TSAN=ON -DORBANE_BUILD_BENCH=OFF -DORBANE_TEST_HOOKS=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -R "Concurrent|WhileAudio"
