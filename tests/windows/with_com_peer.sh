#!/usr/bin/env bash
# Runs a Windows test program under Wine with COM<n> on one end of a socat
# pseudo-terminal pair and com_peer.py on the other.
# Usage: with_com_peer.sh N PYTHON PEER WINE PROGRAM [ARGS...]
# WINEPREFIX names the run's prefix (wine_prefix.sh). The port is mapped by
# its link in the prefix's dosdevices, not through the registry: a registry
# mapping takes effect only when the prefix's wineserver restarts, which
# would end the other tests' programs.
set -euo pipefail
com=$1 python=$2 peer=$3 wine=$4
shift 4
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the test run}"

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$WINEPREFIX/dosdevices/com$com"
  rm -rf "$dir"
}
trap cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"

socat pty,raw,echo=0,link="$dir/windows" pty,raw,echo=0,link="$dir/linux" 2>"$dir/socat.log" &
pids+=($!)
wait_for "$dir/windows"
wait_for "$dir/linux"
"$python" "$peer" "$dir/linux" "$dir/peer-ready" &
pids+=($!)
wait_for "$dir/peer-ready"

link="$WINEPREFIX/dosdevices/com$com"
target=$(readlink -f "$dir/windows")
# Held open here, the terminal outlives the program's closes: socat would
# end at the first one, and the test reopens the port.
exec 3<>"$target"
ln -sfn "$target" "$link"
if [[ $(readlink "$link") != "$target" ]]; then
  echo "COM$com is not mapped to $target: $(readlink "$link")" >&2
  exit 1
fi
ORVO_TEST_COM=$com "$wine" "$@"
