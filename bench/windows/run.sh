#!/usr/bin/env bash
# What Wine adds to a controller's round trip: the same query program on
# our library, built for Linux and for Windows, asks one Linux instrument
# (--replies line, a virtual port) COUNT times; the Windows one under Wine
# through a COM port mapped to the instrument's virtual port.
# Needs build/ (the Linux build) and build-windows/ (scripts/build-windows.sh).
# Usage: bench/windows/run.sh [COUNT] [QUERY]
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-500} query=${2:-:DATA?}
work=$(mktemp -d)
prefix=$work/wine-prefix
program_pid=
cleanup() {
  if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" || true; fi
  tests/windows/wine_prefix.sh cleanup "$prefix" wine >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/query_latency" bench/windows/query_latency.c -Iserial/include \
  -Lbuild/lib -lOrvo_RS232 -Wl,-rpath,"$PWD/build/lib"
x86_64-w64-mingw32-gcc-posix -O2 -o "$work/query_latency.exe" bench/windows/query_latency.c \
  -Iserial/include build-windows/archive/Orvo_RS232.dll.a
cp build-windows/bin/Orvo_RS232.dll "$work/"
tests/windows/wine_prefix.sh setup "$prefix" wine >/dev/null 2>&1

mkdir -m 700 "$work/run"
link=$work/run/COM1
env XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" build/bin/Orvo_Daskel \
  --headless --replies line --port "1=pty:$link" --settings "$work/my.ini" 2>"$work/stderr" &
program_pid=$!
for _ in $(seq 1 400); do [[ -e $link ]] && break; sleep 0.05; done
[[ -e $link ]] || { echo "no virtual port: $(cat "$work/stderr")" >&2; exit 1; }
ln -sfn "$(readlink -f "$link")" "$prefix/dosdevices/com5"

echo "Linux controller:   $(ORVO_COM5=$link "$work/query_latency" 5 "$count" "$query")"
echo "Windows under Wine: $(WINEPREFIX=$prefix WINEDEBUG=-all wine "$work/query_latency.exe" 5 \
  "$count" "$query" | tr -d '\r')"
