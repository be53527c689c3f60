"""A published application runs, from the browser under Wine: logon through the gateway, the
start answer in gateway mode, connector.exe opening the tunnel through the user's SOCKS 5
proxy to the simulator's gateway, which relays to a real Remote Desktop server (xrdp on
127.0.0.1, or a small double where it cannot run). The stand-in control sends the protocol's
first message through proxy, tunnel and gateway and receives the server's confirm; the
stand-in plug-in starts the application, whose two windows become two taskbar buttons with
the application's icon; one closes, the session ends and the connector leaves."""
import pathlib
import sys

import pytest

from client_logon import BROWSER_TITLE, prepare_logon
from conftest import TIMEOUT
from proxies import start_proxies
from test_connector_launch import Launch, TS_PASSWORD, launch, server  # noqa: F401 (fixtures)
import xrdp_server

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

WM_APP = 0x8000
APP = "C:\\Windows\\notepad.exe"


@pytest.fixture(scope="module")
def proxies(tmp_path_factory):
    started = start_proxies(tmp_path_factory.mktemp("proxies"), [])
    yield started
    for s in started.values():
        s.stop()


@pytest.fixture
def rdp_server(tmp_path):
    folder = tmp_path / "xrdp"
    folder.mkdir()
    s = xrdp_server.start_inner_server(folder)
    print(f"inner server: {s.kind} {getattr(s, 'reason', '')}")
    yield s
    s.stop()


@pytest.fixture
def control(launch):
    """The stand-in control (registered by the launch fixture) connecting for real."""
    launch.script_control(AutoLogon=1)
    return launch.folder / "rdpcontrol-calls.txt"


def taskbar_windows(launch):
    """(class, title) of the visible dummy windows."""
    out = []
    for line in launch.driver("windows").stdout.splitlines():
        cells = line.split("\t")
        if len(cells) >= 4 and cells[2].startswith("DummyTaskbar_"):
            out.append((cells[2], cells[3]))
    return sorted(out)


def test_application_runs_through_proxy_tunnel_and_gateway(launch, server, proxies, rdp_server, control):
    socks = proxies["socks5"]
    server.script.start_app = sim.StartAppReply.gateway(inner_server="127.0.0.1", ts_port=rdp_server.port,
                                                        full_name=APP, password=TS_PASSWORD)
    launch.script_plugin(ChannelValue=5, ShowOnStartupApp=1, LogoffDisconnects=3,
                         Windows=f"1|Untitled - Notepad|0x14CF0000|{APP};2|Find|0x14CF0000|{APP}")
    with sim.GatewayFront(server) as gw:
        prepare_logon(launch.folder, gw.port, user="alice", password="s3cret", mode=1,
                      zn_client={"StartProgramMode": 1, "SeamlessLogon": 1},
                      STProxy={"Type": 1, "Addr": "127.0.0.1", "Port": socks.port})
        launch.proc = launch.programs.start(launch.folder / "client.exe", cwd=launch.folder)
        launch.driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
        launch.rows(0, lambda r: r)
        launch.open(0, 0)
        server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT, via="gateway")

        # The tunnel asked the gateway for the inner server; the control's first message
        # crossed proxy, tunnel and gateway, and the server's confirm came back.
        server.wait_until(lambda: server.tunnels, timeout=TIMEOUT)
        tunnel = server.tunnels[0]
        assert (tunnel.inner_server, tunnel.ts_port) == ("127.0.0.1", rdp_server.port)
        calls = launch.wait_file_line(control, lambda l: l.startswith("reply 03"))
        assert any(l.startswith("reply ") and l[16:18] == "d0" for l in calls), calls
        assert "put Server=127.0.0.1" in calls
        assert f"put adv.RDPPort={gw.port}" not in calls
        assert TS_PASSWORD not in control.read_text(encoding="utf-8")
        # the tunnel's way to the gateway went through the proxy
        assert f"through the SOCKS 5 proxy 127.0.0.1:{socks.port}" in launch.connector_log()
        assert f"127.0.0.1.{gw.port}" in socks.log_path.read_text(errors="replace")

        # Two remote windows, two taskbar buttons with the application's icon.
        launch.wait_calls(lambda c: any(x.startswith("StartupApp|0|" + APP) for x in c))
        launch.wait_for(lambda: len(taskbar_windows(launch)) == 2)
        # the application's icon: the catalogue's icon file, fetched by the client into AppIcon\
        assert taskbar_windows(launch) == [("DummyTaskbar_editor.ico", "Find"),
                                           ("DummyTaskbar_editor.ico", "Untitled - Notepad")]
        assert "class:DummyTaskbar_editor.ico|icon:1" in launch.connector_log()
        launch.driver("post", "--class", "ZNClipperScript", "--hidden", "1", "--msg", str(WM_APP + 1),
                      "--wparam", "2")
        launch.wait_for(lambda: taskbar_windows(launch) == [("DummyTaskbar_editor.ico", "Untitled - Notepad")])

        # The session ends from inside: log-off, disconnection, tunnel stopped, connector gone.
        launch.driver("post", "--class", "ZNClipperScript", "--hidden", "1", "--msg", str(WM_APP + 4))
        launch.wait_for(lambda: not launch.connector_windows() and not taskbar_windows(launch))
        log = launch.connector_log()
        assert "The proxy is stopped, to close the connector." in log
        assert "OnDisconnectedMsrdp(Error Id: 3)." in log
        assert TS_PASSWORD not in log


def test_a_proxy_that_refuses_the_gateway_ends_the_start_with_its_reason(launch, server, proxies, control):
    socks, refusing = proxies["socks5"], proxies["socks5-refuses"]
    server.script.start_app = sim.StartAppReply.gateway(inner_server="127.0.0.1", ts_port=3389,
                                                        full_name=APP, password=TS_PASSWORD)
    with sim.GatewayFront(server) as gw:
        prepare_logon(launch.folder, gw.port, user="alice", password="s3cret", mode=1,
                      STProxy={"Type": 1, "Addr": "127.0.0.1", "Port": socks.port})
        launch.proc = launch.programs.start(launch.folder / "client.exe", cwd=launch.folder)
        launch.driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
        launch.rows(0, lambda r: r)
        # logged on through the proxy; from now on the proxy refuses to reach the gateway
        with open(launch.folder / "Config.ini", encoding="cp1252", newline="") as f:
            text = f.read()
        with open(launch.folder / "Config.ini", "w", encoding="cp1252", newline="") as f:
            f.write(text.replace(f"Port={socks.port}", f"Port={refusing.port}"))
        launch.open(0, 0)
        # the browser shows the tunnel's reason; no tunnel request reached the gateway
        box = ["--title", "Error", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        launch.driver("wait", *box)
        shown = launch.driver("gettext", *box, "--id", "4101").stdout.replace("\r", "").strip()
        assert shown.startswith("Error: The client proxy connects server failed!"), shown
        assert shown.endswith("Reason: Winsock error."), shown
        launch.driver("click", *box, "--id", "1")
        launch.wait_for(lambda: not launch.connector_windows())
        assert not server.tunnels
        assert "call Connect" not in (control.read_text(encoding="utf-8") if control.exists() else "")
