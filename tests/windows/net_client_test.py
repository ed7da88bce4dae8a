"""A Windows controller on the DLL (net_client.exe, under Wine) reaches the
Linux instrument over the network, with no COM port at all.

  net_client_test.py WINE NET_CLIENT PROGRAM KIND REPLIES
  (KIND: socket or rfc2217; REPLIES: line or tick)

The Linux program listens on a TCP or RFC 2217 port; the controller's COM1
is socket://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT (ORVO_COM1). Then a
port nobody listens on: the open fails and says why. WINEPREFIX names the
run's prefix.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

LISTEN = {"socket": "tcp", "rfc2217": "rfc2217"}
# Wine's first start in a prefix is slow on a loaded machine.
TIMEOUT = 120


def run_controller(wine, exe, device):
    env = dict(os.environ, ORVO_COM1=device)
    done = subprocess.run([wine, exe], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace",
                          timeout=TIMEOUT)
    return done.returncode, done.stdout.replace("\r", "")


def main():
    wine, exe, program, kind, replies = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as root:
        err_path = os.path.join(root, "stderr")
        with open(err_path, "w") as err:
            sim = subprocess.Popen(
                [program, "--headless", "--replies", replies, "--port",
                 f"1={LISTEN[kind]}:127.0.0.1:0", "--settings", os.path.join(root, "my.ini")],
                stdout=subprocess.DEVNULL, stderr=err,
                env=dict(os.environ, XDG_RUNTIME_DIR=root, XDG_CONFIG_HOME=root))
        try:
            port = None
            deadline = time.monotonic() + 30
            while port is None and time.monotonic() < deadline:
                found = re.search(r"connect a controller to 127\.0\.0\.1:(\d+)",
                                  open(err_path).read())
                if found:
                    port = found.group(1)
                else:
                    time.sleep(0.05)
            assert port, "the instrument announced no port: " + open(err_path).read()

            status, output = run_controller(wine, exe, f"{kind}://127.0.0.1:{port}")
            print(output)
            assert status == 0, f"the controller failed ({status})"
            assert "reply: 4.5" in output, output
        finally:
            sim.terminate()
            sim.wait(timeout=30)
        print("instrument:", open(err_path).read())

    # Refused: a port bound here and never listening.
    unused = socket.socket()
    unused.bind(("127.0.0.1", 0))
    closed = unused.getsockname()[1]
    status, output = run_controller(wine, exe, f"{kind}://127.0.0.1:{closed}")
    unused.close()
    print(output)
    assert status == 1, f"an open of a closed port did not fail ({status})"
    assert f"library: COM1: cannot open {kind}://127.0.0.1:{closed}: " in output, output
    print("PASS")


if __name__ == "__main__":
    main()
