#!/usr/bin/env bash
# The test command's own bookkeeping, with every tool it runs replaced by a
# stub: a fuzz target that fails, or a build that cannot even be configured,
# shows in the exit status and in the closing count, and ends neither the
# run nor its summary.
#
#   tests/scripts/test_command_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run_case NAME FAILING: FAILING is what fails (fuzz-run, fuzz-configure or
# asan-configure).
run_case() {
  local tree="$work/$1" failing=$2
  mkdir -p "$tree/scripts" "$tree/fuzz" "$tree/stubs"
  cp "$source_dir/scripts/test.sh" "$tree/scripts/"
  printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-deps.sh"
  printf '#!/bin/sh\nexec ctest --test-dir build-windows "$@"\n' >"$tree/scripts/build-windows.sh"
  printf '#!/bin/sh\n[ %s != fuzz-run ]\n' "$failing" >"$tree/fuzz/run.sh"
  cat >"$tree/stubs/cmake" <<EOF
#!/bin/sh
echo "cmake \$*" >>"$tree/calls"
case "$failing:\$*" in
  fuzz-configure:*"-S fuzz"*|asan-configure:*"-B build-asan"*) exit 1 ;;
esac
exit 0
EOF
  # One passing test a run, reported as ctest reports it.
  cat >"$tree/stubs/ctest" <<EOF
#!/bin/sh
echo "ctest \$*" >>"$tree/calls"
while [ \$# -gt 0 ]; do [ "\$1" = --output-junit ] && junit=\$2; shift; done
echo '<testsuite><testcase name="t" status="run"/></testsuite>' >"\$junit"
EOF
  chmod +x "$tree/scripts/"*.sh "$tree/fuzz/run.sh" "$tree/stubs/"*
  local rc=0
  PATH="$tree/stubs:$PATH" "$tree/scripts/test.sh" >"$tree/out" 2>&1 || rc=$?
  local last
  last=$(tail -n 1 "$tree/out")
  # The normal build's, the sanitized build's and the Windows build's.
  local want_suites=3
  [[ $failing == asan-configure ]] && want_suites=2
  local suites
  suites=$(grep -c '^ctest ' "$tree/calls" || true)
  if ((rc == 0)) || [[ ! $last =~ ^[0-9]+\ passed,\ [1-9][0-9]*\ failed$ ]] ||
     ((suites != want_suites)); then
    echo "$1: exit status $rc, $suites suites run (want $want_suites), last line: $last" >&2
    sed 's/^/    /' "$tree/out" >&2
    failures=$((failures + 1))
  fi
}

run_case "a failing fuzz target" fuzz-run
run_case "a fuzz build that cannot be configured" fuzz-configure
run_case "a sanitized build that cannot be configured" asan-configure
exit $((failures > 0))
