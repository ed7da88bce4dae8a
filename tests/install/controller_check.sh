# Shared by the install and package tests: runs an installed (or unpacked)
# program on a virtual port and asks it from controllers built against the
# installed library.
fail() { echo "FAIL: $*" >&2; exit 1; }

program_pid=
stop_program() {
  if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
  program_pid=
}

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"

# check_program_and_controllers ROOT LIBDIR: ROOT/bin/Orvo_Daskel and
# ROOT/bin/orvo-control with their man pages, the library, header, .pc and
# CMake package under ROOT.
check_program_and_controllers() {
  local root=$1 libdir=$2 dir=$work/check-$RANDOM
  mkdir -p "$dir/run" && chmod 700 "$dir/run"
  local version
  version=$("$root/bin/Orvo_Daskel" --version | head -1)
  [[ $version == "Orvo_Daskel 1.0.004" ]] || fail "--version said '$version'"
  grep -q "^Orvo_RS232 .*$root" <<<"$("$root/bin/Orvo_Daskel" --version)" \
    || fail "the program did not load the library beside it"

  # pkg-config, from the moved tree: the .pc finds its own prefix.
  local pcdir=$libdir/pkgconfig
  # shellcheck disable=SC2046
  cc -o "$dir/controller-pc" "$here/controller/controller.c" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs Orvo_RS232) -Wl,-rpath,"$libdir" \
    || fail "controller does not build with pkg-config"
  cmake -S "$here/controller" -B "$dir/cmake" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_BUILD_RPATH="$libdir" >/dev/null || fail "find_package(Orvo_RS232) failed"
  cmake --build "$dir/cmake" >/dev/null || fail "controller does not build with CMake"

  for page in Orvo_Daskel orvo-control; do
    zcat "$root/share/man/man1/$page.1.gz" | grep -qi "^\.TH \"\?$page" \
      || fail "no man page for $page"
  done

  local link=$dir/run/COM1 settings=$dir/my.ini control=unix:$dir/run/control
  env XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
    "$root/bin/Orvo_Daskel" --headless --port "1=pty:$link" --settings "$settings" \
    --control "$control" --metrics tcp:0 2>"$dir/stderr" &
  program_pid=$!
  wait_for "$link" || fail "no virtual port: $(cat "$dir/stderr")"
  for controller in "$dir/controller-pc" "$dir/cmake/controller"; do
    local answer
    answer=$(ORVO_COM3=$link "$controller" 3) || fail "$controller: $(cat "$dir/stderr")"
    [[ $answer == "Orvo RS-232 Simulator v1.0.003(Velmar Technology)"* ]] \
      || fail "$controller got '$answer'"
  done
  # The installed client steers the installed program.
  local steered
  steered=$("$root/bin/orvo-control" --connect "$control" device.set '{"pressure": 7.5}') \
    || fail "orvo-control failed: $(cat "$dir/stderr")"
  [[ $steered == *'"pressure":7.5'* ]] || fail "orvo-control printed '$steered'"
  # Answered from the loop, so the start is over: the metrics server's module,
  # private to the program, was found where it is installed.
  grep -q '^metrics: listening on' "$dir/stderr" || fail "no metrics: $(cat "$dir/stderr")"
  kill -TERM "$program_pid"
  wait "$program_pid" || fail "the program ended with $?"
  program_pid=
  grep -q '^\[Communication\]' "$settings" || fail "no settings saved in $settings"

  # Without --settings, an installed program saves in the user's
  # configuration directory, never beside itself, even as root.
  env XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
    "$root/bin/Orvo_Daskel" --headless --port "1=pty:$link" 2>"$dir/stderr" &
  program_pid=$!
  wait_for "$link" || fail "no virtual port: $(cat "$dir/stderr")"
  kill -TERM "$program_pid"
  wait "$program_pid" || fail "the program ended with $?"
  program_pid=
  grep -q '^\[Communication\]' "$dir/config/Orvo_Daskel/Orvo_Daskel.ini" \
    || fail "no settings saved in the user's configuration directory"
  [[ ! -e $root/bin/Orvo_Daskel.ini ]] || fail "settings saved beside the installed program"
}

# check_python_package ROOT: the package under ROOT/lib/python3/dist-packages
# is found with its pytest plugin registered (no -p), and its Instrument
# starts ROOT/bin/Orvo_Daskel, found beside it.
check_python_package() {
  local root=$1 dir=$work/python-$RANDOM
  local site=$root/lib/python3/dist-packages
  [[ -f $site/orvo_daskel/pytest_plugin.py ]] || fail "the Python package is not installed in $site"
  mkdir -p "$dir"
  cat >"$dir/test_installed.py" <<'PY'
import os

def test_the_installed_plugin_starts_the_installed_program(orvo_instrument):
    assert orvo_instrument.program == os.environ["EXPECTED_PROGRAM"]
    assert orvo_instrument.call("device.get")["function"] == "VOLT"
PY
  (cd "$dir" && env -u ORVO_DASKEL_PROGRAM PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
      EXPECTED_PROGRAM="$root/bin/Orvo_Daskel" PATH=/usr/bin:/bin \
      /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp="$dir/tmp" test_installed.py) \
    >"$dir/log" 2>&1 || { cat "$dir/log" >&2; fail "the installed pytest plugin did not run"; }
}
