#!/bin/sh
# The timing benchmarks, run by hand: ":DATA?" answered at the line's end on
# a virtual port and on a TCP port, against a plain echo responder on a
# pseudo-terminal pair and on TCP (10 000 back-to-back queries each, and a
# few at the tick for scale), then wire timing and the latency timer, on a
# virtual port and on a TCP port, then how late lines held by a `delay`
# fault arrive. A few minutes.
#
#   bench/timing/run.sh [QUERIES]
#
# ORVO_BENCH_BUILD names the build directory (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build-bench}
queries=${1:-10000}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target line_latency wire_timing held_lines Orvo_Daskel >/dev/null

runtime=$(mktemp -d /tmp/orvo-bench-XXXXXX)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"

echo "== replies at the line's end ($queries back-to-back queries)"
XDG_RUNTIME_DIR=$runtime "$build/bench-bin/line_latency" --queries "$queries"
echo "== wire timing and the latency timer"
XDG_RUNTIME_DIR=$runtime "$build/bench-bin/wire_timing" --rounds 20
echo "== lines held by a delay fault"
XDG_RUNTIME_DIR=$runtime "$build/bench-bin/held_lines"
