"""A test's client of a containerised instrument, as a user's test code
reaches one: pyserial's socket:// for the serial line, JSON-RPC over TCP for
the control channel, HTTP for the metrics.

  instrument_client.py first-answer PORT SINCE SECONDS
      asks *IDN? until the instrument answers; prints the answer and the
      seconds from SINCE (a time.time() value) to it
  instrument_client.py control PORT TOKEN
      authenticates, then reads the clock: prints simulation.get's result
  instrument_client.py metrics PORT
      prints the page at /metrics
"""
import json
import socket
import sys
import time
import urllib.request

import serial

HOST = "127.0.0.1"


def first_answer(port, since, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with serial.serial_for_url(f"socket://{HOST}:{port}", timeout=0.5) as line:
                line.write(b"*IDN?\n")
                answer = line.readline()
                if answer.endswith(b"\n"):
                    print(answer.decode().strip())
                    print(f"{time.time() - since:.3f}")
                    return 0
        except (serial.SerialException, OSError):
            pass
        time.sleep(0.02)
    print("no answer", file=sys.stderr)
    return 1


def control(port, token):
    with socket.create_connection((HOST, port), timeout=10) as s:
        replies = s.makefile("rb")

        def call(number, method, params):
            request = {"jsonrpc": "2.0", "id": number, "method": method, "params": params}
            s.sendall(json.dumps(request).encode() + b"\n")
            return json.loads(replies.readline())

        auth = call(1, "auth", {"token": token})
        # A program without tokens knows no such method and needs none.
        if auth.get("result") is not True and auth.get("error", {}).get("code") != -32601:
            print(f"auth refused: {auth}", file=sys.stderr)
            return 1
        reply = call(2, "simulation.get", {})
        if "result" not in reply:
            print(f"no result: {reply}", file=sys.stderr)
            return 1
        print(json.dumps(reply["result"]))
        return 0


def metrics(port):
    with urllib.request.urlopen(f"http://{HOST}:{port}/metrics", timeout=10) as page:
        sys.stdout.write(page.read().decode())
    return 0


def main(args):
    if args[0] == "first-answer":
        return first_answer(int(args[1]), float(args[2]), float(args[3]))
    if args[0] == "control":
        return control(int(args[1]), args[2])
    if args[0] == "metrics":
        return metrics(int(args[1]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
