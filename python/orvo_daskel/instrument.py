"""A private instrument: the simulator started headless for a test, on a
port, control channel and settings file in a temporary directory of its
own."""

import collections
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from .control import Control

__all__ = ["Instrument", "InstrumentError", "find_program"]

_PORT_READY = re.compile(r"^COM1: .*port ready, connect a controller to (\S+)")
_CONTROL_READY = re.compile(r"^control: listening on (\S+)")
_TOKEN_FILE = re.compile(r"(/\S+\.token)\b")
# Lines of standard error kept (the last ones), for a failure's report.
_KEPT_LINES = 10000


class InstrumentError(Exception):
    """The instrument did not start, or ended badly; the message holds its
    standard error."""


def find_program():
    """The simulator to start: $ORVO_DASKEL_PROGRAM, else the one installed
    beside this package (PREFIX/bin of PREFIX/lib/python3/dist-packages),
    else Orvo_Daskel on the PATH."""
    given = os.environ.get("ORVO_DASKEL_PROGRAM")
    if given:
        return given
    beside = Path(__file__).resolve().parents[4] / "bin" / "Orvo_Daskel"
    if beside.is_file() and os.access(beside, os.X_OK):
        return str(beside)
    found = shutil.which("Orvo_Daskel")
    if found:
        return found
    raise InstrumentError("no Orvo_Daskel found: install it, put it on the PATH "
                          "or set ORVO_DASKEL_PROGRAM")


class Instrument:
    """The simulator, started headless and ready when this returns.

    port: "virtual" (a pseudo-terminal; `port` is its path) or "tcp" (a
      network port on a free local port; `port` is the socket:// URL that
      pyserial's serial_for_url opens).
    replies: None (the program's default), "tick" or "line".
    wire_timing, latency_timer: the timing model (see the README).
    control: "unix" (a socket in the directory) or "tcp" (a free local port).
    program: the simulator to start (default: find_program()).
    args, env: more command-line arguments and variables.
    start_timeout: seconds to wait for readiness before giving up.

    `call(method, **params)` steers it (see Control.call); `stderr` is what
    it printed so far (the last 10 000 lines); `stop()` ends it and removes its directory.
    """

    def __init__(self, port="virtual", replies=None, wire_timing=False, latency_timer=None,
                 control="unix", program=None, args=(), env=None, start_timeout=30.0):
        if port not in ("virtual", "tcp"):
            raise ValueError(f"port: 'virtual' or 'tcp', not {port!r}")
        if control not in ("unix", "tcp"):
            raise ValueError(f"control: 'unix' or 'tcp', not {control!r}")
        self.program = program or find_program()
        if os.sep in self.program:
            self.program = os.path.abspath(self.program)
        self.directory = tempfile.mkdtemp(prefix="orvo-")
        self._lines = collections.deque(maxlen=_KEPT_LINES)
        self._lines_changed = threading.Condition()
        self.control = None
        self.port = None
        command = [self.program, "--headless",
                   "--port", "1=" + ("pty:" + os.path.join(self.directory, "COM1")
                                     if port == "virtual" else "tcp:127.0.0.1:0"),
                   "--control", ("unix:" + os.path.join(self.directory, "control")
                                 if control == "unix" else "tcp:127.0.0.1:0"),
                   "--settings", os.path.join(self.directory, "Orvo_Daskel.ini")]
        if replies is not None:
            command += ["--replies", replies]
        if wire_timing:
            command.append("--wire-timing")
        if latency_timer is not None:
            command += ["--latency-timer", str(latency_timer)]
        command += list(args)
        environment = dict(os.environ)
        # Nothing of the caller's own runs leaks in: its settings, ports and
        # tokens stay where they are.
        for name in [n for n in environment if n.startswith("ORVO_")]:
            del environment[name]
        environment.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.directory,
                           XDG_CONFIG_HOME=os.path.join(self.directory, "config"))
        environment.update(env or {})
        self._environment = environment
        try:
            self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except OSError as e:
            shutil.rmtree(self.directory, ignore_errors=True)
            raise InstrumentError(f"cannot start {self.program}: {e}") from e
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()
        try:
            self._wait_ready(start_timeout)
        except BaseException:
            self.stop()
            raise

    def _drain(self):
        for raw in self.process.stderr:
            with self._lines_changed:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._lines_changed.notify_all()
        with self._lines_changed:
            self._lines_changed.notify_all()

    def _wait_ready(self, seconds):
        deadline = time.monotonic() + seconds
        port = control = None
        with self._lines_changed:
            while port is None or control is None:
                for line in self._lines:
                    port = port or _match(_PORT_READY, line)
                    control = control or _match(_CONTROL_READY, line)
                if port is not None and control is not None:
                    break
                if self.process.poll() is not None and not self._reader.is_alive():
                    raise InstrumentError(f"the instrument ended with {self.process.returncode}"
                                          f" before it was ready:\n{self.stderr}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise InstrumentError(f"the instrument was not ready within {seconds} s:"
                                          f"\n{self.stderr}")
                self._lines_changed.wait(min(left, 0.5))
        self.port = port if port.startswith("/") else "socket://" + port
        self._token_given = self._token(control)
        self.control = Control(control, token=self._token_given)

    def _token(self, control):
        """The TCP channel's token: from the file the program names, else
        the one at its default place in the directory; False for none (a
        program that asks for none), so the caller's own never stands in."""
        if not control.startswith("tcp:"):
            return None
        path = os.path.join(self.directory, f"Orvo_control-{control.rsplit(':', 1)[1]}.token")
        for line in self.stderr.splitlines():
            named = _TOKEN_FILE.search(line) if line.startswith("control:") else None
            if named:
                path = named.group(1)
        if not os.path.exists(path):
            return False
        with open(path, encoding="ascii") as f:
            return f.readline().strip()

    @property
    def stderr(self):
        """What the instrument printed on standard error so far."""
        with self._lines_changed:
            return "\n".join(self._lines)

    def call(self, method, **params):
        """Calls a control method: its result, or ControlError."""
        return self.control.call(method, **params)

    def wait_for(self, type=None, since=0, timeout=10.0):
        """Events of `type` after `since` once there is one (events.wait)."""
        return self.control.wait_for(type, since, timeout)

    def connect(self):
        """Another client of the control channel (a Control of its own, for
        another thread, say); the caller closes it."""
        return Control(self.control.address, token=self._token_given)

    def serial(self, **settings):
        """A pyserial port open on the instrument (9600 8N1 and a 2 s read
        time-out unless given)."""
        import serial
        settings.setdefault("baudrate", 9600)
        settings.setdefault("timeout", 2.0)
        return serial.serial_for_url(self.port, **settings)

    def stop(self, timeout=10.0):
        """Ends the instrument (SIGTERM, then SIGKILL after `timeout`) and
        removes its directory. Its exit status."""
        if self.control is not None:
            self.control.close()
            self.control = None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(timeout)
        shutil.rmtree(self.directory, ignore_errors=True)
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _match(pattern, line):
    found = pattern.search(line)
    return found.group(1) if found else None
