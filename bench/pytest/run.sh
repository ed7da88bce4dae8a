#!/usr/bin/env bash
# A team's suite of eleven tests, run with four workers (pytest -n 4) in
# three ways in one run, each the same tests:
#   readme-pattern  the README's former example: a process per test started
#                   by hand, the port polled with sleeps, silence waited out
#   plugin          the plugin's orvo_instrument: an instrument per test,
#                   waits on the record (events.wait) instead of sleeps
#   plugin-shared   orvo_shared_instrument: one per worker, reset per test
# Prints each one's wall time (best of RUNS, default 3) and the sum of its
# tests' own times (set-up, call and tear-down, as --durations gives them:
# what the tests wait, less sensitive to a loaded machine than the wall).
#   bench/pytest/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORVO_DASKEL_PROGRAM=$build/bin/Orvo_Daskel PYTHONPATH=$here/../../python
export PYTHONDONTWRITEBYTECODE=1

suite() { # NAME DIR [pytest args]: the best wall time of RUNS
  local name=$1 dir=$2 best=
  shift 2
  for ((i = 0; i < runs; i++)); do
    local start=$EPOCHREALTIME
    /usr/bin/python3 -m pytest -q -n 4 -p no:cacheprovider --durations=0 --basetemp="$work/$name" "$@" \
      "$dir" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; exit 1; }
    local took
    took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    if [[ -z $best ]] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$took
      tests=$(awk '$2 ~ /^(setup|call|teardown)$/ && $1 ~ /s$/ { sum += $1 } END { printf "%.1f", sum }' \
        "$work/$name.log")
    fi
  done
  printf '%-16s wall %6s s, tests %6s s  (%s)\n' "$name" "$best" "$tests" "$(tail -1 "$work/$name.log")"
}

echo "11 tests, pytest -n 4, best of $runs runs, on $(nproc) cores"
suite readme-pattern "$here/readme_pattern"
suite plugin "$here/team_suite" -p orvo_daskel.pytest_plugin
TEAM_SUITE_SHARED=1 suite plugin-shared "$here/team_suite" -p orvo_daskel.pytest_plugin
