#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would:
# a controller built against the installed library twice (pkg-config, CMake
# find_package) talks to the installed program on a virtual port started
# with --port and --settings, and the installed orvo-control steers it. Then the library alone, configured without
# Qt, Qwt or GoogleTest, builds and installs too.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/controller_check.sh"

work=$(mktemp -d)
trap 'stop_program; rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/Orvo_Daskel bin/orvo-control include/Orvo_RS232.h \
         share/man/man1/Orvo_Daskel.1.gz share/man/man1/orvo-control.1.gz \
         share/applications/orvo-daskel.desktop \
         share/icons/hicolor/scalable/apps/orvo-daskel.svg \
         share/orvo-daskel/Orvo_Daskel_default.ini; do
  [[ -e $prefix/$f ]] || fail "not installed: $f"
done
libdir=$(dirname "$(find "$prefix" -name 'libOrvo_RS232.so.1' | head -1)")
[[ -L $libdir/libOrvo_RS232.so && -L $libdir/libOrvo_RS232.so.1 ]] || fail "library links missing"
soname=$(readelf -d "$libdir/libOrvo_RS232.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libOrvo_RS232.so.1 ]] || fail "SONAME is '$soname'"

check_program_and_controllers "$prefix" "$libdir"
check_python_package "$prefix"

# The library alone: no Qt, Qwt or GoogleTest looked for.
cmake -S "$source" -B "$work/libonly" -DORVO_LIBRARY_ONLY=ON --no-warn-unused-cli \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$work/libonly" -j2 >/dev/null
cmake --install "$work/libonly" --prefix "$work/libprefix" >/dev/null
[[ ! -e $work/libprefix/bin ]] || fail "the library-only install has a program"
lib_only=$(find "$work/libprefix" -name 'libOrvo_RS232.so.1')
[[ -n $lib_only ]] || fail "the library-only build installed no library"
if grep -q 'libQt' <<<"$(readelf -d "$lib_only")"; then fail "the library needs Qt"; fi
PKG_CONFIG_PATH=$(dirname "$lib_only")/pkgconfig pkg-config --exists Orvo_RS232 \
  || fail "no pkg-config file in the library-only install"
echo "install test passed"
