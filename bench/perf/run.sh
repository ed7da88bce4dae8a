#!/bin/sh
# The performance figures of the program, side by side with the same program
# before the lean headless mode (a baseline built from an earlier revision)
# and a plain Qt/Qwt floor (floor_panel), in one run of about seven minutes:
# start-up and memory headless and under Xvfb, the tick's own work, CPU while
# idle, ":DATA?" latency and the continuous line rate against the 0.3 s read
# window, start-up to a first answer in line mode against a bare C program on
# a pseudo-terminal (pty_floor). Builds what it needs; prints each program's
# figures as they come, then a compact table. bench/perf/loops.sh sets this
# build beside another one (main's, say) for the event loop's figures.
#
#   bench/perf/run.sh
#
# ORVO_BENCH_BUILD names the build directory (default build-bench);
# ORVO_BENCH_BASELINE the revision of the baseline (default: the last one
# that drew its widgets headless; empty: no baseline). The machine should be
# otherwise quiet: every figure is wall or CPU time.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build-bench}
bin=$build/bench-bin

baseline_rev=${ORVO_BENCH_BASELINE-cb6dc9c63e824352e7e765a8078d849c424f1c95}
base=$build/baseline

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target Orvo_Daskel Orvo_panel_windows tick_work protocol_bench \
  perf_probe floor_panel pty_floor >/dev/null
if [ -n "$baseline_rev" ]; then
  # The baseline's sources as that revision had them, built on their own.
  rm -rf "$base/src"
  mkdir -p "$base/src"
  git -C "$root" archive "$baseline_rev" | tar -x -C "$base/src"
  cmake -S "$base/src" -B "$base" -DORVO_BENCH_AND_TOOLS=OFF >/dev/null
  cmake --build "$base" -j2 --target Orvo_Daskel Orvo_RS232 >/dev/null
fi

bench_run=perf
. "$root/bench/perf/steps.sh"
row() { printf '%-44s %11s %11s %8s  %s\n' "$1" "$2" "$3" "$4" "$5"; }

step tick_work "$bin/tick_work" 3000
step tick_work_widgets "$bin/tick_work" 3000 --widgets
step sim_headless "$bin/perf_probe" simulator --runs 3 --ticks 100
step first_answer "$bin/perf_probe" first_answer "$bin/pty_floor" --runs 21
step sim_xvfb xvfb-run -a "$bin/perf_probe" simulator --platform xcb --runs 3 --ticks 100
step floor_headless "$bin/perf_probe" floor "$bin/floor_panel" --platform offscreen --runs 3 --ticks 100
step floor_xvfb xvfb-run -a "$bin/perf_probe" floor "$bin/floor_panel" --platform xcb --runs 3 --ticks 100
step idle "$bin/perf_probe" idle "$bin/floor_panel" --seconds 30
if [ -n "$baseline_rev" ]; then
  step base_headless "$bin/perf_probe" simulator --platform offscreen --runs 3 --ticks 100 \
    --tree "$base"
  step base_idle "$bin/perf_probe" idle "$bin/floor_panel" --seconds 30 --platform offscreen \
    --tree "$base"
fi
work=$(get tick_work tick.work.median)
step protocol "$bin/protocol_bench" --queries 200 --stream-seconds 20 --work-us "$work"

echo
echo "== Machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
  "$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
# get_base FILE KEY: a figure of the baseline, or nothing without one.
get_base() { [ -n "$baseline_rev" ] && get "$@" || true; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "") printf "%.1f", a - b }'; }
echo "== Headless: the lean mode against the baseline (${baseline_rev:-none}), one run"
row "figure" "now" "before" "ratio" "goal"
s=$(get sim_headless sim.first_tick.median)
b=$(get_base base_headless sim.first_tick.median)
row "start-up to first tick (ms)" "$s" "$b" "$(ratio "$s" "$b")" "includes the 0.2 s first interval"
row "start-up to the running loop (ms)" "$(minus "$s" 200)" "$(minus "$b" 200)" \
  "$(ratio "$(minus "$s" 200)" "$(minus "$b" 200)")" "<= 100: first tick - 0.2 s interval"
s=$(get first_answer first_answer.sim.median)
f=$(get first_answer first_answer.floor.median)
row "start-up to first answer, line mode (ms)" "$s" "" "" "<= 15; a bare C pty: $f"
s=$(get sim_headless sim.rss.vmrss)
b=$(get_base base_headless sim.rss.vmrss)
row "VmRSS after ~100 ticks (MB)" "$(mb "$s")" "$([ -n "$b" ] && mb "$b")" "$(ratio "$s" "$b")" "<= 16"
for c in no_client silent_client; do
  s=$(get idle "idle.sim_$c.cpu")
  b=$(get_base base_idle "idle.sim_$c.cpu")
  row "CPU idle, $c (% of one core)" "$s" "$b" "$(ratio "$s" "$b")" "<= 0.2"
done
s=$(get idle idle.sim_silent_client.cpu_per_tick)
b=$(get_base base_idle idle.sim_silent_client.cpu_per_tick)
row "CPU per tick from /proc (ms)" "$s" "$b" "$(ratio "$s" "$b")" ""
s=$(get tick_work tick.work.median)
b=$(get tick_work_widgets tick.work.median)
row "tick's own work, median (us)" "$s" "$b" "$(ratio "$s" "$b")" "before: widgets drawn offscreen"
echo
echo "== Against a plain Qt + Qwt floor"
row "figure" "simulator" "floor" "ratio" "bound / note"
for p in headless xvfb; do
  s=$(get "sim_$p" sim.first_tick.median)
  f=$(get "floor_$p" floor.first_tick.median)
  row "start-up to first tick, $p (ms)" "$s" "$f" "$(ratio "$s" "$f")" "both include the 0.2 s first interval"
  s=$(get "sim_$p" sim.rss.vmrss)
  f=$(get "floor_$p" floor.rss.vmrss)
  row "VmRSS after ~100 ticks, $p (MB)" "$(mb "$s")" "$(mb "$f")" "$(ratio "$s" "$f")" ""
done
s=$(get tick_work_widgets tick.work.median)
f=$(get floor_headless floor.tick.work.median)
row "tick's own work with widgets, median (us)" "$s" "$f" "$(ratio "$s" "$f")" "generate+show+interpret, offscreen"
s=$(get tick_work_widgets tick.work.p99)
f=$(get floor_headless floor.tick.work.p99)
row "tick's own work with widgets, p99 (us)" "$s" "$f" "$(ratio "$s" "$f")" ""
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
