#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qtbase5-dev libqwt-qt5-dev
  libgtest-dev
  fonts-dejavu-core fonts-nanum
  xvfb xauth
  socat
  # JSON for the control channel
  nlohmann-json3-dev
  # the network ports' end-to-end tests: real pyserial and PyVISA clients
  python3 python3-serial python3-pyvisa-py
  locales
  # the man page from --help, the Debian packages and their checks
  help2man dpkg-dev fakeroot file lintian
  # systemd-analyze, to check the service unit offline (systemd need not run)
  systemd
  # the fuzz targets: clang and its libFuzzer runtime
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
