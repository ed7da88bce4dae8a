#!/usr/bin/env bash
# Builds the container image (scripts/container-image.sh) and checks it as a
# user meets it: its size; a real client through published ports, on the
# serial line, the control channel and the metrics; the user it runs as;
# podman stop ending it at once with the settings saved in its volume; and
# the time from start to first answer, against the program on the host in
# the same run.
#   container_test.sh SOURCE_DIR BUILD_DIR
# Exit 77 (skipped) where podman cannot run.
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
image=${ORVO_IMAGE:-localhost/orvo-daskel}
client=(/usr/bin/python3 -I "$here/instrument_client.py")
max_bytes=100000000

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

command -v podman >/dev/null || skip "podman is not installed (Debian's podman)"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"
export CONTAINERS_CONF=${CONTAINERS_CONF:-$source/scripts/containers.conf}
podman info >/dev/null 2>&1 || skip "podman cannot run here: $(podman info 2>&1 | tail -1)"

work=$(mktemp -d)
name=orvo-test-$$
host_pid=
cleanup() {
  podman rm -f -v -t 0 "$name" >/dev/null 2>&1 || true
  [[ -z $host_pid ]] || kill "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# An image already built from the same program and packages is kept.
start=$SECONDS
ORVO_IMAGE_REUSE=${ORVO_IMAGE_REUSE:-1} "$source/scripts/container-image.sh" "$build"
echo "image ready in $((SECONDS - start)) s"
size=$(podman image inspect --format '{{.Size}}' "$image:latest")
echo "image size: $size bytes"
((size <= max_bytes)) || fail "the image has $size bytes, more than $max_bytes"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
serial=$(free_port) control=$(free_port) metrics=$(free_port)

# The settings volume and the token file, as a user mounts them.
mkdir -m 0700 "$work/settings" "$work/secret"
chown 1000:1000 "$work/settings"
token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
echo "$token" >"$work/secret/token"
chown -R 1000:1000 "$work/secret"
chmod 0400 "$work/secret/token"

since=$(date +%s.%N)
podman run -d --name "$name" \
  -p "127.0.0.1:$serial:5025" -p "127.0.0.1:$control:5026" -p "127.0.0.1:$metrics:9100" \
  -v "$work/settings:/var/lib/orvo:Z" -v "$work/secret:/run/orvo-secret:ro,Z" \
  -e ORVO_CONTROL_TOKEN_FILE=/run/orvo-secret/token \
  "$image:latest" >/dev/null
answer=$("${client[@]}" first-answer "$serial" "$since" 60) \
  || fail "no answer through the published port: $(podman logs "$name" 2>&1)"
container_seconds=$(tail -1 <<<"$answer")
[[ $(head -1 <<<"$answer") == *Orvo* ]] || fail "*IDN? answered: $answer"

# The same program on the host, started and asked the same way.
host_port=$(free_port)
mkdir "$work/host"
since=$(date +%s.%N)
(cd "$work/host" && XDG_RUNTIME_DIR=$work/host exec "$build/bin/Orvo_Daskel" --headless \
  --port "1=tcp:$host_port" --replies line --settings "$work/host/Orvo_Daskel.ini" \
  2>"$work/host/stderr") &
host_pid=$!
answer=$("${client[@]}" first-answer "$host_port" "$since" 60) || fail "the host program did not answer"
host_seconds=$(tail -1 <<<"$answer")
kill "$host_pid"; wait "$host_pid" || true; host_pid=
echo "start to first answer: container $container_seconds s, host $host_seconds s"

user=$(podman top "$name" user | tail -1 | tr -d ' ')
[[ $user == orvo || $user == 1000 ]] || fail "the program runs as $user, not as orvo"

result=$("${client[@]}" control "$control" "$token") || fail "the control channel: $result"
[[ $result == *'"paused"'* ]] || fail "simulation.get gave $result"

page=$("${client[@]}" metrics "$metrics") || fail "no metrics"
grep -Eq '^orvo_commands_total [1-9]' <<<"$page" || fail "the metrics miss the *IDN?: $page"
if command -v promtool >/dev/null; then
  promtool check metrics <<<"$page" || fail "promtool refuses the metrics"
  echo "promtool check metrics: accepted"
fi

# podman stop sends SIGTERM: the program saves its settings and ends at once
# (well before podman's 10 s grace).
start=$(date +%s.%N)
podman stop -t 10 "$name" >/dev/null
stop_seconds=$(python3 -c "import time; print(f'{time.time() - $start:.2f}')")
echo "podman stop took $stop_seconds s"
status=$(podman inspect --format '{{.State.ExitCode}}' "$name")
[[ $status == 0 ]] || fail "the program ended with status $status: $(podman logs "$name" 2>&1)"
python3 -c "import sys; sys.exit(0 if $stop_seconds < 5 else 1)" \
  || fail "podman stop took $stop_seconds s: SIGTERM did not end the program"
grep -q '^\[Communication\]' "$work/settings/Orvo_Daskel.ini" 2>/dev/null \
  || fail "no settings saved in the volume: $(ls -la "$work/settings")"
# The token in a variable instead: it becomes a file only the program's
# user reads, and the variable is gone from the program's environment.
podman rm -v "$name" >/dev/null
since=$(date +%s.%N)
podman run -d --name "$name" -p "127.0.0.1:$serial:5025" -p "127.0.0.1:$control:5026" \
  -e ORVO_CONTROL_TOKEN="$token" "$image:latest" >/dev/null
"${client[@]}" first-answer "$serial" "$since" 60 >/dev/null || fail "no answer: $(podman logs "$name" 2>&1)"
result=$("${client[@]}" control "$control" "$token") || fail "the control channel: $result"
environment=$(podman exec "$name" cat /proc/1/environ | tr '\0' '\n')
grep -q '^ORVO_CONTROL_TOKEN=' <<<"$environment" && fail "the token stays in the program's environment"
file=$(sed -n 's/^ORVO_CONTROL_TOKEN_FILE=//p' <<<"$environment")
[[ $(podman exec "$name" stat -c '%a %U' "$file") == "600 orvo" ]] || fail "the token file $file is not orvo's alone"
echo "container test passed"
