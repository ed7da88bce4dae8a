#!/usr/bin/env bash
# The Windows tests' own Wine prefix, made fresh for each test run and
# removed after it. Usage: wine_prefix.sh setup|cleanup PREFIX WINE
# Its wineserver stays up between the tests (-p), so a COM port linked in
# its dosdevices stays where a test put it.
set -euo pipefail
action=$1 prefix=$2 wine=$3
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko installer prompts for a prefix that needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
server=wineserver
case $action in
  setup)
    if [[ -d $prefix ]]; then
      "$server" -k 2>/dev/null || true
      rm -rf "$prefix"
    fi
    "$wine" wineboot -i
    # The server wineboot started ends a few seconds after its last program;
    # a persistent one takes its place, its output away from ctest's pipes.
    "$server" -k
    "$server" -p </dev/null >/dev/null 2>&1
    # Its first program starts Wine's services, which stay: with ctest's
    # pipes as their output, ctest would wait for them to the time-out.
    "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
  cleanup)
    "$server" -k 2>/dev/null || true
    rm -rf "$prefix"
    ;;
esac
