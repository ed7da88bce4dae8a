#!/usr/bin/env python3
"""pyserial's rfc2217:// client and the instrument's modem lines.

    modem_lines_controller.py URL CONTROL_SOCKET

Sets the instrument's outputs through the control channel and waits for
pyserial's cts/dsr/cd/ri to follow; sets pyserial's DTR and RTS and waits for
interface.lines to show them; sends a break and waits for its event. Then,
the program running with --strict-line, opens the port again with RTS/CTS
flow control: with RTS off the instrument sends nothing, with it on it
answers. Prints what went wrong and exits 1, or exits 0.
"""
import json
import socket
import sys
import time

import serial


class Control:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.replies = self.sock.makefile("r")

    def call(self, method, **params):
        self.sock.sendall((json.dumps({"jsonrpc": "2.0", "id": 1, "method": method,
                                       "params": params}) + "\n").encode())
        reply = json.loads(self.replies.readline())
        if "error" in reply:
            raise AssertionError("{}: {}".format(method, reply["error"]))
        return reply["result"]


def until(what, check, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = check()
        if got is True:
            return
        time.sleep(0.05)
    raise AssertionError("{}: still {!r}".format(what, got))


def main():
    url, control_path = sys.argv[1:3]
    control = Control(control_path)
    port = serial.serial_for_url(url, 9600, timeout=1)
    try:
        seen = lambda: {"cts": port.cts, "dsr": port.dsr, "cd": port.cd, "ri": port.ri}
        for lines in ({"cts": True, "dsr": True, "cd": True, "ri": False},
                      {"cts": False, "dsr": True, "cd": True, "ri": True},
                      {"cts": True, "dsr": False, "cd": False, "ri": False},
                      {"cts": False, "dsr": False, "cd": False, "ri": True}):
            control.call("interface.lines", **lines)
            until("controller's view of {}".format(lines), lambda: seen() == lines or seen())
        for dtr, rts in ((False, True), (True, False), (False, False)):
            port.dtr, port.rts = dtr, rts
            want = {"dtr": dtr, "rts": rts}

            def shown():
                got = control.call("interface.lines")
                return {k: got[k] for k in want} == want or got
            until("instrument's view of {}".format(want), shown)
        since = control.call("events.get")["next"]
        port.send_break(0.05)

        def recorded():
            events = control.call("events.get", since=since)["events"]
            return any(e["type"] == "break" for e in events) or events
        until("the break's event", recorded)
        if control.call("interface.lines")["breaks"] != 1:
            raise AssertionError("breaks counted: {}".format(control.call("interface.lines")))
        port.close()

        identity = b"Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n"
        port = serial.serial_for_url(url, 9600, timeout=1.5, rtscts=True)
        port.rts = False
        until("RTS off", lambda: control.call("interface.lines")["rts"] is False
              or control.call("interface.lines"))
        port.write(b"*IDN?\r\n")
        held = port.read_until(b"\n")
        if held:
            raise AssertionError("sent while RTS was off: {!r}".format(held))
        port.rts = True
        for _ in range(3):  # a command may land between a tick's read and its reply
            port.write(b"*IDN?\r\n")
            line = port.read_until(b"\n")
            if line == identity:
                break
        else:
            raise AssertionError("no answer with RTS on: {!r}".format(line))
    except AssertionError as e:
        print(e)
        sys.exit(1)
    finally:
        port.close()


if __name__ == "__main__":
    main()
