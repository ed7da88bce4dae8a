#!/bin/sh
# The performance figures of the program, side by side with a plain Qt/Qwt
# floor (floor_panel) where one exists, in one run of about four minutes:
# start-up and memory headless and under Xvfb, the tick's own work, CPU while
# idle, ":DATA?" latency and the continuous line rate against the 0.3 s read
# window. Builds what it needs; prints each program's figures as they come,
# then a compact table.
#
#   bench/perf/run.sh
#
# ORVO_BENCH_BUILD names the build directory (default build-bench). The
# machine should be otherwise quiet: every figure is wall or CPU time.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build-bench}
bin=$build/bench-bin

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target tick_work protocol_bench perf_probe floor_panel >/dev/null

out=$(mktemp -d /tmp/orvo-perf-XXXXXX)
trap 'rm -rf "$out"' EXIT
mkdir -m 700 "$out/run"
export XDG_RUNTIME_DIR="$out/run"

step() {
  name=$1
  shift
  echo "== $name"
  "$@" 2>"$out/$name.err" | tee "$out/$name.txt" || {
    echo "$name failed:" >&2
    cat "$out/$name.err" >&2
    exit 1
  }
}

# get FILE KEY: the value of one figure.
get() { awk -v k="$2" '$1 == k { print $2 }' "$out/$1.txt"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2fx", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
row() { printf '%-44s %11s %11s %8s  %s\n' "$1" "$2" "$3" "$4" "$5"; }

step tick_work env QT_QPA_PLATFORM=offscreen "$bin/tick_work" 3000
step sim_headless "$bin/perf_probe" simulator --platform offscreen --runs 3 --ticks 100
step sim_xvfb xvfb-run -a "$bin/perf_probe" simulator --platform xcb --runs 3 --ticks 100
step floor_headless "$bin/perf_probe" floor "$bin/floor_panel" --platform offscreen --runs 3 --ticks 100
step floor_xvfb xvfb-run -a "$bin/perf_probe" floor "$bin/floor_panel" --platform xcb --runs 3 --ticks 100
step idle "$bin/perf_probe" idle "$bin/floor_panel" --seconds 30
work=$(get tick_work tick.work.median)
step protocol "$bin/protocol_bench" --queries 200 --stream-seconds 20 --work-us "$work"

echo
echo "== Machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
  "$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
row "figure" "simulator" "floor" "ratio" "bound / note"
for p in headless xvfb; do
  s=$(get "sim_$p" sim.first_tick.median)
  f=$(get "floor_$p" floor.first_tick.median)
  row "start-up to first tick, $p (ms)" "$s" "$f" "$(ratio "$s" "$f")" "both include the 0.2 s first interval"
  s=$(get "sim_$p" sim.rss.vmrss)
  f=$(get "floor_$p" floor.rss.vmrss)
  row "VmRSS after ~100 ticks, $p (MB)" "$(mb "$s")" "$(mb "$f")" "$(ratio "$s" "$f")" ""
done
s=$(get tick_work tick.work.median)
f=$(get floor_headless floor.tick.work.median)
row "tick's own work, median (us)" "$s" "$f" "$(ratio "$s" "$f")" "generate+show+interpret, offscreen"
s=$(get tick_work tick.work.p99)
f=$(get floor_headless floor.tick.work.p99)
row "tick's own work, p99 (us)" "$s" "$f" "$(ratio "$s" "$f")" ""
row "whole TimerCB, read time-out 0, median (us)" "$(get tick_work tick.timercb.median)" "" "" ""
row "event-loop pass after a tick, median (us)" "$(get tick_work tick.event_loop.median)" "" "" "in process; the /proc figure holds all of it"
f=$(get idle idle.floor.cpu)
for c in no_client silent_client; do
  s=$(get idle "idle.sim_$c.cpu")
  row "CPU idle, $c (% of one core)" "$s" "$f" "$(ratio "$s" "$f")" "30 s at the 0.2 s interval"
done
s=$(get idle idle.sim_silent_client.cpu_per_tick)
f=$(get idle idle.floor.cpu_per_tick)
row "CPU per tick from /proc (ms)" "$s" "$f" "$(ratio "$s" "$f")" "sim: 0.3 s ticks; floor: 0.2 s"
b=$(get protocol bound.latency)
period=$(get protocol stream.gap.median)
for k in median p99 worst; do
  s=$(get protocol "latency.$k")
  row ":DATA? latency, $k (ms)" "$s" "" "" "$(ratio "$s" "$b") of the $b ms bound; tick period $period ms"
done
row ":DATA? unanswered in 2 s (of 200)" "$(get protocol latency.unanswered)" "" "" "each sent again"
s=$(get protocol stream.lines_per_s)
b=$(get protocol bound.lines_per_s)
row "continuous lines per second" "$s" "" "" "$(ratio "$s" "$b") of the bound 1/(0.3 s + work) = $b"
row "continuous tick period, median (ms)" "$period" "" "" "line to line: read window + work + repaint"
row "malformed lines (stream, replies)" \
  "$(get protocol stream.malformed), $(get protocol latency.malformed)" "" "" \
  "$(get protocol stream.lines) lines of four values, %lg round trip"
