#!/usr/bin/env bash
# Runs the README's Python examples against the built program, so the
# examples a user copies are ones that pass, and ones that leave nothing
# behind: the pytest one with the plugin (as the installed package loads
# it), the plain script as a script.
#   readme_example.sh README.md PROGRAM
set -euo pipefail
readme=$1 built=$2
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the built tree (the program finds its library in ../lib), so
# what the examples leave beside the program shows.
mkdir -p "$work/tree/bin"
cp "$built" "$work/tree/bin/"
cp -a "$(dirname "$built")/../lib" "$work/tree/"
program=$work/tree/bin/$(basename "$built")
# The Nth python block after the section's heading.
example() {
  awk -v n="$1" '/^### From Python and pytest/{found=1}
       found && /^```python$/{count++; if (count == n) {inside=1; next}}
       inside && /^```$/{exit} inside{print}' "$readme"
}
example 1 > "$work/test_example.py"
example 2 > "$work/script.py"
grep -q '^def test_' "$work/test_example.py"
grep -q 'Instrument' "$work/script.py"
export PYTHONPATH=$(cd "$(dirname "$readme")" && pwd)/python ORVO_DASKEL_PROGRAM=$program
export PYTHONDONTWRITEBYTECODE=1 XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config
cd "$work"
"$python" -m pytest -q -p no:cacheprovider -p orvo_daskel.pytest_plugin --basetemp="$work/tmp" \
  test_example.py
"$python" script.py > script.out
grep -q '^Orvo RS-232 Simulator' script.out || { cat script.out >&2; exit 1; }
left=$(ls -A "$work/tree/bin" "$work/config" 2>/dev/null | grep -v -e '^$' -e ':$' -e "^$(basename "$built")\$" || true)
if [[ -n $left ]]; then
  echo "the examples left files beside the program or in the user's settings: $left" >&2
  exit 1
fi
