"""A Windows program on the DLL (net_echo.exe, under Wine) serves COM1 as
a network port; pyserial on Linux is its controller.

  net_port_test.py WINE NET_ECHO KIND   (KIND: socket or rfc2217)

Checks that bytes go both ways (0xFF among them, which RFC 2217 escapes),
that a second controller is refused while one is served, and that the next
one is served once the first has gone (even when the program finds both
at one read). WINEPREFIX names the run's prefix.
"""
import queue
import re
import socket
import subprocess
import sys
import threading

import serial

DEVICE = {"socket": "tcp", "rfc2217": "rfc2217"}
# Wine's first start in a prefix is slow on a loaded machine.
START_TIMEOUT = 120
TIMEOUT = 30


class Program:
    """net_echo.exe, its output lines gathered as they come."""

    def __init__(self, wine, exe, device):
        self.proc = subprocess.Popen([wine, exe, device], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._gather, daemon=True).start()

    def _gather(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def wait_for(self, pattern, timeout=TIMEOUT):
        """The first output line matching `pattern` (earlier ones kept)."""
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                raise AssertionError(f"net_echo ended before {pattern!r}")
            self.seen.append(line)
            found = re.search(pattern, line)
            if found:
                return found


def ask(port, data):
    port.write(data + b"\n")
    reply = port.read_until(b"\n")
    expected = b"echo " + data + b"\n"
    assert reply == expected, f"sent {data!r}, got {reply!r}"


def main():
    wine, exe, kind = sys.argv[1:4]
    program = Program(wine, exe, DEVICE[kind] + ":127.0.0.1:0")
    try:
        address = program.wait_for(r"port ready, connect a controller to (\S+)",
                                   START_TIMEOUT).group(1)
        url = f"{kind}://{address}"
        first = serial.serial_for_url(url, baudrate=9600, timeout=TIMEOUT)
        ask(first, b"*IDN?")
        ask(first, bytes([0xFF, 0x41, 0xFF, 0xFF, 0x00, 0x7F]))
        program.wait_for(r"controller \S+ connected")

        # A second controller while the first is served: closed at once (the
        # reset may come before its connect returns).
        host, _, service = address.rpartition(":")
        try:
            with socket.create_connection((host, int(service)), timeout=TIMEOUT) as second:
                assert second.recv(16) == b"", "a second controller was served"
        except ConnectionResetError:
            pass
        program.wait_for(r"refused \S+: controller \S+ is served")
        ask(first, b"still served")

        # The first leaves and the next comes while the program does not
        # read: at its next read it finds both, and the next takes the place
        # of the one that has gone.
        ask(first, b"wait 1000")
        first.close()
        with serial.serial_for_url(url, baudrate=9600, timeout=TIMEOUT) as third:
            ask(third, b"next controller")
            third.write(b"bye\n")
        assert program.proc.wait(timeout=TIMEOUT) == 0
    except BaseException:
        program.proc.kill()
        rest = []
        while not program.lines.empty():
            rest.append(program.lines.get())
        print("net_echo said:", *program.seen, *[r for r in rest if r], sep="\n  ")
        raise


if __name__ == "__main__":
    main()
