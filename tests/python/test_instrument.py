"""Instrument and Control against the real program, in each port kind,
reply mode and wire timing."""

import os
import socket
import threading

import pytest

from orvo_daskel import Control, ControlError, Instrument, InstrumentError


@pytest.mark.parametrize("options", [
    {},
    {"port": "tcp"},
    {"replies": "line"},
    {"port": "tcp", "replies": "line", "wire_timing": True, "latency_timer": 16},
    {"control": "tcp"},
], ids=lambda o: ",".join(f"{k}={v}" for k, v in o.items()) or "defaults")
def test_a_controller_on_port_is_answered_and_steered(options):
    with Instrument(**options) as instrument:
        assert instrument.port.startswith(
            "socket://" if options.get("port") == "tcp" else instrument.directory)
        instrument.call("device.set", pressure=7.5, function="PRESS")
        with instrument.serial() as line:
            line.write(b":DATA?\n")
            assert line.readline() == b"7.5\r\n"
        sent = [e["line"] for e in instrument.call("events.get")["events"] if e["type"] == "sent"]
        assert sent == ["7.5\\r\\n"]
        directory = instrument.directory
    assert instrument.process.returncode == 0, instrument.stderr
    assert not os.path.exists(directory)


def test_a_program_that_cannot_start_is_reported_with_its_stderr(tmp_path):
    with pytest.raises(InstrumentError, match="--replies"):
        Instrument(args=["--replies", "sometimes"])
    script = tmp_path / "silent"
    script.write_text("#!/bin/sh\nexec sleep 30\n")
    script.chmod(0o755)
    with pytest.raises(InstrumentError, match="not ready within 0.5 s"):
        Instrument(program=str(script), start_timeout=0.5)


@pytest.mark.parametrize("method, params, param, rule", [
    ("device.set", {"pressure": "high"}, "pressure", "must be a number"),
    ("device.set", {"function": "WATTS"}, "function", "one of VOLT, CURR, TEMP, PRESS, ALL or None"),
    ("device.set", {"colour": 1}, "colour", "unknown parameter"),
    ("simulation.speed", {"factor": 0}, "factor", "must be above 0"),
    ("simulation.step", {}, "seconds", "missing"),
    ("simulation.seed", {"seed": 1.5}, "seed", "must be an integer"),
    ("events.get", {"max": 0}, "max", "must be between 1 and 10000"),
    ("faults.inject", {"kind": "gremlins"}, "kind", "one of no_response, delay, truncate, "
     "drop_terminator, extra_terminator, garbage, corrupt, idn, offset, noise, suspend, disconnect, "
     "framing, parity, overrun"),
    ("faults.inject", {"kind": "corrupt", "p": 2}, "p", "must be between 0 and 1"),
    ("faults.inject", {"kind": "idn", "value": "x" * 1025}, "value", "longer than 1024 bytes"),
    ("faults.clear", {"id": 99}, "id", "an armed fault's id"),
])
def test_bad_params_name_the_parameter_and_the_rule(orvo_shared_instrument, method, params,
                                                    param, rule):
    before = orvo_shared_instrument.call("device.get")
    with pytest.raises(ControlError) as error:
        orvo_shared_instrument.call(method, **params)
    assert error.value.code == -32602
    assert error.value.data == {"param": param, "rule": rule}
    assert error.value.message.startswith(f"{param}: ")
    after = orvo_shared_instrument.call("device.get")
    assert {k: v for k, v in after.items() if k not in ("time", "voltage", "current",
            "temperature", "noise")} == {k: v for k, v in before.items() if k not in (
            "time", "voltage", "current", "temperature", "noise")}
    assert orvo_shared_instrument.call("faults.list") == []


def test_over_tcp_the_client_authenticates_first_with_the_default_token_file(
        tmp_path, monkeypatch):
    # A stand-in server: what the client sends, and in which order.
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    monkeypatch.delenv("ORVO_CONTROL_TOKEN_FILE", raising=False)
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    (tmp_path / f"Orvo_control-{port}.token").write_text("0123456789abcdef0123456789abcdef\n")
    seen = []

    def serve():
        peer, _ = listener.accept()
        with peer, peer.makefile("rw") as f:
            for _ in range(2):
                import json
                request = json.loads(f.readline())
                seen.append(request)
                result = True if request["method"] == "auth" else {"ok": 1}
                f.write(json.dumps({"jsonrpc": "2.0", "id": request["id"], "result": result})
                        + "\n")
                f.flush()

    server = threading.Thread(target=serve)
    server.start()
    with Control(f"tcp:{port}") as control:
        assert control.call("device.get") == {"ok": 1}
    server.join(10)
    listener.close()
    assert [r["method"] for r in seen] == ["auth", "device.get"]
    assert seen[0]["params"] == {"token": "0123456789abcdef0123456789abcdef"}
