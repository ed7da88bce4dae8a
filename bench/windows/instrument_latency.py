"""What Wine adds to the instrument's answers: pyserial on Linux asks
":DATA?" COUNT times of the headless instrument in line mode, built for
Linux and for Windows (under Wine), in turns in one run: over a TCP port,
and over a serial line (the Linux program on a virtual port; the Windows
one on a COM port mapped to one end of a socat pseudo-terminal pair, the
controller on the other). Prints the median and 90th percentile of each.

Needs build/ (the Linux build) and build-windows/ (scripts/build-windows.sh).
Usage: python3 bench/windows/instrument_latency.py [COUNT]
"""
import contextlib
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
COM = 9  # the Windows instrument's COM port in the run's own Wine prefix


def wait_for(path, seconds=60.0):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit(f"{path} did not appear")
        time.sleep(0.01)


def round_trips(port, count):
    """Seconds of each of `count` ":DATA?" round trips (after a warm-up)."""
    times = []
    for i in range(count + 10):
        start = time.perf_counter()
        port.write(b":DATA?\n")
        reply = port.read_until(b"\n")
        if not reply.endswith(b"\n"):
            raise SystemExit(f"no answer to :DATA? ({reply!r})")
        if i >= 10:
            times.append(time.perf_counter() - start)
    return times


def figures(times):
    times = sorted(times)
    return (statistics.median(times) * 1e3, times[int(len(times) * 0.9)] * 1e3)


class Instrument:
    """One headless instrument in line mode; ended when the block ends."""

    def __init__(self, command, port, work, env):
        self.stderr = open(os.path.join(work, "stderr.txt"), "w+")
        self.process = subprocess.Popen(
            command + ["--headless", "--replies", "line", "--port", "1=" + port,
                       "--settings", os.path.join(work, "settings.ini")],
            env=env, stdout=subprocess.DEVNULL, stderr=self.stderr, cwd=work)

    def network_address(self, seconds=60.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.stderr.seek(0)
            found = re.search(r"connect a controller to (\S+)", self.stderr.read())
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        self.stderr.seek(0)
        raise SystemExit("the instrument did not open its port: " + self.stderr.read())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.stderr.close()


@contextlib.contextmanager
def wine_run():
    """A directory of the run's own, a Wine prefix in it, and the environment
    that runs the programs there; the prefix's processes end with it."""
    script = str(ROOT / "tests/windows/wine_prefix.sh")
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "wine-prefix")
        subprocess.run([script, "setup", prefix, "wine"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                   XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
        try:
            yield work, prefix, env
        finally:
            subprocess.run([script, "cleanup", prefix, "wine"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def com_pair(run, prefix):
    """COM<COM> of `prefix` mapped to one end of a socat pseudo-terminal pair
    in `run`; yields the other end's path."""
    ends = (os.path.join(run, "windows"), os.path.join(run, "linux"))
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={ends[0]}",
                              f"pty,raw,echo=0,link={ends[1]}"], stderr=subprocess.DEVNULL)
    try:
        for end in ends:
            wait_for(end)
        os.symlink(os.path.realpath(ends[0]), os.path.join(prefix, "dosdevices", f"com{COM}"))
        yield ends[1]
    finally:
        socat.terminate()
        socat.wait()


def answering(port, seconds=60.0):
    """Asks *IDN? until the instrument on `port` answers (once its port is
    open), then leaves nothing unread."""
    deadline = time.monotonic() + seconds
    timeout, port.timeout = port.timeout, 0.5
    while True:
        port.write(b"*IDN?\n")
        if port.read_until(b"\n").endswith(b"\n"):
            break
        if time.monotonic() > deadline:
            raise SystemExit("the Windows instrument did not answer on COM")
    port.timeout = timeout
    port.reset_input_buffer()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    linux = [str(ROOT / "build/bin/Orvo_Daskel")]
    windows = ["wine", str(ROOT / "build-windows/bin/Orvo_Daskel.exe")]
    with wine_run() as (work, prefix, env):
        results = []
        for name, command in (("Linux", linux), ("Windows under Wine", windows)):
            run = tempfile.mkdtemp(dir=work)
            with Instrument(command, "tcp:127.0.0.1:0", run, env) as sim:
                with serial.serial_for_url("socket://" + sim.network_address(),
                                           timeout=10) as port:
                    results.append((name, "TCP", figures(round_trips(port, count))))

        run = tempfile.mkdtemp(dir=work)
        link = os.path.join(run, "COM1")
        with Instrument(linux, "pty:" + link, run, env):
            wait_for(link)
            with serial.Serial(link, timeout=10) as port:
                results.append(("Linux", "virtual port", figures(round_trips(port, count))))

        run = tempfile.mkdtemp(dir=work)
        with com_pair(run, prefix) as far_end, serial.Serial(far_end, timeout=10) as port:
            with Instrument(windows, f"COM{COM}", run, env):
                answering(port)
                results.append(("Windows under Wine", f"COM{COM} on a pseudo-terminal pair",
                                figures(round_trips(port, count))))
    print(f":DATA? round trips, line mode, {count} each, load average "
          f"{os.getloadavg()[0]:.1f}")
    for name, port, (median, p90) in results:
        print(f"  {name:<19} {port:<34} median {median:6.3f} ms, 90th percentile {p90:6.3f} ms")


if __name__ == "__main__":
    main()
