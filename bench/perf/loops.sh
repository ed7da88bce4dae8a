#!/bin/sh
# This build's program side by side with another build's (main's, or any
# earlier one), in one run of about four minutes: headless, whether Qt is mapped, resident memory and start-up to a
# first answer in line mode against pty_floor (a bare C program on a
# pseudo-terminal); with a window under Xvfb, start-up to the first tick,
# resident memory and CPU per tick.
#
#   bench/perf/loops.sh OTHER_BUILD [RUNS]
#
# OTHER_BUILD is a build directory with bin/Orvo_Daskel and lib/; RUNS the
# starts per figure (default 21). ORVO_BENCH_BUILD names this build
# (default build). The machine should be otherwise quiet.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build}
other=$(cd "$1" && pwd)
runs=${2:-21}
bin=$build/bench-bin

cmake --build "$build" -j2 --target Orvo_Daskel Orvo_panel_windows perf_probe pty_floor \
  floor_panel >/dev/null

bench_run=loops
. "$root/bench/perf/steps.sh"
row() { printf '%-46s %10s %10s %7s  %s\n' "$1" "$2" "$3" "$4" "$5"; }

# Qt libraries a headless instrument maps, counted from /proc/PID/maps.
qt_mapped() {
  tree=$1
  dir=$(mktemp -d "$out/qt-XXXXXX")
  ORVO_HEADLESS=1 "$tree/bin/Orvo_Daskel" --headless --port "1=pty:$dir/COM1" \
    --settings "$dir/s.ini" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do [ -e "$dir/COM1" ] && break; sleep 0.05; done
  n=$(grep -c -i -E 'libQt5|libicu|libglib' "/proc/$pid/maps" || true)
  kill -TERM "$pid"
  wait "$pid" || true
  echo "$n"
}

step now_first "$bin/perf_probe" first_answer "$bin/pty_floor" --runs "$runs"
step other_first "$bin/perf_probe" first_answer "$bin/pty_floor" --runs "$runs" --tree "$other"
step now_headless "$bin/perf_probe" simulator --runs 3 --ticks 100
step other_headless "$bin/perf_probe" simulator --runs 3 --ticks 100 --tree "$other"
step now_window xvfb-run -a "$bin/perf_probe" simulator --platform xcb --runs 5 --ticks 100
step other_window xvfb-run -a "$bin/perf_probe" simulator --platform xcb --runs 5 --ticks 100 \
  --tree "$other"
step now_idle xvfb-run -a "$bin/perf_probe" idle "$bin/floor_panel" --seconds 30 --platform xcb
step other_idle xvfb-run -a "$bin/perf_probe" idle "$bin/floor_panel" --seconds 30 \
  --platform xcb --tree "$other"

echo
echo "== Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== This build ($build) against $other"
row "figure" "now" "other" "ratio" "goal"
row "headless: Qt libraries mapped" "$(qt_mapped "$build")" "$(qt_mapped "$other")" "" "0"
for k in median best worst; do
  s=$(get now_first "first_answer.sim.$k")
  o=$(get other_first "first_answer.sim.$k")
  row "headless: start to first answer, $k (ms)" "$s" "$o" "$(ratio "$s" "$o")" \
    "$([ $k = median ] && echo '<= 15')"
done
s=$(get now_first first_answer.floor.median)
o=$(get other_first first_answer.floor.median)
row "  pty_floor in the same run, median (ms)" "$s" "$o" "" "bare C, a pseudo-terminal"
s=$(get now_first first_answer.sim.vmrss)
o=$(get other_first first_answer.sim.vmrss)
row "headless: VmRSS at the first answer (MB)" "$(mb "$s")" "$(mb "$o")" "$(ratio "$s" "$o")" "<= 4"
s=$(get now_headless sim.rss.vmrss)
o=$(get other_headless sim.rss.vmrss)
row "headless: VmRSS after ~100 ticks (MB)" "$(mb "$s")" "$(mb "$o")" "$(ratio "$s" "$o")" "<= 4"
s=$(get now_window sim.first_tick.median)
o=$(get other_window sim.first_tick.median)
row "window: start to first tick, median (ms)" "$s" "$o" "$(ratio "$s" "$o")" "within 10 %"
s=$(get now_window sim.rss.vmrss)
o=$(get other_window sim.rss.vmrss)
row "window: VmRSS after ~100 ticks (MB)" "$(mb "$s")" "$(mb "$o")" "$(ratio "$s" "$o")" "within 10 %"
for c in no_client silent_client; do
  s=$(get now_idle "idle.sim_$c.cpu_per_tick")
  o=$(get other_idle "idle.sim_$c.cpu_per_tick")
  row "window: CPU per tick, $c (ms)" "$s" "$o" "$(ratio "$s" "$o")" "within 10 %"
done
