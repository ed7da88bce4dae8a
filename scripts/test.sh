#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

phase_start=$SECONDS
phases=()
phase_done() {
  phases+=("$1: $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}

scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"

# Qt wants a private runtime directory; the tests' virtual ports live there.
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

# Most tests wait on timers and serial lines rather than the CPU: four at a
# time keeps both cores busy.
ctest --test-dir build --output-on-failure -j4 --timeout 300
phase_done "build and tests"

# The sanitized suite: the same tests, built with -O1 and line tables only
# (half the build time of the normal flags; reports still name every line).
# Every report ends the process with status 86, which no test expects of the
# program it starts, and a leak counts as a report.
cmake -S . -B build-asan -DORVO_SANITIZE=ON -DORVO_BENCH_AND_TOOLS=OFF \
  -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1"
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"
export LSAN_OPTIONS="exitcode=86:suppressions=$PWD/tests/sanitizer-suppressions/lsan.supp:print_suppressions=0"
ctest --test-dir build-asan --output-on-failure -j4 --timeout 300
phase_done "sanitized build and tests"

fuzz/run.sh 20 build-fuzz
phase_done "fuzzing"

printf '%s\n' "${phases[@]}"
echo "total: $SECONDS s"
# Any failure has ended the script by now: every test of both runs passed.
count_tests() { ctest --test-dir "$1" -N | awk '/^Total Tests:/ {print $3}'; }
echo "tests: $(($(count_tests build) + $(count_tests build-asan))) passed, 0 failed"
