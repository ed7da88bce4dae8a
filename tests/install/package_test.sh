#!/usr/bin/env bash
# Builds the Debian packages from the build tree, checks them with lintian
# (no errors), unpacks them (dpkg-deb -x) and runs the program and a
# controller built against the unpacked library from there.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/controller_check.sh"

work=$(mktemp -d)
trap 'stop_program; rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
debs=()
for p in orvo-daskel liborvo-rs232-1 liborvo-rs232-dev; do
  deb=$work/debs/${p}_1.0.4_$arch.deb
  [[ -f $deb ]] || fail "no package $p: $(ls "$work/debs")"
  debs+=("$deb")
done
python_deb=$work/debs/python3-orvo-daskel_1.0.4_all.deb
[[ -f $python_deb ]] || fail "no package python3-orvo-daskel: $(ls "$work/debs")"
debs+=("$python_deb")
python_depends=$(dpkg-deb -f "$python_deb" Depends)
for d in python3-serial "orvo-daskel (= 1.0.4)"; do
  [[ $python_depends == *"$d"* ]] || fail "python3-orvo-daskel does not depend on $d: $python_depends"
done

# Dependencies computed from the shared libraries, and the split's own.
depends=$(dpkg-deb -f "$work/debs/orvo-daskel_1.0.4_$arch.deb" Depends)
for d in "liborvo-rs232-1 (= 1.0.4)" libqt5widgets5 libc6; do
  [[ $depends == *"$d"* ]] || fail "orvo-daskel does not depend on $d: $depends"
done
[[ $(dpkg-deb -f "$work/debs/liborvo-rs232-1_1.0.4_$arch.deb" Depends) == *libc6* ]] \
  || fail "the library package has no computed dependencies"
# Listings are read whole: with pipefail, a grep -q that stops early would
# fail the pipeline through the lister's broken pipe.
runtime_files=$(dpkg-deb -c "$work/debs/liborvo-rs232-1_1.0.4_$arch.deb")
grep -q 'libOrvo_RS232.so.1 ->' <<<"$runtime_files" \
  || fail "the library package lacks the soname link"
if grep -q 'libOrvo_RS232.so ->' <<<"$runtime_files"; then
  fail "the development link is in the run-time package"
fi

lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"

root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
libdir=$(dirname "$(find "$root" -name 'libOrvo_RS232.so.1' | head -1)")
check_program_and_controllers "$root/usr" "$libdir"
check_python_package "$root/usr"
echo "package test passed"
