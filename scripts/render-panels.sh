#!/usr/bin/env bash
# Renders the panels of the running program to PNG files, headless, into
# docs/ (the README's pictures), or into the directory given.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target panel_snapshot

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
# A virtual port of its own, so the port lamp shows an open port.
XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen ORVO_COM1="pty:$work/COM1" \
  build/tools/panel_snapshot "$out/main-panel.png" "$out/device-dialog.png" 40 \
  "$out/traffic-window.png" 2>/dev/null
echo "wrote $out/main-panel.png, $out/device-dialog.png and $out/traffic-window.png"
