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

ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300
phase_done "build and tests"

# The sanitized suite. Most tests wait on timers rather than the CPU, so they
# run four at a time. Every report ends the process with status 86, which no
# test expects of the program it starts, and a leak counts as a report.
cmake -S . -B build-asan -DORVO_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
asan_options="halt_on_error=1:exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"
export LSAN_OPTIONS="exitcode=86:suppressions=$PWD/tests/sanitizer-suppressions/lsan.supp:print_suppressions=0"
# The flood test measures the program's memory growth, and the freed memory
# that AddressSanitizer holds back to catch use after free would count as
# growth; it runs on its own without that quarantine, beside the rest.
memory_test='Faults.AFloodOfRandomBytesNeitherStopsRepliesNorGrowsMemory'
ASAN_OPTIONS="$asan_options:quarantine_size_mb=0" \
  ctest --test-dir build-asan --output-on-failure --timeout 300 -R "^$memory_test\$" \
  >"$XDG_RUNTIME_DIR/memory-test.log" 2>&1 &
memory_pid=$!
suite=0
ASAN_OPTIONS="$asan_options" \
  ctest --test-dir build-asan --output-on-failure -j4 --timeout 300 -E "^$memory_test\$" || suite=$?
memory=0
wait "$memory_pid" || memory=$?
cat "$XDG_RUNTIME_DIR/memory-test.log"
if ((suite || memory)); then exit 1; fi
phase_done "sanitized build and tests"

fuzz/run.sh 20 build-fuzz
phase_done "fuzzing"

printf '%s\n' "${phases[@]}"
echo "total: $SECONDS s"
