#!/usr/bin/env python3
"""The Windows instrument under Wine, steered from Linux.

Usage: program_test.py WINE PROGRAM_EXE CONTROL_EXE LINUX_CONTROL KIND REPLIES TIMING [COM]

Starts Orvo_Daskel.exe headless with COM1 on KIND: "tcp" (a TCP port on
127.0.0.1) or "com" (the Windows port COM<COM>, mapped in the Wine prefix
to one end of a socat pseudo-terminal pair). pyserial on Linux is the
controller: "*IDN?" and ":DATA?" are answered in REPLIES mode (line or
tick). TIMING "wire" runs the program with --wire-timing: the identity
then takes at least its time on the wire at the default 9600 baud ("plain":
no pacing). The control channel on TCP is reached by orvo-control.exe (sets the
pressure) and by the Linux client LINUX_CONTROL ("-": none; reads it back),
both with the token the program made. The program runs from a copy in a
directory of the test's own: in line mode with --settings FILE, in tick
mode without, so it keeps Orvo_Daskel.ini beside itself, as in an unpacked
ZIP. SIGINT to the program's Wine process
then ends it as Ctrl+C does: it exits 0 having saved its settings, which
it had not before.
WINEPREFIX names the test run's prefix (wine_prefix.sh).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import serial

TIMEOUT = 60.0  # Wine starts slowly on a loaded machine
IDENTITY = b"Orvo RS-232 Simulator"


def windows_path(path):
    """A Linux path as the Windows program sees it (Wine's drive Z: is /)."""
    return "Z:" + path.replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, check, program):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if program.poll() is not None:
            errors = program.stderr.read().decode(errors="replace")
            sys.exit(f"the program ended ({program.returncode}) before {what}:\n{errors}")
        result = check()
        if result:
            return result
        time.sleep(0.05)
    sys.exit(f"timed out waiting for {what}")


def ask(port, command):
    port.reset_input_buffer()
    port.write(command + b"\n")
    line = port.readline()
    if not line.endswith(b"\r\n"):
        sys.exit(f"{command!r}: no whole reply line: {line!r}")
    return line[:-2]


def control(argv, env):
    done = subprocess.run(argv, env=env, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        sys.exit(f"{argv[0:2]}: exit {done.returncode}: {done.stderr.decode(errors='replace')}")
    return json.loads(done.stdout)


def main():
    wine, program_exe, control_exe, linux_control, kind, replies, timing = sys.argv[1:8]
    com = sys.argv[8] if len(sys.argv) > 8 else None
    work = tempfile.mkdtemp(prefix="orvo-win-program-")
    # The program and its DLL in a directory of their own.
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    for name in ("Orvo_Daskel.exe", "Orvo_RS232.dll"):
        shutil.copy(os.path.join(os.path.dirname(program_exe), name), bin_dir)
    program_exe = os.path.join(bin_dir, "Orvo_Daskel.exe")
    beside = replies == "tick"
    settings = os.path.join(bin_dir if beside else work, "Orvo_Daskel.ini")
    token = os.path.join(work, "control.token")
    control_port = free_port()
    env = dict(os.environ, WINEDEBUG="-all")
    helpers = []
    link = None
    holder = None
    try:
        if kind == "tcp":
            serial_port = free_port()
            device = f"tcp:127.0.0.1:{serial_port}"
        else:
            windows_end = os.path.join(work, "windows")
            linux_end = os.path.join(work, "linux")
            helpers.append(subprocess.Popen(
                ["socat", f"pty,raw,echo=0,link={windows_end}",
                 f"pty,raw,echo=0,link={linux_end}"], stderr=subprocess.DEVNULL))
            deadline = time.monotonic() + TIMEOUT
            while not (os.path.exists(windows_end) and os.path.exists(linux_end)):
                if time.monotonic() > deadline:
                    sys.exit("socat made no pseudo-terminal pair")
                time.sleep(0.05)
            target = os.path.realpath(windows_end)
            # Held open here: socat would end when the program closes it.
            holder = os.open(target, os.O_RDWR | os.O_NOCTTY)
            link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", f"com{com}")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(target, link)
            device = f"COM{com}"

        argv = [wine, program_exe, "--headless", "--replies", replies, "--port", f"1={device}",
                "--control", f"tcp:127.0.0.1:{control_port}",
                "--control-token", windows_path(token)]
        if not beside:
            argv += ["--settings", windows_path(settings)]
        if timing == "wire":
            argv.append("--wire-timing")
        program = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        started = time.monotonic()
        try:
            wait_until("the token file", lambda: os.path.exists(token), program)
            if kind == "tcp":
                def connected():
                    try:
                        return serial.serial_for_url(f"socket://127.0.0.1:{serial_port}",
                                                     timeout=TIMEOUT)
                    except serial.SerialException:
                        return None
                port = wait_until("the TCP port", connected, program)
            else:
                port = serial.Serial(linux_end, 9600, timeout=TIMEOUT)
            with port:
                first = time.monotonic()
                identity = ask(port, b"*IDN?")
                if not identity.startswith(IDENTITY):
                    sys.exit(f"*IDN? answered {identity!r}")
                ready = time.monotonic()
                # Start, 8 data bits and at least one stop bit a character.
                on_wire = (len(identity) + 2) * 10 / 9600
                if timing == "wire" and ready - first < on_wire:
                    sys.exit(f"*IDN? answered in {ready - first:.4f} s, "
                             f"under its {on_wire:.4f} s on the wire")
                value = ask(port, b":DATA?")
                float(value)  # one number
                print(f"{kind} {replies} {timing}: started in {first - started:.2f} s, "
                      f"*IDN? in {ready - first:.3f} s, :DATA? in {time.monotonic() - ready:.3f} s")

                # The Windows client sets, the Linux one reads back.
                address = f"tcp:127.0.0.1:{control_port}"
                set_result = control([wine, control_exe, "--connect", address, "--token-file",
                                      windows_path(token), "device.set",
                                      '{"pressure": 7.25}'], env)
                if set_result.get("pressure") != 7.25:
                    sys.exit(f"device.set answered {set_result}")
                if linux_control != "-":
                    got = control([linux_control, "--connect", address, "--token-file", token,
                                   "device.get"], env)
                    if got.get("pressure") != 7.25 or not got["port"]["open"]:
                        sys.exit(f"device.get answered {got}")
            # The settings are saved only by an orderly end: the file shows
            # that Ctrl+C ended the program through its handler (Wine's own
            # default also exits 0, saving nothing).
            if os.path.exists(settings):
                sys.exit("the settings were saved before the end")
            # Ctrl+C: Wine turns SIGINT into the console's Ctrl+C event.
            program.send_signal(signal.SIGINT)
            _, errors = program.communicate(timeout=TIMEOUT)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        errors = errors.decode(errors="replace")
        if program.returncode != 0:
            sys.exit(f"the program exited {program.returncode} after Ctrl+C:\n{errors}")
        if not os.path.exists(settings):
            sys.exit(f"the settings were not saved at the end:\n{errors}")
        print(errors, end="")
    finally:
        if holder is not None:
            os.close(holder)
        if link and os.path.lexists(link):
            os.unlink(link)
        for helper in helpers:
            helper.kill()
            helper.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
