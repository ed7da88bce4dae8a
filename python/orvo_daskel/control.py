"""The control channel's client: JSON-RPC 2.0 over a Unix socket or TCP,
one request per line."""

import itertools
import json
import os
import socket
import threading

__all__ = ["Control", "ControlError", "default_token_file"]


class ControlError(Exception):
    """A JSON-RPC error reply: `code`, `message` and `data` (for bad params,
    {"param": name, "rule": the rule it broke})."""

    def __init__(self, method, error):
        self.method = method
        self.code = error.get("code")
        self.message = error.get("message", "")
        self.data = error.get("data")
        super().__init__(f"{method}: {self.message} ({self.code})")


def _runtime_dir():
    """Where the program publishes its default virtual port and token file."""
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        return runtime
    return os.path.join(os.environ.get("TMPDIR") or "/tmp", f"orvo-{os.geteuid()}")


def default_token_file(port):
    """The token file of a TCP channel listening on `port`, as the program
    names it unless told otherwise."""
    given = os.environ.get("ORVO_CONTROL_TOKEN_FILE")
    if given:
        return given
    return os.path.join(_runtime_dir(), f"Orvo_control-{port}.token")


def _split_tcp(rest):
    host, _, port = rest.rpartition(":")
    host = host.strip("[]") or "127.0.0.1"
    return host, int(port)


class Control:
    """A connection to the control channel of an instrument started
    elsewhere.

    `address` is spelled as ORVO_CONTROL spells it: ``unix:PATH``,
    ``tcp:PORT`` or ``tcp:HOST:PORT`` (``[v6]`` in brackets); a bare path is
    a Unix socket. Over TCP the first request is ``auth`` with the token:
    `token`, else the first line of `token_file`, else of the file the
    program names by default (ORVO_CONTROL_TOKEN_FILE, else
    ``Orvo_control-PORT.token`` in $XDG_RUNTIME_DIR or $TMPDIR/orvo-UID).
    When no token is given and no such file exists, none is sent; nor with
    ``token=False``.

    `timeout` bounds each call (seconds); a wait's own time-out is added.
    """

    def __init__(self, address, token=None, token_file=None, timeout=10.0):
        self.address = address
        self.timeout = timeout
        self._ids = itertools.count(1)
        self._lock = threading.Lock()
        self._pending = b""
        if address.startswith("tcp:"):
            host, port = _split_tcp(address[4:])
            self._sock = socket.create_connection((host, port), timeout=timeout)
            if token is None:
                path = token_file or default_token_file(port)
                if token_file is not None or os.path.exists(path):
                    with open(path, encoding="ascii") as f:
                        token = f.readline().strip()
            if token is not None and token is not False:
                self.call("auth", token=token)
        else:
            path = address[5:] if address.startswith("unix:") else address
            self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._sock.settimeout(timeout)
            try:
                self._sock.connect(path)
            except OSError:
                self._sock.close()
                raise

    def call(self, method, **params):
        """Calls `method` with named params: its result, or ControlError."""
        extra = params.get("timeout", 0) if method == "events.wait" else 0
        with self._lock:
            request_id = next(self._ids)
            request = {"jsonrpc": "2.0", "id": request_id, "method": method, "params": params}
            self._sock.settimeout(self.timeout + float(extra or 0))
            self._sock.sendall((json.dumps(request) + "\n").encode())
            while True:
                reply = json.loads(self._read_line())
                if reply.get("id") == request_id or "error" in reply and reply.get("id") is None:
                    break
        if "error" in reply:
            raise ControlError(method, reply["error"])
        return reply["result"]

    def batch(self, calls):
        """Calls several methods in one round trip (a JSON-RPC batch), in
        order: for each (method, params) its result, or the ControlError it
        gave. Waits in a batch answer at once."""
        with self._lock:
            first = next(self._ids)
            ids = [first] + [next(self._ids) for _ in calls[1:]]
            requests = [{"jsonrpc": "2.0", "id": i, "method": m, "params": p}
                        for i, (m, p) in zip(ids, calls)]
            self._sock.settimeout(self.timeout)
            self._sock.sendall((json.dumps(requests) + "\n").encode())
            replies = json.loads(self._read_line())
        if isinstance(replies, dict):  # the whole batch refused
            raise ControlError("batch", replies["error"])
        by_id = {r.get("id"): r for r in replies}
        return [ControlError(m, by_id[i]["error"]) if "error" in by_id[i] else by_id[i]["result"]
                for i, (m, _) in zip(ids, calls)]

    def wait_for(self, type=None, since=0, timeout=10.0):
        """The events of `type` after `since` once there is one (events.wait):
        {"events", "next", "missed"}; `events` is empty at the time-out."""
        params = {"since": since, "timeout": timeout}
        if type is not None:
            params["type"] = type
        return self.call("events.wait", **params)

    def _read_line(self):
        while b"\n" not in self._pending:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"the control channel at {self.address} closed")
            self._pending += chunk
        line, _, self._pending = self._pending.partition(b"\n")
        return line.decode("utf-8", "replace")

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
