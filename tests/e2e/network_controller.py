"""A controller of the simulator on a network port, run with the clients a
user runs, unmodified: pyserial's socket:// and rfc2217:// and PyVISA's
TCPIP::HOST::PORT::SOCKET (pyvisa-py).

    network_controller.py CLIENT PORT CHECK

CLIENT is socket, rfc2217 or visa; PORT the port the simulator announced on
127.0.0.1; CHECK one of the checks below. Exits 0 when every step of the
check held; a failed step raises, saying what came instead.
"""

import re
import sys
import time

import pyvisa
import serial

HOST = "127.0.0.1"
IDENTITY = "Orvo RS-232 Simulator v1.0.003(Velmar Technology)"
VALUE = re.compile(r"[-+]?[0-9.]+(e[-+]?[0-9]+)?$")


class SerialController:
    """pyserial on socket:// or rfc2217://."""

    def __init__(self, client, port, **line):
        url = "{}://{}:{}".format(client, HOST, port)
        self.port = serial.serial_for_url(url, timeout=2, **line)

    def send(self, command):
        self.port.write(command.encode())

    def line(self):
        """The next line without its line end; '' when none came in time."""
        raw = self.port.readline().decode()
        if raw and not raw.endswith("\r\n"):
            raise AssertionError("line without CR LF: {!r}".format(raw))
        return raw[:-2]

    def discard(self):
        self.port.reset_input_buffer()

    def close(self):
        self.port.close()


class VisaController:
    """PyVISA with the pure-Python backend, on a raw socket resource."""

    manager = None

    def __init__(self, client, port):
        if VisaController.manager is None:
            VisaController.manager = pyvisa.ResourceManager("@py")
        self.port = VisaController.manager.open_resource(
            "TCPIP::{}::{}::SOCKET".format(HOST, port),
            read_termination="\r\n", write_termination="", timeout=2000)

    def send(self, command):
        self.port.write(command)

    def line(self):
        try:
            return self.port.read()
        except pyvisa.errors.VisaIOError:
            return ""

    def discard(self):
        self.port.clear()

    def close(self):
        self.port.close()


def connect(client, port, **line):
    if client == "visa":
        return VisaController(client, port)
    return SerialController(client, port, **line)


def ask(c, command, attempts=4):
    """A query, asked again when no reply comes: a command that lands in the
    instant between a tick's read and its reply is dropped by the
    instrument, as on its serial line."""
    for _ in range(attempts):
        c.discard()
        c.send(command)
        reply = c.line()
        if reply:
            return reply
    raise AssertionError("no reply to {!r}".format(command))


def expect(what, got, wanted):
    if got != wanted:
        raise AssertionError("{}: {!r}, not {!r}".format(what, got, wanted))


def expect_value(what, line):
    if not VALUE.match(line):
        raise AssertionError("{}: {!r} is no value".format(what, line))
    return float(line)


def read_for(c, seconds):
    """The lines that come within about `seconds`."""
    lines = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        line = c.line()
        if line:
            lines.append(line)
    return lines


def stop_stream(c, attempts=4):
    """Turns continuous data off (a command without reply, so it is sent
    again while lines keep coming)."""
    for _ in range(attempts):
        c.send(":CONTDATA OFF\n")
        read_for(c, 1.0)  # lines already on their way
        if not read_for(c, 1.5):
            return
    raise AssertionError("the stream never stopped")


def check_session(client, port):
    """Identity, function selection, data, continuous data; then leave,
    come back, and find the instrument as it was left."""
    c = connect(client, port)
    expect("identity", ask(c, "*IDN?\n"), IDENTITY)
    expect("function at start", ask(c, ":FUNC?\n"), "VOLT")
    volt = expect_value("voltage", ask(c, ":DATA?\n"))
    if abs(volt) > 10:
        raise AssertionError("voltage {} out of range".format(volt))
    expect("select pressure", ask(c, ":FUNC PRESS\n"), "OK")
    expect("set pressure", ask(c, ":PRESS 3.25\n"), "OK")
    expect("pressure", ask(c, ":DATA?\n"), "3.25")
    expect("select all", ask(c, ":FUNC ALL\n"), "OK")
    values = ask(c, ":DATA?\n").split(" ")
    expect("four values", len(values), 4)
    for v in values:
        expect_value("one of all", v)
    expect("last of all", values[3], "3.25")

    # Continuous data: a line on every tick without asking.
    expect("select temperature", ask(c, ":FUNC TEMP\n"), "OK")
    c.send(":CONTDATA ON\n")
    streamed = []
    end = time.monotonic() + 20
    while len(streamed) < 5 and time.monotonic() < end:
        line = c.line()
        if line:
            streamed.append(line)
    if len(streamed) < 5:
        raise AssertionError("streamed only {!r}".format(streamed))
    for line in streamed:
        expect_value("streamed temperature", line)
    stop_stream(c)

    # Leave, come back: a new connection, the same instrument.
    c.close()
    c = connect(client, port)
    expect("identity again", ask(c, "*IDN?\n"), IDENTITY)
    expect("function kept", ask(c, ":FUNC?\n"), "TEMP")
    expect("select voltage", ask(c, ":FUNC VOLT\n"), "OK")
    c.close()


def check_refused(client, port):
    """A second controller is turned away while one is served, and the one
    served never notices."""
    first = connect(client, port)
    expect("identity", ask(first, "*IDN?\n"), IDENTITY)
    # The connection is taken by the kernel and ended by the simulator: an
    # RFC 2217 open fails, the others fail on their next read.
    try:
        second = connect(client, port)
        second.send("*IDN?\n")
        line = second.line()
        raise AssertionError("a second controller got {!r}".format(line))
    except (serial.SerialException, OSError) as error:
        print("second controller refused: {!r}".format(error))
    expect("first still served", ask(first, "*IDN?\n"), IDENTITY)
    first.close()
    # Once the first has gone, the next one is served.
    third = connect(client, port)
    expect("next controller served", ask(third, "*IDN?\n"), IDENTITY)
    third.close()


def check_every_framing(client, port):
    """The RFC 2217 open with every parity and stop size pyserial offers
    (and each data size along the way): each is accepted as asked, and the
    line works with it."""
    if client != "rfc2217":
        raise AssertionError("only RFC 2217 negotiates the line")
    sizes = [serial.FIVEBITS, serial.SIXBITS, serial.SEVENBITS, serial.EIGHTBITS]
    rates = [300, 9600, 115200, 230400]
    n = 0
    for parity in serial.Serial.PARITIES:
        for stopbits in serial.Serial.STOPBITS:
            line = dict(baudrate=rates[n % 4], bytesize=sizes[n % 4], parity=parity,
                        stopbits=stopbits)
            n += 1
            # pyserial raises when the server answers any setting with
            # another value than the one asked.
            c = connect(client, port, **line)
            expect("identity at {}".format(line), ask(c, "*IDN?\n"), IDENTITY)
            c.close()
    print("{} framings opened".format(n))


def check_wire_timing(client, port):
    """Run with wire timing and replies at the line's end: a query and its
    reply take at least their time on the wire, at the port's own 9600 baud
    8N2 for a raw socket, at the 1200 baud 8N1 an RFC 2217 controller asks
    for."""
    if client == "rfc2217":
        c, characters_per_second = connect(client, port, baudrate=1200), 1200 / 10
    else:
        c, characters_per_second = connect(client, port), 9600 / 11
    query = "*IDN?\n"
    wire = (len(query) + len(IDENTITY) + 2) / characters_per_second
    for _ in range(3):
        c.discard()
        start = time.monotonic()
        c.send(query)
        expect("identity", c.line(), IDENTITY)
        took = time.monotonic() - start
        if took < wire * 0.999:
            raise AssertionError("answered in {:.4f} s, under the {:.4f} s on the wire"
                                 .format(took, wire))
        print("answered in {:.4f} s; {:.4f} s on the wire".format(took, wire))
    c.close()


CHECKS = {
    "session": check_session,
    "refused": check_refused,
    "every-framing": check_every_framing,
    "wire-timing": check_wire_timing,
}

if __name__ == "__main__":
    client, port, check = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    CHECKS[check](client, port)
    print("{} {}: passed".format(client, check))
