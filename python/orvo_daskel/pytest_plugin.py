"""pytest plugin: an instrument for each test.

Fixtures:
  orvo_instrument         a fresh Instrument per test (started and stopped
                          around it): the state of a first run.
  orvo_shared_instrument  one Instrument per session (per xdist worker),
                          brought back to its start-up state before each
                          test: faster, for suites that only steer it.

``@pytest.mark.orvo(port="tcp", replies="line", wire_timing=True, ...)``
passes Instrument's options to orvo_instrument. ``--orvo-program PATH``
names the simulator (default: orvo_daskel.instrument.find_program()).

When a test fails, its report holds the instrument's traffic since the test
began (the control channel's events) and the instrument's standard error.
"""

import pytest

from .control import ControlError
from .instrument import Instrument

_RECORD = pytest.StashKey()


def pytest_addoption(parser):
    parser.getgroup("orvo_daskel").addoption(
        "--orvo-program", metavar="PATH", default=None,
        help="the Orvo_Daskel program the orvo_* fixtures start")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "orvo(**options): Instrument options for the orvo_instrument fixture "
        "(port, replies, wire_timing, latency_timer, control, args, env)")


@pytest.fixture
def orvo_instrument(request):
    marker = request.node.get_closest_marker("orvo")
    options = dict(marker.kwargs) if marker else {}
    options.setdefault("program", request.config.getoption("orvo_program"))
    with Instrument(**options) as instrument:
        request.node.stash[_RECORD] = (instrument, 0)
        yield instrument


@pytest.fixture(scope="session")
def _orvo_session_instrument(request):
    with Instrument(program=request.config.getoption("orvo_program")) as instrument:
        start = {"device": instrument.call("device.get"),
                 "clock": instrument.call("simulation.get")}
        yield instrument, start


@pytest.fixture
def orvo_shared_instrument(request, _orvo_session_instrument):
    instrument, start = _orvo_session_instrument
    request.node.stash[_RECORD] = (instrument, _restore(instrument, start))
    yield instrument


def _restore(instrument, start):
    """Back to the state of the session's start, what simulation.reset
    leaves as it was included; a batch, so a round trip or two."""
    device, clock = start["device"], start["clock"]
    restored = instrument.control.batch([
        ("faults.clear", {}),
        ("interface.connect", {}),  # refused, harmlessly, where the port is closed
        ("simulation.speed", {"factor": clock["speed"]}),
        ("simulation.pause" if clock["paused"] else "simulation.resume", {}),
        ("simulation.reset", {}),
        ("device.get", {}),
        ("events.get", {"since": 2**53 - 1}),
    ])
    now = restored[-2]
    # Only what changed: the start-up interval may lie outside the knob's
    # range, which device.set keeps to.
    changed = {name: device[name] for name in ("noise_mean", "noise_sd", "add_noise", "interval")
               if now[name] != device[name]}
    if changed:
        instrument.call("device.set", **changed)
        return instrument.call("events.get", since=2**53 - 1)["next"]
    return restored[-1]["next"]


def _describe(event):
    kind = event.get("type")
    if kind == "received":
        text = "<- " + event.get("bytes", "")
    elif kind == "matched":
        text = "   matched " + event.get("command", "")
    elif kind == "unmatched":
        text = "   no command: " + event.get("reason", "")
    elif kind == "sent":
        text = "-> " + event.get("line", "") + (
            " (continuous)" if event.get("kind") == "stream" else "")
    elif kind == "fault":
        text = f"!! {event.get('kind')} ({event.get('id')}) {event.get('what')}"
    else:
        rest = {k: v for k, v in event.items() if k not in ("type", "seq", "at")}
        text = f"-- {kind} {rest}" if rest else f"-- {kind}"
    return f"{event.get('at', 0):10.3f}  {text}"


def _traffic(instrument, since):
    lines = []
    try:
        while True:
            page = instrument.call("events.get", since=since, max=1000)
            if page["missed"]:
                lines.append(f"({page['missed']} earlier events no longer kept)")
            lines += [_describe(e) for e in page["events"]]
            if not page["events"]:
                break
            since = page["next"]
    except (OSError, ControlError, ValueError) as e:
        lines.append(f"(the traffic could not be read: {e})")
    return "\n".join(lines) or "(no traffic)"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    record = item.stash.get(_RECORD, None)
    if record is None or not report.failed or call.when == "teardown":
        return
    instrument, since = record
    if instrument.control is not None:
        report.sections.append(("orvo_daskel traffic", _traffic(instrument, since)))
    report.sections.append(("orvo_daskel stderr", instrument.stderr or "(nothing)"))
