#!/bin/sh
# Where a headless instrument's resident memory goes, this build beside a
# baseline built from an earlier revision, in one run of about a minute
# (plus the baseline's build): resident kB by mapping at the first answer in
# line mode on a virtual port (/proc/PID/smaps: the program, each library,
# heap, stacks, anonymous memory, the locale's files), VmRSS, and start-up
# to that answer against pty_floor (a bare C program on a pseudo-terminal).
#
#   bench/perf/memory.sh [RUNS]
#
# RUNS: starts per start-up figure (default 11). ORVO_BENCH_BUILD names this
# build (default build); ORVO_BENCH_BASELINE the baseline's revision
# (default: the last one whose program mapped the metrics server's HTTP and
# TLS libraries at every start). The locale's files count only where the
# environment names a locale other than C or POSIX.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD:-$root/build}
runs=${1:-11}
bin=$build/bench-bin
baseline_rev=${ORVO_BENCH_BASELINE:-903760a8fc859e152c6090d5fdb62837007bdeaa}
base=$build/baseline-memory

cmake --build "$build" -j2 --target Orvo_Daskel perf_probe pty_floor >/dev/null
# The baseline's sources as that revision had them, built on their own.
rm -rf "$base/src"
mkdir -p "$base/src"
git -C "$root" archive "$baseline_rev" | tar -x -C "$base/src"
cmake -S "$base/src" -B "$base" -DORVO_BENCH_AND_TOOLS=OFF >/dev/null
cmake --build "$base" -j2 --target Orvo_Daskel Orvo_RS232 >/dev/null

bench_run=memory
. "$root/bench/perf/steps.sh"
row() { printf '%-44s %9s %9s  %s\n' "$1" "$2" "$3" "$4"; }

step now_resident "$bin/perf_probe" resident
step base_resident "$bin/perf_probe" resident --tree "$base"
step now_first "$bin/perf_probe" first_answer "$bin/pty_floor" --runs "$runs"
step base_first "$bin/perf_probe" first_answer "$bin/pty_floor" --runs "$runs" --tree "$base"

echo
echo "== Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "locale: ${LC_ALL:-${LANG:-unset}}"
echo "== Headless, line mode, at the first answer: this build ($build) against $baseline_rev"
row "resident kB by mapping" "now" "before" ""
# Every mapping either side shows, largest now first.
awk '$1 ~ /^resident\./ && $1 != "resident.vmrss" { print $1 }' "$out/now_resident.txt" \
  "$out/base_resident.txt" | awk '!seen[$0]++' | while read -r key; do
  row "  ${key#resident.}" "$(get now_resident "$key")" "$(get base_resident "$key")" ""
done
s=$(get now_resident resident.vmrss)
b=$(get base_resident resident.vmrss)
row "VmRSS (kB)" "$s" "$b" "goal <= 4096 (4 MB)"
s=$(get now_first first_answer.sim.vmrss)
b=$(get base_first first_answer.sim.vmrss)
row "VmRSS in the start-up runs, the last (kB)" "$s" "$b" "goal <= 4096 (4 MB)"
s=$(get now_first first_answer.sim.median)
b=$(get base_first first_answer.sim.median)
row "start to first answer, median (ms)" "$s" "$b" "goal <= 15"
s=$(get now_first first_answer.floor.median)
b=$(get base_first first_answer.floor.median)
row "  pty_floor in the same run, median (ms)" "$s" "$b" "bare C, a pseudo-terminal"
s=$(get now_first first_answer.floor.vmrss)
row "  pty_floor's VmRSS (kB)" "$s" "" ""
