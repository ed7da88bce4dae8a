"""A team's suite for its controller, written with the plugin: an instrument
per test, pyserial on its port, waits on the record instead of sleeps."""

import time

import pytest


@pytest.fixture
def line(orvo_instrument):
    with orvo_instrument.serial(timeout=5) as port:
        yield port


def ask(line, command):
    line.write(command + b"\n")
    return line.readline()


def test_identity(line):
    assert ask(line, b"*IDN?").startswith(b"Orvo RS-232 Simulator")


def test_pressure_set_on_the_line_reads_back(line):
    assert ask(line, b":PRESS 7.25") == b"OK\r\n"
    assert ask(line, b":FUNC PRESS") == b"OK\r\n"
    assert ask(line, b":DATA?") == b"7.25\r\n"


def test_selected_function_is_reported(line):
    assert ask(line, b":FUNC TEMP") == b"OK\r\n"
    assert ask(line, b":FUNC?") == b"TEMP\r\n"


def test_an_unknown_function_is_an_error(line):
    assert ask(line, b":FUNC WATTS") == b"ERROR\r\n"


def test_an_unknown_command_is_not_answered(orvo_instrument, line):
    line.write(b":NOPE\n")
    unmatched = orvo_instrument.wait_for("unmatched")["events"]
    assert unmatched and unmatched[0]["reason"]
    assert ask(line, b":FUNC?") == b"VOLT\r\n", "the next command is answered, nothing before it"


def test_continuous_data_streams(orvo_instrument, line):
    orvo_instrument.call("device.set", function="PRESS")
    line.write(b":CONTDATA ON\n")
    assert [line.readline() for _ in range(3)] == [b"5\r\n"] * 3


def test_the_controller_asks_again_after_silence(orvo_instrument, line):
    orvo_instrument.call("device.set", pressure=7.5, function="PRESS")
    orvo_instrument.call("faults.inject", kind="no_response", count=1)
    line.write(b":DATA?\n")
    orvo_instrument.wait_for("fault")
    assert ask(line, b":DATA?") == b"7.5\r\n"


def test_a_late_reply_still_arrives(orvo_instrument, line):
    orvo_instrument.call("faults.inject", kind="delay", seconds=0.5, count=1)
    started = time.monotonic()
    assert ask(line, b":FUNC?") == b"VOLT\r\n"
    assert time.monotonic() - started >= 0.5


def test_a_truncated_reply_is_what_arrives(orvo_instrument, line):
    orvo_instrument.call("faults.inject", kind="truncate", bytes=3, count=1)
    line.write(b"*IDN?\n")
    assert line.read(3) == b"Orv"
    assert ask(line, b":FUNC?") == b"VOLT\r\n"


def test_offset_readings_are_seen(orvo_instrument, line):
    orvo_instrument.call("device.set", function="PRESS")
    orvo_instrument.call("faults.inject", kind="offset", value=1, count=1)
    assert ask(line, b":DATA?") == b"6\r\n"


def test_a_paused_clock_gives_steady_readings(orvo_instrument, line):
    orvo_instrument.call("simulation.pause")
    assert ask(line, b":FUNC ALL") == b"OK\r\n"
    assert ask(line, b":DATA?") == ask(line, b":DATA?")
