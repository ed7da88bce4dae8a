"""Wire timing on a Windows program's network port: wire_peer.exe (under
Wine, ORVO_WIRE_TIMING=1 in its environment) serves COM1 as a network
port; pyserial on Linux is its controller and measures the line's rate.

  paced_net_test.py WINE WIRE_PEER CASE   (CASE: a key of CASES)

(WINE "env" and a Linux build of wire_peer.c give Linux's figures.)

Raw TCP keeps the port's 9600 baud 8N1; over RFC 2217 the controller asks
for 1200 baud and the line takes that. Checked from below only (a loaded
machine may be slower): bytes to the controller, first arrival to last,
and bytes from it, as the program measured them. On a strict line
(ORVO_STRICT_LINE=1, the controller at the port's settings) the bytes go
through the line's model on the pacer's thread, and RTS/CTS flow control
holds: with RTS off the controller gets nothing. With a latency timer
(ORVO_LATENCY_TIMER) a short reply is held that long. WINEPREFIX names the
run's prefix.
"""
import os
import sys
import time

import serial

from net_port_test import DEVICE, START_TIMEOUT, TIMEOUT, Program

# CASE: the URL's kind, the baud rate the controller asks for (raw TCP:
# the port's), how many bytes each way (about a second of line; 0: wire
# timing off), whether the line is strict, and the latency timer (ms).
CASES = {
    "socket": ("socket", 9600, 960, False, 0),
    "rfc2217": ("rfc2217", 1200, 120, False, 0),
    "rfc2217-strict": ("rfc2217", 9600, 960, True, 0),
    "socket-latency": ("socket", 9600, 0, False, 16),
}


def main():
    wine, exe, case = sys.argv[1:4]
    kind, baud, count, strict, latency = CASES[case]
    char_time = 10 / baud  # 8N1
    wire = (count - 1) * char_time
    os.environ["ORVO_WIRE_TIMING"] = "1" if count else "0"
    os.environ["ORVO_STRICT_LINE"] = "1" if strict else "0"
    os.environ["ORVO_LATENCY_TIMER"] = str(latency)
    program = Program(wine, exe, DEVICE[kind] + ":127.0.0.1:0")
    try:
        address = program.wait_for(r"port ready, connect a controller to (\S+)",
                                   START_TIMEOUT).group(1)
        with serial.serial_for_url(f"{kind}://{address}", baudrate=baud, rtscts=strict,
                                   timeout=TIMEOUT) as port:
            if count:
                port.write(b"bytes %d\n" % count)
                assert port.read(1) == b"x"
                first = time.monotonic()
                rest = port.read(count - 1)
                out = time.monotonic() - first
                assert rest == b"x" * (count - 1), f"got {len(rest)} bytes"

                port.write(b"time %d\n" % count + b"y" * count)
                reply = port.read_until(b"\n")
                assert reply.startswith(b"took "), reply
                inward = float(reply[5:]) / 1000
            replies = []
            for _ in range(9 if latency else 0):
                start = time.monotonic()
                port.write(b"bytes 5\n")
                assert port.read(5) == b"xxxxx"
                replies.append(time.monotonic() - start)

            if strict:
                # The reply to a request sent after RTS went off is not sent
                # (nothing comes in a generous while); with RTS on, it is.
                port.rts = False
                port.write(b"bytes 5\n")
                port.timeout = 1.5
                held = port.read(5)
                assert held == b"", f"sent while RTS was off: {held!r}"
                port.timeout = TIMEOUT
                port.rts = True
                port.write(b"bytes 5\n")
                assert port.read(5) == b"xxxxx"
            port.write(b"bye\n")
        if count:
            print(f"paced {case} port, {baud} baud 8N1, {count} bytes: wire {wire * 1000:.1f} ms; "
                  f"to the controller {out * 1000:.1f} ms, from it {inward * 1000:.1f} ms "
                  "(first arrival to last)")
            assert out >= 0.9 * wire, f"{count} bytes reached the controller in {out:.3f} s"
            assert inward >= 0.9 * wire, f"{count} bytes reached the program in {inward:.3f} s"
        if latency:
            replies.sort()
            print(f"paced {case} port, latency timer {latency} ms: a 5-byte reply came "
                  f"{replies[0] * 1000:.1f} to {replies[-1] * 1000:.1f} ms after its request, "
                  f"median {replies[len(replies) // 2] * 1000:.1f} ms")
            assert replies[0] >= latency / 1000, f"a reply came after {replies[0]:.4f} s"
        assert program.proc.wait(timeout=TIMEOUT) == 0
    except BaseException:
        program.proc.kill()
        rest = []
        while not program.lines.empty():
            rest.append(program.lines.get())
        print("wire_peer said:", *program.seen, *[r for r in rest if r], sep="\n  ")
        raise


if __name__ == "__main__":
    main()
