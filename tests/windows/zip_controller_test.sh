#!/usr/bin/env bash
# The ZIP as a Windows controller developer gets it: its layout, a
# controller built against it with find_package(Orvo_RS232), and that
# controller, under Wine with the DLL beside it, asking the Linux instrument
# on a virtual port mapped as COM<n>.
# Usage: zip_controller_test.sh ZIP TOOLCHAIN CONTROLLER_SOURCE PROGRAM WINE N
set -euo pipefail
zip=$1 toolchain=$2 source=$3 program=$4 wine=$5 com=$6
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the test run}"

fail() { echo "FAIL: $*" >&2; exit 1; }
dir=$(mktemp -d)
program_pid=
cleanup() {
  if [[ -n $program_pid ]]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  rm -f "$WINEPREFIX/dosdevices/com$com"
  rm -rf "$dir"
}
trap cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"

[[ -f $zip ]] || fail "no ZIP at $zip (scripts/build-windows.sh makes it before the tests)"
unzip -q "$zip" -d "$dir/zip"
for f in bin/Orvo_RS232.dll include/Orvo_RS232.h lib/Orvo_RS232.dll.a \
         lib/cmake/Orvo_RS232/Orvo_RS232Config.cmake; do
  [[ -f $dir/zip/$f ]] || fail "the ZIP has no $f"
done

cmake -S "$source" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$dir/zip" >"$dir/cmake.log" 2>&1 \
  || fail "find_package(Orvo_RS232) from the ZIP failed: $(cat "$dir/cmake.log")"
cmake --build "$dir/build" >"$dir/build.log" 2>&1 \
  || fail "the controller does not build against the ZIP: $(cat "$dir/build.log")"
cp "$dir/zip/bin/Orvo_RS232.dll" "$dir/build/"

mkdir -m 700 "$dir/run"
link=$dir/run/COM1
env XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
  "$program" --headless --port "1=pty:$link" --settings "$dir/my.ini" 2>"$dir/stderr" &
program_pid=$!
wait_for "$link" || fail "no virtual port: $(cat "$dir/stderr")"

dosdev=$WINEPREFIX/dosdevices/com$com
target=$(readlink -f "$link")
ln -sfn "$target" "$dosdev"
[[ $(readlink "$dosdev") == "$target" ]] || fail "COM$com is not mapped to $target"

answer=$("$wine" "$dir/build/controller.exe" "$com" | tr -d '\r') \
  || fail "the controller failed: $(cat "$dir/stderr")"
[[ $answer == "Orvo RS-232 Simulator v1.0.003(Velmar Technology)"* ]] \
  || fail "the controller got '$answer'"
echo "the controller built from the ZIP got: $answer"
