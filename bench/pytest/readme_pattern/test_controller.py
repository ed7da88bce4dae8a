"""The team suite's tests, one for one, on the README's former pattern."""

import time


def test_identity(rig):
    assert rig.ask(b"*IDN?").startswith(b"Orvo RS-232 Simulator")


def test_pressure_set_on_the_line_reads_back(rig):
    assert rig.ask(b":PRESS 7.25") == b"OK\r\n"
    assert rig.ask(b":FUNC PRESS") == b"OK\r\n"
    assert rig.ask(b":DATA?") == b"7.25\r\n"


def test_selected_function_is_reported(rig):
    assert rig.ask(b":FUNC TEMP") == b"OK\r\n"
    assert rig.ask(b":FUNC?") == b"TEMP\r\n"


def test_an_unknown_function_is_an_error(rig):
    assert rig.ask(b":FUNC WATTS") == b"ERROR\r\n"


def test_an_unknown_command_is_not_answered(rig):
    assert rig.ask(b":NOPE") == b""
    unmatched = [e for e in rig.call("events.get")["events"] if e["type"] == "unmatched"]
    assert unmatched and unmatched[0]["reason"]
    assert rig.ask(b":FUNC?") == b"VOLT\r\n"


def test_continuous_data_streams(rig):
    rig.call("device.set", function="PRESS")
    assert rig.ask(b":CONTDATA ON", until=b"\n5\r\n5\r\n") == b"5\r\n" * 3


def test_the_controller_asks_again_after_silence(rig):
    rig.call("device.set", pressure=7.5, function="PRESS")
    rig.call("faults.inject", kind="no_response", count=1)
    assert rig.ask(b":DATA?") == b""
    assert rig.ask(b":DATA?") == b"7.5\r\n"


def test_a_late_reply_still_arrives(rig):
    rig.call("faults.inject", kind="delay", seconds=0.5, count=1)
    started = time.monotonic()
    assert rig.ask(b":FUNC?") == b"VOLT\r\n"
    assert time.monotonic() - started >= 0.5


def test_a_truncated_reply_is_what_arrives(rig):
    rig.call("faults.inject", kind="truncate", bytes=3, count=1)
    assert rig.ask(b"*IDN?") == b"Orv"
    assert rig.ask(b":FUNC?") == b"VOLT\r\n"


def test_offset_readings_are_seen(rig):
    rig.call("device.set", function="PRESS")
    rig.call("faults.inject", kind="offset", value=1, count=1)
    assert rig.ask(b":DATA?") == b"6\r\n"


def test_a_paused_clock_gives_steady_readings(rig):
    rig.call("simulation.pause")
    assert rig.ask(b":FUNC ALL") == b"OK\r\n"
    assert rig.ask(b":DATA?") == rig.ask(b":DATA?")
