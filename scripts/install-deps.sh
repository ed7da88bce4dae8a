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
  # the headless event loop (standalone, header-only)
  libasio-dev
  # JSON for the control channel
  nlohmann-json3-dev
  # HTTP for the metrics; promtool checks what they serve
  libcpp-httplib-dev prometheus
  # the network ports' end-to-end tests: real pyserial and PyVISA clients
  python3 python3-serial python3-pyvisa-py
  # the Python package's tests and its pytest plugin's, with four workers
  python3-pytest python3-pytest-xdist
  locales
  # the man page from --help, the Debian packages and their checks
  help2man dpkg-dev fakeroot file lintian
  # systemd-analyze, to check the service unit offline (systemd need not run)
  systemd
  # the fuzz targets: clang and its libFuzzer runtime
  clang libclang-rt-14-dev
  # the container image and its checks: a root file system from Debian's
  # packages, podman on runc with its own pause image and port mapping
  mmdebstrap podman runc catatonit containernetworking-plugins iptables
  # the Kubernetes manifests: podman kube play's pod from a rendered bench
  python3-yaml
  # the Windows library: cross-built with mingw-w64 (posix threads), tested
  # under Wine against GoogleTest built from source (scripts/build-windows.sh)
  g++-mingw-w64-x86-64-posix wine64 wine zip googletest
)
# kubectl renders the manifests (kubectl kustomize); one from elsewhere will do.
if ! command -v kubectl >/dev/null; then
  packages+=(kubernetes-client)
fi

. "$(dirname "$0")/apt_missing.sh"
apt_install_missing "${packages[@]}"

# npm tools at pinned versions: the manifests' offline validation.
"$(dirname "$0")/install-npm-tools.sh"
