#!/usr/bin/env bash
# Runs the README's test-suite example against the built program, so the
# example a user copies is one that passes.
#   readme_example.sh README.md PROGRAM
set -euo pipefail
readme=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^A pytest test in plain Python/{found=1} found && /^```python$/{inside=1; next}
     inside && /^```$/{exit} inside{print}' "$readme" |
  sed "s|\"build/bin/Orvo_Daskel\"|\"$program\"|" > "$work/example.py"
grep -q '^def test_' "$work/example.py"
cat >> "$work/example.py" <<'PY'

for name, test in list(globals().items()):
    if name.startswith("test_"):
        test()
PY
cd "$work" && XDG_RUNTIME_DIR="$work" python3 example.py
