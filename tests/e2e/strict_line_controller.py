#!/usr/bin/env python3
"""A pyserial controller on a strict line, at the settings it is given.

    strict_line_controller.py URL BAUD PARITY BYTESIZE SCENARIO [BAUD2]

URL is a virtual port's path or rfc2217://HOST:PORT; PARITY one of N E O M S.
Exits 0 when the instrument's lines came through, 3 when they did not, 1 on
a failure of the client itself; prints what it read. Scenarios:
  identity  asks *IDN? a few times
  stream    turns continuous data on at these settings, then reads it at
            BAUD2 (the controller's rate changed under a running stream)
"""
import re
import sys
import time

import serial

IDENTITY = b"Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n"
VALUE = re.compile(rb"^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?\r\n$")


def identity(port, _):
    for _ in range(3):
        port.reset_input_buffer()
        port.write(b"*IDN?\r\n")
        line = port.read_until(b"\n")
        print(repr(line))
        if line == IDENTITY:
            return 0
    return 3


def lines_for(port, seconds):
    lines = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        line = port.read_until(b"\n")
        if line:
            lines.append(line)
    return lines


def stream(port, other_baud):
    port.write(b":CONTDATA ON\r\n")
    if not any(VALUE.match(l) for l in lines_for(port, 3.0)):
        print("no stream at the right settings")
        return 1
    port.baudrate = other_baud
    port.reset_input_buffer()
    lines = lines_for(port, 1.5)
    print(repr(lines))
    port.baudrate = int(sys.argv[2])
    port.write(b":CONTDATA OFF\r\n")
    return 0 if any(VALUE.match(l) for l in lines) else 3


def main():
    url, baud, parity, size, scenario = sys.argv[1:6]
    other = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    with serial.serial_for_url(url, int(baud), parity=parity, bytesize=int(size),
                               timeout=1.5) as port:
        sys.exit({"identity": identity, "stream": stream}[scenario](port, other))


if __name__ == "__main__":
    main()
