#!/bin/sh
# The container's entry point: the control token from a variable becomes a
# file only this user reads, then the program replaces the shell (so it is
# process 1 and SIGTERM reaches it). Arguments go to Orvo_Daskel.
set -eu
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/orvo-runtime}"
[ -d "$XDG_RUNTIME_DIR" ] || mkdir -m 0700 "$XDG_RUNTIME_DIR"
if [ -n "${ORVO_CONTROL_TOKEN:-}" ]; then
    umask 077
    printf '%s\n' "$ORVO_CONTROL_TOKEN" >"$XDG_RUNTIME_DIR/control.token"
    export ORVO_CONTROL_TOKEN_FILE="$XDG_RUNTIME_DIR/control.token"
    unset ORVO_CONTROL_TOKEN
fi
exec /usr/bin/Orvo_Daskel "$@"
