#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each of them: first on every
# checked-in regression input, then fuzzing for a fixed time from a copy of
# its seed corpus. Any crash, sanitizer report or failed check fails the run.
#
#   fuzz/run.sh [seconds-per-target] [build-dir] [target...]
#
# Defaults: 20 seconds, build-fuzz, every target. Nothing is written into
# the source tree: corpora and crash inputs live in a temporary directory,
# which is kept (and named) when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=${2:-build-fuzz}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(interpreter ini_list telnet_codec control); fi

CC=clang CXX=clang++ cmake -S fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# Files saved by the INI target go to memory where there is a tmpfs: each
# save syncs to disk, and on a real disk that costs most of the time.
tmp_root=${TMPDIR:-/tmp}
if [[ -d /dev/shm && -w /dev/shm ]]; then tmp_root=/dev/shm; fi

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Fuzzes one target; its lines go to standard output, and it fails as the
# target does.
fuzz_one() {
  local target=$1 binary="$build/${1}_fuzz" options=(-timeout=10) work ok=1 runs
  case $target in
    interpreter) options+=(-max_len=5200 -dict=fuzz/interpreter.dict) ;;
    ini_list) options+=(-max_len=8192) ;;
    control) options+=(-max_len=4096) ;;
    telnet_codec) options+=(-max_len=1024 -dict=fuzz/telnet.dict) ;;
  esac

  work=$(mktemp -d "$tmp_root/orvo-fuzz-$target.XXXXXX")
  mkdir "$work/corpus" "$work/tmp"
  cp -r "fuzz/corpus/$target/." "$work/corpus/"
  local regressions=()
  if [[ -d fuzz/regressions/$target ]]; then
    mapfile -t regressions < <(find "fuzz/regressions/$target" -type f | sort)
  fi

  if ((${#regressions[@]})) &&
     ! TMPDIR="$work/tmp" "$binary" "${options[@]}" "${regressions[@]}" >"$work/regressions.log" 2>&1; then
    echo "fuzz $target: a regression input fails, see $work/regressions.log"
    tail -n 30 "$work/regressions.log"
    ok=0
  fi
  if ((ok)) &&
     ! TMPDIR="$work/tmp" "$binary" "${options[@]}" -max_total_time="$seconds" \
         -artifact_prefix="$work/" "$work/corpus" >"$work/fuzz.log" 2>&1; then
    echo "fuzz $target: crash; input and log kept in $work"
    grep -v -e '^#[0-9]' "$work/fuzz.log" | tail -n 40
    ok=0
  fi

  if ((ok)); then
    runs=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$work/fuzz.log" | tail -n 1)
    echo "fuzz $target: ${#regressions[@]} regression inputs pass; ${runs:-no summary}s, no crash"
    rm -rf "$work"
  fi
  ((ok))
}

for target in "${targets[@]}"; do
  case $target in
    interpreter | ini_list | control | telnet_codec) ;;
    *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
  esac
done

# As many targets at once as there are cores (each fuzzes on one); each
# one's lines are shown together once all have ended.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  { fuzz_one "$target" || touch "$reports/$target.failed"; } >"$reports/$target" 2>&1 &
done
wait
status=0
for target in "${targets[@]}"; do
  if [[ -e $reports/$target.failed ]]; then
    cat "$reports/$target" >&2
    status=1
  else
    cat "$reports/$target"
  fi
done
exit $status
