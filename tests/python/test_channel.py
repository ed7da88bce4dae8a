"""The control channel's events.wait and rpc.discover, as a suite sees them."""

import json
import socket
import threading
import time

import pytest



@pytest.mark.parametrize("channel", [
    pytest.param("unix", marks=pytest.mark.orvo()),
    pytest.param("tcp, line replies", marks=pytest.mark.orvo(control="tcp", replies="line")),
    pytest.param("network port, wire timing", marks=pytest.mark.orvo(port="tcp", wire_timing=True)),
])
def test_a_wait_answers_when_the_event_comes_and_blocks_nobody_meanwhile(orvo_instrument,
                                                                         channel):
    since = orvo_instrument.call("events.get")["next"]
    got = {}

    def wait():
        with orvo_instrument.connect() as waiter:
            started = time.monotonic()
            got["reply"] = waiter.wait_for("sent", since=since, timeout=30)
            got["took"] = time.monotonic() - started

    waiting = threading.Thread(target=wait)
    waiting.start()
    # While it waits, other clients and the instrument's controller are served.
    started = time.monotonic()
    assert orvo_instrument.call("simulation.get")["paused"] is False
    with orvo_instrument.serial() as line:
        line.write(b"*IDN?\n")
        assert line.readline().startswith(b"Orvo RS-232")
    waiting.join(30)
    assert got["took"] < 10, "answered when the line was sent, not at the time-out"
    events = got["reply"]["events"]
    assert [e["type"] for e in events] == ["sent"] and events[0]["line"].startswith("Orvo")
    assert got["reply"]["next"] >= events[0]["seq"] and got["reply"]["missed"] == 0
    assert time.monotonic() - started < 10


def test_a_wait_with_nothing_ends_at_its_time_out_in_the_shape_of_events_get(orvo_instrument):
    last = orvo_instrument.call("events.get")["next"]
    started = time.monotonic()
    reply = orvo_instrument.wait_for("fault", since=last, timeout=0.5)
    assert time.monotonic() - started >= 0.5
    assert reply["events"] == [] and set(reply) == {"events", "next", "missed"}
    # Already there: at once, of that type only.
    orvo_instrument.call("simulation.pause")
    reply = orvo_instrument.wait_for("control", since=0, timeout=30)
    assert [e["method"] for e in reply["events"]] == ["simulation.pause"]


def test_waiting_clients_that_leave_or_batch_do_not_upset_the_channel(orvo_instrument):
    address = orvo_instrument.control.address[5:]
    # One leaves in the middle of its waits; a batch is answered at once.
    gone = socket.socket(socket.AF_UNIX)
    gone.connect(address)
    for i in range(3):
        gone.sendall(json.dumps({"jsonrpc": "2.0", "id": i, "method": "events.wait",
                                 "params": {"type": "fault", "timeout": 2}}).encode() + b"\n")
    gone.close()
    batch = socket.socket(socket.AF_UNIX)
    batch.connect(address)
    batch.settimeout(10)
    batch.sendall(json.dumps([{"jsonrpc": "2.0", "id": 1, "method": "events.wait",
                               "params": {"type": "fault", "timeout": 60}}]).encode() + b"\n")
    reply = json.loads(batch.makefile().readline())
    assert reply[0]["result"]["events"] == []
    batch.close()
    orvo_instrument.call("faults.inject", kind="no_response", count=1)
    with orvo_instrument.serial() as line:
        line.write(b"*IDN?\n")
        assert line.readline() == b""
    assert orvo_instrument.wait_for("fault", timeout=30)["events"][0]["kind"] == "no_response"


def test_a_client_that_parks_too_many_waits_is_refused_the_next(orvo_instrument):
    client = socket.socket(socket.AF_UNIX)
    client.connect(orvo_instrument.control.address[5:])
    client.settimeout(30)
    for i in range(1, 18):
        client.sendall(json.dumps({"jsonrpc": "2.0", "id": i, "method": "events.wait",
                                   "params": {"type": "fault", "timeout": 60}}).encode() + b"\n")
    replies = client.makefile()
    refused = json.loads(replies.readline())
    assert refused["id"] == 17 and refused["error"]["code"] == -32000
    # The sixteen still wait, and are answered by the event.
    orvo_instrument.call("faults.inject", kind="no_response", count=1)
    with orvo_instrument.serial() as line:
        line.write(b"*IDN?\n")
        line.readline()
    ids = sorted(json.loads(replies.readline())["id"] for _ in range(16))
    assert ids == list(range(1, 17))
    client.close()


def _check_content_descriptor(descriptor):
    assert isinstance(descriptor["name"], str) and descriptor["name"]
    assert isinstance(descriptor["schema"], dict)


def test_discover_is_an_openrpc_document_that_the_checks_keep_to(orvo_shared_instrument):
    document = orvo_shared_instrument.call("rpc.discover")
    # The OpenRPC document's required fields.
    assert document["openrpc"].startswith("1.")
    assert document["info"]["title"] and document["info"]["version"]
    names = [m["name"] for m in document["methods"]]
    assert len(names) == len(set(names))
    assert {"device.set", "events.wait", "faults.inject", "rpc.discover"} <= set(names)
    for method in document["methods"]:
        assert isinstance(method["params"], list)
        for param in method["params"]:
            _check_content_descriptor(param)
        _check_content_descriptor(method["result"])
    # What it says is what the checks enforce: each range's edge is taken,
    # a value past it refused naming the parameter. Faults' params depend
    # on the kind; their own table is checked by the kinds below.
    for method in document["methods"]:
        if method["name"] == "faults.inject":
            continue
        for param in method["params"]:
            schema = param["schema"]
            if "maximum" not in schema:
                continue
            past = schema["maximum"] + 1 if schema["type"] == "integer" else \
                schema["maximum"] * 2 + 1
            with pytest.raises(Exception) as error:
                orvo_shared_instrument.call(method["name"], **{param["name"]: past})
            assert error.value.data["param"] == param["name"], (method["name"], param)
    inject = next(m for m in document["methods"] if m["name"] == "faults.inject")
    kinds = next(p for p in inject["params"] if p["name"] == "kind")["schema"]["enum"]
    assert "no_response" in kinds and "suspend" in kinds
    seconds = next(p for p in inject["params"] if p["name"] == "seconds")
    with pytest.raises(Exception) as error:
        orvo_shared_instrument.call("faults.inject", kind="delay",
                                    seconds=seconds["schema"]["maximum"] + 1)
    assert error.value.data == {"param": "seconds", "rule": "must be between 0 and 3600"}
