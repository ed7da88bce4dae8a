"""The same suite as a team writes it from the README's former example: a
process started by hand per test, a readiness loop on its standard error,
the control channel over a raw socket, the port opened with os.open and read
in a polling loop that sleeps, and silence known only by waiting it out."""

import json
import os
import socket
import subprocess
import tempfile
import time
import tty

import pytest


class Rig:
    def __init__(self, program):
        self.run = tempfile.mkdtemp()
        env = dict(os.environ, ORVO_COM1="pty:" + self.run + "/COM1",
                   ORVO_CONTROL="unix:" + self.run + "/control", QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=self.run + "/config")
        self.sim = subprocess.Popen([program, "--headless"], env=env, stderr=subprocess.PIPE,
                                    text=True)
        while "control: listening" not in self.sim.stderr.readline():
            pass
        self.control = socket.socket(socket.AF_UNIX)
        self.control.connect(self.run + "/control")
        self.replies = self.control.makefile("r")
        self.port = os.open(self.run + "/COM1", os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.port)

    def call(self, method, **params):
        self.control.sendall((json.dumps({"jsonrpc": "2.0", "id": 1, "method": method,
                                          "params": params}) + "\n").encode())
        reply = json.loads(self.replies.readline())
        assert "error" not in reply, reply
        return reply["result"]

    def ask(self, command, seconds=2.0, until=b"\n"):
        os.write(self.port, command + b"\n")
        line, end = b"", time.monotonic() + seconds
        while not line.endswith(until) and time.monotonic() < end:
            os.set_blocking(self.port, False)
            try:
                line += os.read(self.port, 100)
            except BlockingIOError:
                time.sleep(0.05)
        return line

    def stop(self):
        os.close(self.port)
        self.control.close()
        self.sim.terminate()
        self.sim.wait()


@pytest.fixture
def rig():
    r = Rig(os.environ["ORVO_DASKEL_PROGRAM"])
    yield r
    r.stop()
