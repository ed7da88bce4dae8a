"""What Wine adds to a network port's round trip: pyserial on Linux asks a
small program on our library (tests/windows/net_echo.c) COUNT times, built
for Linux and as the Windows DLL under Wine, over raw TCP and RFC 2217.
Prints the median round trip of each.

Needs build/ (the Linux build) and build-windows/ (scripts/build-windows.sh).
Usage: python3 bench/windows/network_port.py [COUNT]
"""
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

import serial

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEVICE = {"socket": "tcp", "rfc2217": "rfc2217"}


def median_round_trip(command, kind, count, env):
    """Starts `command` on a free port of `kind` and asks it `count` times."""
    program = subprocess.Popen(command + [DEVICE[kind] + ":127.0.0.1:0"], env=env,
                               stdout=subprocess.PIPE, text=True)
    try:
        for line in program.stdout:
            found = re.search(r"connect a controller to (\S+)", line)
            if found:
                break
        else:
            raise SystemExit(f"{command[-1]} did not start")
        with serial.serial_for_url(f"{kind}://{found.group(1)}", timeout=10) as port:
            times = []
            for _ in range(count):
                start = time.perf_counter()
                port.write(b":DATA?\n")
                reply = port.read_until(b"\n")
                times.append(time.perf_counter() - start)
                assert reply == b"echo :DATA?\n", reply
            port.write(b"bye\n")
        program.wait(timeout=30)
        return statistics.median(times) * 1e6
    finally:
        program.kill()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    with tempfile.TemporaryDirectory() as work:
        linux = os.path.join(work, "net_echo")
        subprocess.run(["cc", "-O2", "-o", linux, str(ROOT / "tests/windows/net_echo.c"),
                        "-I", str(ROOT / "serial/include"), "-L", str(ROOT / "build/lib"),
                        "-lOrvo_RS232", "-Wl,-rpath," + str(ROOT / "build/lib")], check=True)
        prefix = os.path.join(work, "wine-prefix")
        setup = [str(ROOT / "tests/windows/wine_prefix.sh"), "setup", prefix, "wine"]
        subprocess.run(setup, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        windows = ["wine", str(ROOT / "build-windows/bin/windows_net_echo.exe")]
        try:
            for kind in DEVICE:
                on_linux = median_round_trip([linux], kind, count, env)
                under_wine = median_round_trip(windows, kind, count, env)
                print(f"{kind}: median round trip {on_linux:.0f} us to the Linux program, "
                      f"{under_wine:.0f} us to the Windows one under Wine ({count} queries)")
        finally:
            subprocess.run(setup[:1] + ["cleanup", prefix, "wine"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
