"""The pytest plugin, run on small suites inside pytest as a user runs it."""

import pytest

SUITE = '''
import os, pytest

def test_changes_the_instrument(orvo_instrument):
    orvo_instrument.call("device.set", pressure=9.5, noise_sd=2)
    orvo_instrument.call("simulation.pause")
    orvo_instrument.call("faults.inject", kind="delay", seconds=1)

def test_sees_a_first_run(orvo_instrument):
    device = orvo_instrument.call("device.get")
    assert (device["pressure"], device["noise_sd"]) == (5, 0.05)
    assert orvo_instrument.call("faults.list") == []
    assert not orvo_instrument.call("simulation.get")["paused"]

def test_shared_changes_it(orvo_shared_instrument):
    orvo_shared_instrument.call("device.set", pressure=9.5, noise_sd=2, function="TEMP",
                                continuous=True)
    orvo_shared_instrument.call("simulation.pause")
    orvo_shared_instrument.call("simulation.speed", factor=3)
    orvo_shared_instrument.call("faults.inject", kind="delay", seconds=1)
    orvo_shared_instrument.call("interface.disconnect")

def test_shared_sees_its_start(orvo_shared_instrument):
    device = orvo_shared_instrument.call("device.get")
    assert (device["pressure"], device["noise_sd"], device["function"],
            device["continuous"]) == (5, 0.05, "VOLT", False)
    assert orvo_shared_instrument.call("faults.list") == []
    assert orvo_shared_instrument.call("simulation.get")["speed"] == 1
    assert not orvo_shared_instrument.call("simulation.get")["paused"]
    assert orvo_shared_instrument.call("interface.is_connected")

@pytest.mark.orvo(port="tcp", replies="line")
def test_a_marker_chooses_the_port(orvo_instrument):
    assert orvo_instrument.port.startswith("socket://")
    with orvo_instrument.serial() as line:
        line.write(b"*IDN?\\n")
        assert line.readline().startswith(b"Orvo")
'''


@pytest.mark.parametrize("workers", [[], ["-n", "4"]], ids=["alone", "xdist"])
def test_each_test_gets_an_instrument_as_at_a_first_run(pytester, workers):
    pytester.makepyfile(test_suite=SUITE)
    # In this order (alone) each "sees" test follows the one that changed it.
    result = pytester.runpytest_subprocess("-p", "orvo_daskel.pytest_plugin", *workers)
    result.assert_outcomes(passed=5)


def test_a_failing_test_reports_its_own_traffic_and_the_instruments_stderr(pytester):
    pytester.makepyfile(test_traffic='''
def test_earlier(orvo_shared_instrument):
    orvo_shared_instrument.call("faults.inject", kind="idn", value="EARLIER", count=1)
    with orvo_shared_instrument.serial() as line:
        line.write(b"*IDN?\\n")
        assert line.readline() == b"EARLIER\\r\\n"

def test_fails(orvo_shared_instrument):
    orvo_shared_instrument.call("faults.inject", kind="no_response", count=1)
    with orvo_shared_instrument.serial() as line:
        line.write(b":FUNC?\\n")
        assert line.readline() == b"VOLT\\r\\n"
''')
    result = pytester.runpytest_subprocess("-p", "orvo_daskel.pytest_plugin")
    result.assert_outcomes(passed=1, failed=1)
    report = result.stdout.str()
    traffic = report[report.index("orvo_daskel traffic"):]
    assert "<- :FUNC?\\n" in traffic and "!! no_response" in traffic
    assert "EARLIER" not in traffic, "the traffic of the test before is not this test's"
    assert "control: listening on unix:" in report
