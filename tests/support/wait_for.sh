# Sourced by the test scripts: wait_for FILE waits up to 20 s for FILE to
# appear, and says so on standard error when it does not.
wait_for() {
  local i
  for ((i = 0; i < 2000; i++)); do
    [[ -e $1 ]] && return 0
    sleep 0.01
  done
  echo "timed out waiting for $1" >&2
  return 1
}
