"""The far end of a Windows COM port under test: a Linux program on the
other pseudo-terminal of a socat pair, answering one command a line.

  echo TEXT      TEXT and a line end
  two            "first\\n" and "second\\n" in one write
  late MS TEXT   TEXT and a line end, MS milliseconds later
  bytes N        N bytes "x", no line end
  time N         reads N bytes, then "took MS" and a line end: the
                 milliseconds from the first one's arrival to the last's
  stall          nothing more: stops reading, as a hung device

Usage: com_peer.py DEVICE READY_FILE; the ready file appears once the
device is open.
"""
import pathlib
import sys
import time

import serial


def main():
    device, ready = sys.argv[1], pathlib.Path(sys.argv[2])
    with serial.Serial(device, 9600, timeout=None) as line:
        ready.touch()
        while True:
            request = line.readline()
            if not request:
                return
            verb, _, rest = request.decode("latin-1").rstrip("\n").partition(" ")
            if verb == "echo":
                line.write(rest.encode("latin-1") + b"\n")
            elif verb == "two":
                line.write(b"first\nsecond\n")
            elif verb == "late":
                delay, _, text = rest.partition(" ")
                time.sleep(int(delay) / 1000)
                line.write(text.encode("latin-1") + b"\n")
            elif verb == "bytes":
                line.write(b"x" * int(rest))
            elif verb == "time":
                line.read(1)
                first = time.monotonic()
                line.read(int(rest) - 1)
                took = (time.monotonic() - first) * 1000
                line.write(f"took {took:.1f}\n".encode("latin-1"))
            elif verb == "stall":
                while True:
                    time.sleep(60)


if __name__ == "__main__":
    main()
