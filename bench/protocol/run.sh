#!/bin/sh
# The protocol benchmark, run by hand: builds what it needs, times the tick's
# own work in process, then runs the program headless on a virtual port and
# measures ":DATA?" latency and the continuous line rate against the bounds
# that work sets. About two minutes.
#
#   bench/protocol/run.sh [QUERIES] [STREAM_SECONDS]
#
# ORVO_BENCH_BUILD names the build directory (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build-bench}
queries=${1:-200}
seconds=${2:-20}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target tick_work protocol_bench >/dev/null

runtime=$(mktemp -d /tmp/orvo-bench-XXXXXX)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"

echo "== tick's own work (in process, offscreen, 3000 ticks)"
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen "$build/bench-bin/tick_work" 3000 \
  2>/dev/null | tee "$runtime/tick.txt"
work=$(awk '$1 == "tick.work.median" { print $2 }' "$runtime/tick.txt")

echo "== the protocol seen by a controller ($queries queries, ${seconds} s of continuous data)"
"$build/bench-bin/protocol_bench" --queries "$queries" --stream-seconds "$seconds" --work-us "$work"
