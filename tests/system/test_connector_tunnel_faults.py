"""connector.exe's gateway tunnel through the fault link (raw framing) to the simulator's
gateway, under Wine, one client logged on through the same link for the module (the tunnel
goes where the browser is connected). The application start makes a real connector open its
tunnel; the link then refuses it, resets it inside the gateway's answer, holds the answer past
the tunnel's time-out, or cuts, resets or holds it while the session runs. Before the tunnel
is ready, the browser shows the tunnel's reason and the connector ends; once the session
runs, the connector stops its tunnel and ends without a word. Each within a bound."""
import pathlib
import shutil
import sys
import tempfile
import time

import pytest

from client_logon import BROWSER_TITLE, end_clients, prepare_logon
from conftest import BUILD, TIMEOUT, WIN_BUILD, WineProgram, run_wine, winpath
from test_connector_launch import CONTROL_KEY, TS_PASSWORD, WM_APP_SHOWN, Launch
from xrdp_server import X224Double

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import fault_link  # noqa: E402
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
INNER = "127.0.0.1"
TUNNEL_TIMEOUT = 3          # [ZNProxy] TimeOut, seconds: the bound of a held answer or session
LONG_TIMEOUT = 120          # the same where the time-out must not end the tunnel first
BOUND = 60                  # seconds from the start to the connector's end, emulator included
ERROR_BOX = ["--title", "Error", "--class", "#32770"]
WINSOCK_REASON = "Reason: Winsock error."


@pytest.fixture(scope="module")
def tunnel_session(dist, driver):
    work = pathlib.Path(tempfile.mkdtemp(prefix="zn-systest-", dir=BUILD))
    folder = work / "prog"
    shutil.copytree(dist, folder)
    shutil.copy(WIN_BUILD / "outside" / "rdpcontrol" / "rdpcontrol.dll", folder / "rdpcontrol.dll")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/ve", "/d", winpath(folder / "rdpcontrol.dll"), "/f")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/v", "ThreadingModel", "/d", "Apartment", "/f")
    started = []

    class Programs:
        @staticmethod
        def start(exe, *args, **kw):
            p = WineProgram(exe, args, **kw)
            started.append(p)
            return p
    Programs.started = started
    launch = Launch(folder, Programs, driver)
    launch.script_control(AutoLogon=1)
    # the plug-in reports the application shown as soon as it is loaded: the start ends there
    launch.script_plugin(PostOnLoad=WM_APP_SHOWN)
    inner = X224Double()
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(), users={"alice": PASSWORD})
    script.start_app = sim.StartAppReply.gateway(inner_server=INNER, ts_port=inner.port, password=TS_PASSWORD)
    try:
        with sim.PlatformServer(script) as server, sim.GatewayFront(server) as gw, \
                fault_link.FaultLink(gw.port, framing="raw") as link:
            # the client's own connection passes untouched (no plan for it)
            prepare_logon(folder, link.port, user="alice", password=PASSWORD, mode=1,
                          zn_client={"HeartbeatInterval": 1000}, ZNProxy={"TimeOut": TUNNEL_TIMEOUT})
            launch.proc = Programs.start(folder / "client.exe", cwd=folder)
            driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
            launch.rows(0, lambda r: r)
            link.wait_until(lambda: len(link.connections) == 1)
            yield launch, server, link, inner
            for line in launch.connector_windows():
                driver("command", "--title", line.split("\t")[3], "--cmd", "1", check=False, timeout=10)
            end_clients(Programs, driver, TIMEOUT)
    finally:
        for p in started:
            p.stop()
        inner.stop()
        run_wine("reg", "delete", CONTROL_KEY, "/f", check=False)
        shutil.rmtree(work, ignore_errors=True)


def tunnel_of(link, before):
    """The connection the connector's tunnel made (the first after `before` ones)."""
    return link.wait_until(lambda: len(link.connections) > before and link.connections[before],
                           timeout=TIMEOUT)


def error_text(launch):
    box = ERROR_BOX + ["--timeout", str(TIMEOUT * 1000)]
    launch.driver("wait", *box)
    shown = launch.driver("gettext", *box, "--id", "4101").stdout.replace("\r", "").strip()
    launch.driver("click", *box, "--id", "1")
    launch.driver("closed", *box, "--timeout", str(TIMEOUT * 1000))
    return shown


def tunnel_timeout(launch, seconds):
    """[ZNProxy] "TimeOut" for the next connector (each reads it when it starts)."""
    ini = launch.folder / "Config.ini"
    lines = ini.read_text(encoding="cp1252").splitlines()
    at = lines.index("[ZNProxy]") + 1
    lines = lines[:at] + [f"TimeOut={seconds}"] + [l for l in lines[at:] if not l.startswith("TimeOut=")]
    ini.write_text("\r\n".join(lines) + "\r\n", encoding="cp1252")


def error_boxes(launch):
    return [l for l in launch.driver("windows").stdout.splitlines() if l.split("\t")[3:4] == ["Error"]]


# name, what the link does to the tunnel's connection before the gateway's answer
BEFORE_READY = [
    ("refused", "refuse"),
    ("reset_inside_the_answer", dict(cut_after=2, reset=True)),
    ("answer_held_past_the_time_out", dict(stall_after=0, stall=TUNNEL_TIMEOUT + 20)),
]


@pytest.mark.parametrize("fault", [f[1] for f in BEFORE_READY], ids=[f[0] for f in BEFORE_READY])
def test_tunnel_fault_before_ready_shows_the_reason_and_ends_the_connector(tunnel_session, fault):
    launch, server, link, inner = tunnel_session
    before, tunnels = len(link.connections), len(server.tunnels)
    logged = len(launch.connector_log())
    tunnel_timeout(launch, TUNNEL_TIMEOUT)
    if fault == "refuse":
        link.refuse(1, mode="close")
    else:
        link.next(**fault)
    start = time.monotonic()
    launch.open(0, 0)
    conn = tunnel_of(link, before)
    shown = error_text(launch)
    launch.driver("closed", "--title", "VANTConnector_" + INNER, "--timeout", str(BOUND * 1000))
    took = time.monotonic() - start
    assert took < BOUND, took
    assert shown.startswith("Error: The client proxy connects server failed!"), shown
    assert shown.endswith(WINSOCK_REASON), shown
    launch.wait_log(f"connector closing|inner server: {INNER}")
    assert "GatewayTunnel|event 2" in launch.connector_log()[logged:]
    if fault == "refuse":
        assert conn.refused and len(server.tunnels) == tunnels
    else:
        # the gateway read the request and opened the inner server; the answer never arrived whole
        server.wait_until(lambda: len(server.tunnels) > tunnels, timeout=TIMEOUT)
        assert conn.fault_done and conn.down_bytes <= 2
    if fault != "refuse" and "stall" in fault:
        assert took >= TUNNEL_TIMEOUT - 0.5, took   # the tunnel waited its time-out, no more
    assert launch.proc.proc.poll() is None   # the client stays
    assert link.connections[0].ended is None   # and its own connection with it


# name, what the link does to the tunnel's connection once the session runs
IN_SESSION = [
    ("cut_in_the_session", "cut"),
    ("reset_in_the_session", "reset"),
    ("held_past_the_time_out", "stall"),
]


@pytest.mark.parametrize("fault", [f[1] for f in IN_SESSION], ids=[f[0] for f in IN_SESSION])
def test_tunnel_fault_in_the_session_ends_the_connector_quietly(tunnel_session, fault):
    launch, server, link, inner = tunnel_session
    before, answered = len(link.connections), len(inner.requests)
    logged = len(launch.connector_log())
    tunnel_timeout(launch, TUNNEL_TIMEOUT if fault == "stall" else LONG_TIMEOUT)
    calls = launch.folder / "rdpcontrol-calls.txt"
    seen = len(calls.read_text(encoding="utf-8").splitlines()) if calls.exists() else 0
    launch.open(0, 0)
    conn = tunnel_of(link, before)
    # the session runs: the control's request crossed the tunnel and its confirm came back
    launch.wait_for(lambda: calls.exists() and any(
        l.startswith("reply 03") for l in calls.read_text(encoding="utf-8").splitlines()[seen:]))
    assert len(inner.requests) > answered
    start = time.monotonic()
    if fault == "stall":
        link.stall(conn, TUNNEL_TIMEOUT + 20)
    else:
        link.cut(conn, reset=fault == "reset")
    launch.driver("closed", "--title", "VANTConnector_" + INNER, "--timeout", str(BOUND * 1000))
    took = time.monotonic() - start
    assert took < BOUND, took
    if fault == "stall":
        assert conn.ended is None or conn.ended == "client"   # the tunnel gave up, not the link
    log = launch.connector_log()[logged:]
    assert "GatewayTunnel|event 5" in log
    assert "The proxy is stopped, to close the connector." in log
    launch.wait_log(f"connector closing|inner server: {INNER}")
    launch.progress_gone()
    assert not error_boxes(launch)
    assert launch.proc.proc.poll() is None and link.connections[0].ended is None
