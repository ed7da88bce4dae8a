#!/usr/bin/env bash
# Installs the npm tools the tests use, at the versions package-lock.json
# pins, into tools/<tool>/node_modules. Safe to run again: a tool already
# installed from the same lock file is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v npm >/dev/null; then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    nodejs npm >/dev/null
fi

for tool in tools/manifest-check; do
  stamp=$tool/node_modules/.installed-from-lock
  if [[ ! -f $stamp || $tool/package-lock.json -nt $stamp ]]; then
    echo "installing the npm tools of $tool" >&2
    npm ci --prefix "$tool" --no-audit --no-fund --loglevel=error >/dev/null
    touch "$stamp"
  fi
done
