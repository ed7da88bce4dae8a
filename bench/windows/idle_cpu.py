"""What an idle instrument costs under Wine: the headless Windows instrument
in line mode serves a TCP port, first with no controller, then with a
pyserial controller connected that sends nothing; then a COM port mapped to
a socat pseudo-terminal pair, a silent controller on its far end after one
answer. Over SECONDS of each, the CPU time of the instrument's process and
of its Wine prefix's wineserver (which carries every wait, socket and
serial call) from /proc.

Needs build-windows/ (scripts/build-windows.sh).
Usage: python3 bench/windows/idle_cpu.py [SECONDS]
"""
import os
import sys
import tempfile
import time

import serial

from instrument_latency import COM, ROOT, Instrument, answering, com_pair, wine_run

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system CPU seconds of process `pid` (all its threads)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def wineserver_of(prefix):
    """The pid of the wineserver that serves `prefix`."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"wineserver" not in f.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            pass
    raise SystemExit(f"no wineserver for {prefix}")


def measure(pids, seconds):
    before = [cpu_seconds(p) for p in pids]
    time.sleep(seconds)  # the figure is CPU time per wall-clock interval
    return [(cpu_seconds(p) - b) / seconds * 100 for p, b in zip(pids, before)]


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    windows = ["wine", str(ROOT / "build-windows/bin/Orvo_Daskel.exe")]
    with wine_run() as (work, prefix, env):
        run = tempfile.mkdtemp(dir=work)
        with Instrument(windows, "tcp:127.0.0.1:0", run, env) as sim:
            address = sim.network_address()
            pids = [sim.process.pid, wineserver_of(prefix)]
            alone = measure(pids, seconds)
            with serial.serial_for_url("socket://" + address, timeout=10) as port:
                port.write(b"*IDN?\n")
                if not port.read_until(b"\n").endswith(b"\n"):
                    raise SystemExit("no answer to *IDN?")
                served = measure(pids, seconds)
        run = tempfile.mkdtemp(dir=work)
        with com_pair(run, prefix) as far_end, serial.Serial(far_end, timeout=10) as port:
            with Instrument(windows, f"COM{COM}", run, env) as sim:
                answering(port)
                com = measure([sim.process.pid, wineserver_of(prefix)], seconds)
    print(f"Idle Windows instrument under Wine, line mode, {seconds:g} s each, "
          f"load average {os.getloadavg()[0]:.1f} (CPU % of one core)")
    for name, (program, server) in (("TCP, no controller", alone),
                                    ("TCP, silent controller", served),
                                    (f"COM{COM}, silent controller", com)):
        print(f"  {name:<24} instrument {program:5.1f} %, wineserver {server:5.1f} %")


if __name__ == "__main__":
    main()
