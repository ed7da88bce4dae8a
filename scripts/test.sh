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
phase_done "build"

# Each test makes its own runtime and temporary directory; what ctest's
# reports need lives here.
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# The counts of every run, read from ctest's own JUnit report: the tests that
# ran and how they ended. A failed run goes on to the next, so the closing
# line counts them all.
passed=0 failed=0 skipped=0 status=0
run_tests() {
  local junit="$results/$1.xml"
  # Twice as many tests at once as the machine has cores: most of them
  # spend their time waiting for the program's ticks, not computing.
  ctest --test-dir "$1" --output-on-failure -j"$((2 * $(nproc)))" --timeout 300 \
    --output-junit "$junit" || status=1
  count_report "$junit" "$1"
}
# count_report JUNIT NAME: adds a ctest report's counts to the totals.
count_report() {
  local junit=$1
  if [[ ! -s $junit ]]; then
    echo "$2: ctest wrote no report" >&2
    failed=$((failed + 1)) status=1
    return
  fi
  # One <testcase> element a test; status "run" for a pass, "fail" for a
  # failure, "notrun" or "disabled" for a test that was skipped.
  local statuses
  statuses=$(grep -o '<testcase [^>]*>' "$junit" | grep -o ' status="[a-z]*"' || true)
  count() { grep -c "\"$1\"" <<<"$statuses" || true; }
  passed=$((passed + $(count run)))
  failed=$((failed + $(count fail)))
  skipped=$((skipped + $(count notrun) + $(count disabled)))
}

# Builds (configure included) run at the lowest priority beside a suite:
# its tests spend most of their time waiting for the program's ticks, and get
# the processor first whenever they need it. A build's output is shown only
# when it fails, and a failed build counts as a failure without ending the
# run, so the summary always comes.
background_build() {
  local name=$1
  shift
  (nice -n 19 "$@") >"$results/$name.log" 2>&1 &
}
build_ended() {
  if wait "$1"; then return 0; fi
  tail -n 60 "$results/$2.log" >&2
  echo "$2: the build failed" >&2
  failed=$((failed + 1)) status=1
  return 1
}

# The sanitized suite: the same tests, built with -O1 and line tables only
# (half the build time of the normal flags; reports still name every line).
# Every report ends the process with status 86, which no test expects of the
# program it starts, and a leak counts as a report.
background_build build-asan bash -c 'cmake -S . -B build-asan -DORVO_SANITIZE=ON \
  -DORVO_BENCH_AND_TOOLS=OFF -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" \
  "-DCMAKE_C_FLAGS=-O1 -g1" && cmake --build build-asan -j"$(nproc)"'
asan_build=$!
run_tests build
phase_done "tests, the sanitized build beside them"

asan_built=0
build_ended "$asan_build" build-asan && asan_built=1
phase_done "the rest of the sanitized build"

# The fuzz targets, built with clang, beside the sanitized suite.
background_build build-fuzz bash -c 'CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz &&
  cmake --build build-fuzz -j"$(nproc)"'
fuzz_build=$!
if ((asan_built)); then
  export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"
  export LSAN_OPTIONS="exitcode=86:suppressions=$PWD/tests/sanitizer-suppressions/lsan.supp:print_suppressions=0"
  run_tests build-asan
fi
phase_done "sanitized tests, the fuzz build beside them"

if build_ended "$fuzz_build" build-fuzz && ! fuzz/run.sh 20 build-fuzz; then
  echo "fuzzing: a target failed (see above)" >&2
  failed=$((failed + 1)) status=1
fi
phase_done "fuzzing"

# The serial library for Windows, cross-built with mingw-w64 and tested
# under Wine; the script installs both where they are missing.
scripts/build-windows.sh --output-junit "$results/build-windows.xml" || status=1
count_report "$results/build-windows.xml" build-windows
phase_done "Windows: cross-build and tests under Wine"

printf '%s\n' "${phases[@]}"
echo "total: $SECONDS s"
if ((skipped)); then echo "$skipped skipped"; fi
echo "$passed passed, $failed failed"
exit "$status"
