#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite three ways:
#   1. the Release build, as shipped;
#   2. under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the concurrency tests under ThreadSanitizer (only the test programs holding them are built).
# Between the first two, the products are also built as users build them (no test hooks).
# GUI tests run headless under Xvfb. The time of every phase is printed at the end as a table,
# also when a phase fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every pass builds what it says below, whatever the caller's environment holds.
unset ORBANE_BUILD_TARGETS ORBANE_BUILD_STEP

# ---------------------------------------------------------------------------------------------
# Phase timing: "timed PASS STEP command..." runs the command and keeps its duration for the table.
declare -A phase_seconds=()
declare -A phase_failed=()
passes=()
current_pass=""
current_step=""
current_start=0
script_start=$SECONDS

timed()
{
    current_pass="$1" current_step="$2"
    shift 2
    case " ${passes[*]} " in *" $current_pass "*) ;; *) passes+=("$current_pass") ;; esac
    current_start=$SECONDS
    "$@"
    phase_seconds["$current_pass/$current_step"]=$((SECONDS - current_start))
    current_step=""
}

mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

print_phase_times()
{
    local pass step cell total key any_failed=0
    echo
    echo "== Time per phase (minutes:seconds)"
    printf '%-12s %14s %14s %14s %14s\n' pass configure build test total
    for pass in "${passes[@]}"; do
        [ "$pass" = setup ] && continue
        printf '%-12s' "$pass"
        total=0
        for step in configure build test; do
            key="$pass/$step"
            cell="-"
            if [ -n "${phase_seconds[$key]+x}" ]; then
                cell=$(mmss "${phase_seconds[$key]}")
                total=$((total + phase_seconds[$key]))
                if [ -n "${phase_failed[$key]+x}" ]; then cell="$cell failed"; any_failed=1; fi
            fi
            printf ' %14s' "$cell"
        done
        printf ' %14s\n' "$(mmss "$total")"
    done
    if [ -n "${phase_seconds[setup/setup]+x}" ]; then
        printf '%-12s %14s' setup "$(mmss "${phase_seconds[setup/setup]}")"
        [ -n "${phase_failed[setup/setup]+x}" ] && { printf ' failed'; any_failed=1; }
        echo
    fi
    printf '%-12s %14s\n' "whole run" "$(mmss $((SECONDS - script_start)))"
    if [ "$any_failed" = 0 ] && [ "${1:-0}" != 0 ]; then
        echo "failed between the timed phases (status $1)"
    fi
}

temp_home=""
finish()
{
    local status=$?
    # A phase that did not come back is the one that failed: record how long it ran.
    if [ -n "$current_step" ]; then
        phase_seconds["$current_pass/$current_step"]=$((SECONDS - current_start))
        phase_failed["$current_pass/$current_step"]=1
    fi
    print_phase_times "$status" || true
    if [ -n "$temp_home" ]; then rm -rf "$temp_home"; fi
    exit "$status"
}
trap finish EXIT

# ---------------------------------------------------------------------------------------------
timed setup setup bash scripts/setup.sh

# Tests never reach the internet: the update check of every editor a test opens goes to a
# closed loopback port (test builds only honour this variable).
export ORBANE_TEST_VERSION_URL="http://127.0.0.1:9/version.txt"

# The builds use the machine's compiler cache, where the development builds left their objects.
# ccache keeps it under HOME by default, so find it (and the settings file that goes with it)
# before HOME is replaced below. Only the builds are given these paths; the test runs never are.
# A CCACHE_DIR or CCACHE_CONFIGPATH set by the caller is exported already and stays in force.
build_env=()
if [ -z "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null 2>&1; then
    cache_dir=$(ccache -k cache_dir 2>/dev/null || true)
    if [ -z "$cache_dir" ]; then
        # ccache before 4.0 has no -k; it keeps its cache in ~/.ccache.
        cache_dir="$HOME/.ccache"
    fi
    build_env+=("CCACHE_DIR=$cache_dir")
    if [ -z "${CCACHE_CONFIGPATH:-}" ]; then
        # Without CCACHE_DIR, ccache reads its settings from a file of its own choosing
        # (e.g. ~/.config/ccache/ccache.conf); setting CCACHE_DIR would switch to
        # $CCACHE_DIR/ccache.conf, so keep the file it uses now.
        config_file=$(ccache --show-stats --verbose 2>/dev/null \
                      | sed -n -e 's/^ *Config file: *//p' -e 's/^primary config  *//p' | head -n 1)
        if [ -n "$config_file" ]; then
            build_env+=("CCACHE_CONFIGPATH=$config_file")
        fi
    fi
fi

# The framework's juce_core.cpp expands __DATE__ and __TIME__ (its compilation date), which
# ccache would otherwise compile anew in every build folder, in each of the three passes. The test
# builds let it come from the cache (their compilation date is then that of the cached object);
# builds for users never get this setting.
build_env+=("CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}time_macros")

# Tests never see the real home directory (the builds run test programs too, to list their tests).
temp_home="$(mktemp -d)"
export HOME="$temp_home"

# build PASS DIR [cmake args...]: configures and builds DIR, each step timed on its own.
# ORBANE_BUILD_TARGETS, when set, limits the build to those targets.
build()
{
    local pass="$1" dir="$2"
    shift 2
    timed "$pass" configure env "${build_env[@]}" ORBANE_BUILD_STEP=configure bash scripts/build.sh "$dir" "$@"
    timed "$pass" build env "${build_env[@]}" ORBANE_BUILD_STEP=build bash scripts/build.sh "$dir"
}

run_ctest() {
    local dir="$1"; shift
    xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$dir" --output-on-failure "$@"
}

# The Release and sanitizer passes run as many tests at a time as the machine has cores: each test
# is a process of its own with its own temporary folders. The concurrency tests under
# ThreadSanitizer run one at a time: each keeps the cores busy with threads of its own.
test_jobs=$(nproc)

# The ThreadSanitizer pass runs the tests whose names match this pattern.
tsan_tests="Concurrent|WhileAudio"

# The test programs that hold those tests, read from the Release build's test list (the Release
# build has every test program; gtest_discover_tests names each test's program as its command).
# Test targets are named like their programs.
tsan_test_targets()
{
    ctest --test-dir build-test --show-only=json-v1 -R "$tsan_tests" | python3 -c '
import json, os, sys
programs = {os.path.basename(t["command"][0]) for t in json.load(sys.stdin).get("tests", []) if t.get("command")}
print(" ".join(sorted(programs)))'
}

# Test builds carry the test-only hooks (ORBANE_TEST_HOOKS); build/ for users never does.
echo "== Release build"
build Release build-test -DCMAKE_BUILD_TYPE=Release -DORBANE_TEST_HOOKS=ON
timed Release test run_ctest build-test --parallel "$test_jobs"

# The products as users build them, without the test-only hooks: the test builds above always
# have them, so a file that compiles only beside a hook would otherwise go unnoticed until
# scripts/example.sh or a package build fails.
echo "== Build for users (no test hooks)"
build User build-user -DCMAKE_BUILD_TYPE=Release -DORBANE_TEST_HOOKS=OFF -DORBANE_BUILD_TESTS=OFF -DORBANE_BUILD_BENCH=OFF

tsan_targets=$(tsan_test_targets)
if [ -z "$tsan_targets" ]; then
    echo "no test matches '$tsan_tests': the ThreadSanitizer pass would run nothing" >&2
    exit 1
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build ASan+UBSan build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBANE_SANITIZE=ON -DORBANE_BUILD_BENCH=OFF -DORBANE_TEST_HOOKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
    timed ASan+UBSan test run_ctest build-asan --parallel "$test_jobs"

echo "== ThreadSanitizer (concurrency tests; builds $tsan_targets)"
ORBANE_BUILD_TARGETS="$tsan_targets" \
    build TSan build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBANE_TSAN=ON -DORBANE_BUILD_BENCH=OFF -DORBANE_TEST_HOOKS=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 timed TSan test run_ctest build-tsan -R "$tsan_tests"
