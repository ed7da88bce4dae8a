#!/usr/bin/env bash
# Installs what is missing, builds, and starts the simulator: in a window
# where there is a display, headless otherwise. COM ports that are not
# given a device (ORVO_COM<n>) become virtual ports; the program prints
# where a controller connects.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"

# Qt wants a private runtime directory; the virtual ports are published
# there too, at a path that stays the same from run to run.
if [[ -z ${XDG_RUNTIME_DIR:-} || ! -d ${XDG_RUNTIME_DIR:-} ]]; then
  XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/orvo-runtime-$(id -u)"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  # Somebody else's directory there is not ours to use.
  if [[ ! -O $XDG_RUNTIME_DIR || -L $XDG_RUNTIME_DIR ]]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
  fi
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
for n in 1 2 3 4 5 6 7 8 9 10; do
  var="ORVO_COM$n"
  if [[ -z ${!var:-} ]]; then export "$var=pty"; fi
done

exec build/bin/Orvo_Daskel "$@"
