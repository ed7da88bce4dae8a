#!/usr/bin/env bash
# The service unit as systemd reads it: it verifies clean, and its sandbox
# scores 2.0 or better on systemd-analyze security. systemd need not run.
# Usage: service_unit_test.sh UNIT PROGRAM (the configured unit, the built
# program its ExecStart is pointed at).
set -euo pipefail
unit=$1
program=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is missing (Debian package systemd); skipped"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# An instance, with the program where this build has it.
sed "s#^ExecStart=[^ ]*Orvo_Daskel #ExecStart=$program #" "$unit" >"$dir/Orvo_Daskel@pty.service"

verify=$(systemd-analyze verify --man=no "$dir/Orvo_Daskel@pty.service" 2>&1)
if [[ -n $verify ]]; then
  echo "systemd-analyze verify: $verify" >&2
  exit 1
fi
score=$(systemd-analyze security --offline=yes "$dir/Orvo_Daskel@pty.service" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "exposure: $score"
if [[ -z $score ]] || ! awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
  echo "the unit's exposure is ${score:-unknown}, above 2.0" >&2
  exit 1
fi
