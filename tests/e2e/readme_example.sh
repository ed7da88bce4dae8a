#!/usr/bin/env bash
# Runs the README's test-suite example against the built program, so the
# example a user copies is one that passes, and one that leaves nothing
# behind: no settings file saved beside the program it ran.
#   readme_example.sh README.md PROGRAM
set -euo pipefail
readme=$1 built=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the built tree (the program finds its library in ../lib), so
# what the example leaves beside the program shows.
mkdir -p "$work/tree/bin"
cp "$built" "$work/tree/bin/"
cp -a "$(dirname "$built")/../lib" "$work/tree/"
program=$work/tree/bin/$(basename "$built")
awk '/^A pytest test in plain Python/{found=1} found && /^```python$/{inside=1; next}
     inside && /^```$/{exit} inside{print}' "$readme" |
  sed "s|\"build/bin/Orvo_Daskel\"|\"$program\"|" > "$work/example.py"
grep -q '^def test_' "$work/example.py"
cat >> "$work/example.py" <<'PY'

for name, test in list(globals().items()):
    if name.startswith("test_"):
        test()
PY
(cd "$work" && XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config" python3 example.py)
left=$(ls -A "$work/tree/bin" "$work/config" 2>/dev/null | grep -v -e '^$' -e ':$' -e "^$(basename "$built")\$" || true)
if [[ -n $left ]]; then
  echo "the example left files beside the program or in the user's settings: $left" >&2
  exit 1
fi
