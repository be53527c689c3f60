"""The gateway tunnel (ZNProxy.dll from dist/) under Wine against the simulator's gateway,
which opens the inner server: a real Remote Desktop server (xrdp, tests/system/xrdp_server.py)
or, where it cannot run here, a stand-in that answers the connection request. znproxy-probe.exe
opens the tunnel as the connector does, sends an X.224 connection request through the
tunnel's port and prints the first TPKT that comes back; once directly, once with the gateway
connection opened through a real SOCKS 5 proxy (dante) and handed to the tunnel."""
import logging
import shutil
import sys

import pytest

from conftest import DIST, ROOT, WIN_BUILD, run_wine
from proxies import free_port, start_proxies
from xrdp_server import start_inner_server

sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PROBE = WIN_BUILD / "tests" / "unit" / "znproxy" / "znproxy-probe.exe"
MAC = "00-1A-2B-3C-4D-5E"
AGENT_PORT = 9010
# tunnel events
READY, WINSOCK_ERROR, BAD_HOST, REFUSED, CLOSED = 0, 2, 3, 4, 5

log = logging.getLogger(__name__)


@pytest.fixture(scope="module")
def probe(wine_session, tmp_path_factory):
    """The probe beside dist's ZNProxy.dll, in a folder of its own."""
    for needed in (PROBE, DIST / "ZNProxy.dll"):
        if not needed.exists():
            pytest.fail(f"{needed} is not built (scripts/build win)")
    folder = tmp_path_factory.mktemp("probe")
    shutil.copy(PROBE, folder)
    shutil.copy(DIST / "ZNProxy.dll", folder)
    return folder / PROBE.name


@pytest.fixture(scope="module")
def inner_server(tmp_path_factory):
    server = start_inner_server(tmp_path_factory.mktemp("inner"))
    log.warning("inner server: %s on port %d%s", server.kind, server.port,
                f" ({server.reason})" if server.reason else "")
    yield server
    server.stop()


@pytest.fixture
def gateway():
    with sim.PlatformServer(sim.Script()) as server, sim.GatewayFront(server) as front:
        yield server, front


def run_probe(probe, gateway_port, ts_port, *extra):
    out = run_wine(probe, "127.0.0.1", gateway_port, "127.0.0.1", ts_port, AGENT_PORT, MAC,
                   *extra, timeout=120).stdout
    return dict(line.split(" ", 1) for line in out.split("\n") if " " in line)


def assert_connection_confirm(lines, inner_server):
    reply = bytes.fromhex(lines.get("reply", ""))
    # TPKT version 3, its length, then the X.224 connection confirm
    assert reply[:2] == b"\x03\x00" and int.from_bytes(reply[2:4], "big") == len(reply), lines
    assert len(reply) >= 11 and reply[5] == 0xD0, lines
    if inner_server.kind == "xrdp":
        # xrdp answers the negotiation request: a response (type 2) choosing one protocol
        assert reply[11] == 2 and reply[13:15] == b"\x08\x00", lines


def test_tunnel_reaches_the_remote_desktop_server(probe, inner_server, gateway):
    print(f"inner server: {inner_server.kind}")
    server, front = gateway
    lines = run_probe(probe, front.port, inner_server.port)
    assert int(lines["event"]) == READY, lines
    assert_connection_confirm(lines, inner_server)
    assert int(lines["closed"]) == CLOSED, lines
    assert server.tunnels == [sim.Tunnel("127.0.0.1", inner_server.port, AGENT_PORT, MAC,
                                         sim.TUNNEL_OPEN)]
    server.assert_clean()


# name, the gateway's answer (None: nothing listens at the gateway), inner server up, event
REFUSALS = [
    ("unknown_inner_server", sim.TUNNEL_UNKNOWN_HOST, True, BAD_HOST),
    ("refused", sim.TUNNEL_REFUSED, True, REFUSED),
    ("inner_server_down", sim.TUNNEL_OPEN, False, REFUSED),
    ("gateway_down", None, True, WINSOCK_ERROR),
]


@pytest.mark.parametrize("answer,inner_up,event", [c[1:] for c in REFUSALS],
                         ids=[c[0] for c in REFUSALS])
def test_refusals_reach_the_event_function(probe, inner_server, gateway, answer, inner_up,
                                           event):
    server, front = gateway
    gateway_port = front.port if answer is not None else free_port()
    if answer is not None:
        server.script.tunnel_answer = answer
    ts_port = inner_server.port if inner_up else free_port()
    lines = run_probe(probe, gateway_port, ts_port)
    assert int(lines["event"]) == event, lines
    assert "reply" not in lines and "closed" not in lines, lines
    if answer is not None:
        assert [t.answer for t in server.tunnels] == [
            sim.TUNNEL_REFUSED if not inner_up else answer]
    else:
        assert server.tunnels == []
    server.assert_clean()


def test_tunnel_over_a_socks5_upstream(probe, inner_server, gateway, tmp_path):
    print(f"inner server: {inner_server.kind}")
    server, front = gateway
    proxies = start_proxies(tmp_path, [front.port])
    try:
        lines = run_probe(probe, front.port, inner_server.port, "socks5", proxies["socks5"].port)
    finally:
        for p in proxies.values():
            p.stop()
    assert "proxy" not in lines, lines
    assert int(lines["event"]) == READY, lines
    assert_connection_confirm(lines, inner_server)
    assert server.tunnels == [sim.Tunnel("127.0.0.1", inner_server.port, AGENT_PORT, MAC,
                                         sim.TUNNEL_OPEN)]
    # the gateway saw the proxy's connection, not one of the probe's own
    assert len(server.connections) == 1
    server.assert_clean()
