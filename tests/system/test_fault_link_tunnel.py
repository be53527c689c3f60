"""The gateway tunnel (ZNProxy.dll, driven by znproxy-probe.exe as the connector drives it)
through the fault link (raw framing) to the simulator's gateway: a stream cut or reset inside
the gateway's answer or inside the inner server's reply, and refused connections. Whatever the
link does, the tunnel reports an event to its caller and returns within a bound; a tunnel
that never opened reports no reply."""
import sys
import time

import pytest

from conftest import ROOT
from test_znproxy import CLOSED, READY, inner_server, probe, run_probe  # noqa: F401 (fixtures)

sys.path.insert(0, str(ROOT / "tests" / "sim"))
import fault_link  # noqa: E402
import platform_sim as sim  # noqa: E402

BOUND = 60   # seconds from the probe's start to its end, emulator included


@pytest.fixture
def gateway_link():
    with sim.PlatformServer(sim.Script()) as server, sim.GatewayFront(server) as front, \
            fault_link.FaultLink(front.port, framing="raw") as link:
        yield server, link


# name, what the link does to the tunnel's connection
FAULTS = [
    ("cut_inside_the_answer", dict(cut_after=2)),
    ("reset_inside_the_answer", dict(cut_after=2, reset=True)),
    ("cut_inside_the_reply", dict(cut_after=4 + 5)),
    ("reset_inside_the_reply", dict(cut_after=4 + 5, reset=True)),
    ("trickled", dict(trickle=True)),
]


@pytest.mark.parametrize("plan", [f[1] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_tunnel_faults_end_in_an_event(probe, inner_server, gateway_link, plan):
    server, link = gateway_link
    link.next(**plan)
    start = time.monotonic()
    lines = run_probe(probe, link.port, inner_server.port)
    took = time.monotonic() - start
    print(lines, round(took, 1))
    assert took < BOUND and "event" in lines, lines
    reply = bytes.fromhex(lines.get("reply", ""))
    if plan.get("trickle"):
        assert int(lines["event"]) == READY and reply[:2] == b"\x03\x00", lines
    elif plan["cut_after"] < 4:
        assert int(lines["event"]) != READY and not reply, lines
    else:
        assert len(reply) < 11 or int(lines.get("closed", CLOSED)) == CLOSED, lines
    server.assert_clean()


@pytest.mark.parametrize("mode", ["close", "reset"])
def test_refused_tunnel_connection_ends_in_an_event(probe, inner_server, gateway_link, mode):
    server, link = gateway_link
    link.refuse(1, mode=mode)
    start = time.monotonic()
    lines = run_probe(probe, link.port, inner_server.port)
    print(lines)
    assert time.monotonic() - start < BOUND
    assert "event" in lines and int(lines["event"]) != READY and "reply" not in lines, lines
    assert server.tunnels == []
