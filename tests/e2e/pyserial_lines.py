#!/usr/bin/env python3
"""A pyserial controller for the replies at the line's end.

    pyserial_lines.py PORT SCENARIO

Prints what went wrong and exits 1, or exits 0. Scenarios:
  one-write   several commands in one write, answered in order
  typed       a command typed a character at a time, slower than the ticks
  split       a command whose line end comes two ticks later
  overlong    a line over 5120 bytes gets nothing; the next is answered
"""
import sys
import time

import serial

IDENTITY = b"Orvo RS-232 Simulator v1.0.003(Velmar Technology)\r\n"


def read_lines(port, count, seconds=10.0):
    lines = []
    deadline = time.monotonic() + seconds
    while len(lines) < count and time.monotonic() < deadline:
        port.timeout = max(0.01, deadline - time.monotonic())
        line = port.readline()
        if line:
            lines.append(line)
    return lines


def expect(got, want):
    if got != want:
        print(f"expected {want!r}\n     got {got!r}")
        sys.exit(1)


def one_write(port):
    port.write(b"*IDN?\n:FUNC TEMP\n:FUNC?\r\n:PRESS 2.5\r:FUNC PRESS\r\n:DATA?\n")
    expect(read_lines(port, 6), [IDENTITY, b"OK\r\n", b"TEMP\r\n", b"OK\r\n", b"OK\r\n",
                                 b"2.5\r\n"])


def typed(port):
    # 0.1 s between keys: the command spans several ticks.
    for key in b":FUNC?\r":
        port.write(bytes([key]))
        port.flush()
        time.sleep(0.1)
    expect(read_lines(port, 1), [b"VOLT\r\n"])


def split(port):
    port.write(b"*IDN?")
    port.flush()
    time.sleep(0.6)  # three ticks at the built-in 0.2 s
    if port.in_waiting:
        print("answered before the line end came")
        sys.exit(1)
    port.write(b"\r\n")
    expect(read_lines(port, 1), [IDENTITY])


def overlong(port):
    # Without the limit this would set the pressure to 7.
    port.write(b":PRESS 7" + b" " * 6000 + b"\n:FUNC PRESS\n:DATA?\n")
    lines = read_lines(port, 2)
    if len(lines) != 2 or lines[0] != b"OK\r\n" or lines[1] == b"7\r\n":
        print(f"the over-long line was not dropped: {lines!r}")
        sys.exit(1)


def main():
    path, scenario = sys.argv[1], sys.argv[2]
    with serial.Serial(path, 9600, timeout=5) as port:
        port.reset_input_buffer()
        {"one-write": one_write, "typed": typed, "split": split,
         "overlong": overlong}[scenario](port)


if __name__ == "__main__":
    main()
