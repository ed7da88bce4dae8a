# What the performance scripts share, sourced once `bench_run` names their
# run (sh's `.` passes no arguments): a private working directory (removed
# at exit) that is also the runtime directory, `step NAME COMMAND...` to run
# a probe and keep its figures, and helpers that read and format them.
out=$(mktemp -d "/tmp/orvo-$bench_run-XXXXXX")
trap 'rm -rf "$out"' EXIT
mkdir -m 700 "$out/run"
export XDG_RUNTIME_DIR="$out/run"

step() {
  name=$1
  shift
  echo "== $name"
  "$@" 2>"$out/$name.err" | tee "$out/$name.txt" || {
    echo "$name failed:" >&2
    cat "$out/$name.err" >&2
    exit 1
  }
}

# get FILE KEY: the value of one figure.
get() { awk -v k="$2" '$1 == k { print $2 }' "$out/$1.txt"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2fx", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { if (k != "") printf "%.1f", k / 1024 }'; }
