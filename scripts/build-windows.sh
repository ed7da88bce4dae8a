#!/usr/bin/env bash
# Cross-builds the serial library and the headless program (Orvo_Daskel.exe,
# orvo-control.exe) for 64-bit Windows into build-windows/, runs their tests
# under Wine (in a Wine prefix of the run's own), and makes
# build-windows/Orvo_Daskel-<version>-win64.zip. Installs what is missing
# first (Debian packages: mingw-w64, Wine, GoogleTest's source, and the
# header-only Asio and nlohmann-json the program is built with).
# With the Linux build's program in build/bin (scripts/test.sh builds it
# first), a Windows controller built from the ZIP asks it through a COM port,
# and the Linux orvo-control beside it reaches the Windows program's control
# channel.
# Arguments go to ctest (the test command passes --output-junit FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix wine64 wine zip socat googletest python3-serial cmake g++
  libasio-dev nlohmann-json3-dev)
. scripts/apt_missing.sh
apt_install_missing "${packages[@]}"

for tool in x86_64-w64-mingw32-g++-posix wine wineserver socat; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-windows: $tool is missing and could not be installed:" \
      "the Windows build and its tests under Wine cannot run" >&2
    exit 1
  fi
done

build=build-windows
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

# GoogleTest, built from Debian's source with the same compiler, once.
gtest=$PWD/$build/googletest
if [[ ! -f $gtest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

linux_program=()
if [[ -x build/bin/Orvo_Daskel ]]; then
  linux_program=(-DORVO_LINUX_PROGRAM="$PWD/build/bin/Orvo_Daskel")
else
  echo "build-windows: no Linux program in build/bin: the Windows controller's test" \
    "against it is left out (scripts/test.sh builds it first)" >&2
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$gtest" \
  "${linux_program[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
# The ZIP first: a test builds a controller from it.
(cd "$build" && cpack >/dev/null)
ctest --test-dir "$build" --output-on-failure -j"$((2 * jobs))" --timeout 300 "$@"
echo "build-windows: made $(ls "$build"/Orvo_Daskel-*-win64.zip)"
