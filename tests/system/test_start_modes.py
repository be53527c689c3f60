"""Every way a user starts a published application ends in a running application: started
from the browser's list, from a desktop shortcut's arguments, from the web page's arguments,
and handed by a second client process to the running one. Each runs against the platform
simulator up to the connector's open session: the stand-in control connects to a terminal
server that answers the protocol's first step (xrdp_server.X224Double) and logs on, and the
stand-in session plug-in records the application start (StartupApp in clipper-calls.txt).
When the client goes (the user's exit, the server's forced log-off) its connectors go too."""
import pathlib
import shutil
import sys
import threading

import pytest

from client_logon import BROWSER_TITLE, end_clients, exit_client, prepare_logon
from conftest import TIMEOUT, WIN_BUILD, run_wine, winpath
from test_client_startup import WEB_KEY, shortcut_user_arg, web_args, web_encrypt
from test_connector_launch import CONTROL_KEY, PROGRESS, Launch, connector_title
from xrdp_server import X224Double
from znforms import znl_encrypt_str

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
INNER = "127.0.0.2"   # the connector's identifier; the control connects to the server's address
SESSION = {"StartProgramMode": 1, "SeamlessLogon": 1}   # the plug-in starts the application


class Client(Launch):
    def started(self, full_name):
        """Waits until the plug-in was asked to start `full_name` in an open session."""
        calls = self.wait_calls(lambda c: any(x.startswith(f"StartupApp|0|{full_name}|") for x in c))
        control = self.folder / "rdpcontrol-calls.txt"
        lines = control.read_text(encoding="utf-8").splitlines()
        assert "event 3" in lines, lines   # logged on
        assert any(l.startswith("plugin clipper.dll ClipperChannelOpened") for l in lines), lines
        return calls

    def connectors_end(self):
        self.wait_for(lambda: not self.connector_windows())

    def web_config(self):
        text = ("[ZNClient]\r\nDebug=1\r\nStartProgramMode=1\r\nSeamlessLogon=1\r\n"
                "[Temp]\r\nDownloadGatewayServerPort=0\r\nDownloadCoreServerPort=0\r\n"
                f"[Security]\r\nWebKey={WEB_KEY}\r\nPlatformKey={sim.read_platform_key()}\r\n")
        (self.folder / "Config.ini").write_text(text, encoding="cp1252")


@pytest.fixture(scope="module")
def terminal_server():
    s = X224Double()
    yield s
    s.stop()


@pytest.fixture
def client(dist, workdir, programs, driver):
    folder = workdir / "prog"
    shutil.copytree(dist, folder)
    shutil.copy(WIN_BUILD / "outside" / "rdpcontrol" / "rdpcontrol.dll", folder / "rdpcontrol.dll")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/ve", "/d", winpath(folder / "rdpcontrol.dll"), "/f")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/v", "ThreadingModel", "/d", "Apartment", "/f")
    c = Client(folder, programs, driver)
    c.script_control(AutoLogon=1)
    # the channel opens after the logon; a log-off ends the session, and with it the connector
    c.script_plugin(ChannelValue=5, ShowOnStartupApp=1, LogoffDisconnects=3)
    yield c
    for line in c.connector_windows():
        cells = line.split("\t")
        driver("command", "--title", cells[3] if len(cells) > 3 else "", "--cmd", "1", check=False, timeout=10)
    end_clients(programs, driver, TIMEOUT)
    run_wine("reg", "delete", CONTROL_KEY, "/f", check=False)


@pytest.fixture
def server(terminal_server):
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D)
    script.start_app = {
        "Text Editor": sim.StartAppReply(inner_server=INNER, ts_port=terminal_server.port,
                                         full_name="C:\\Windows\\notepad.exe"),
        "Spreadsheet": sim.StartAppReply(inner_server=INNER, ts_port=terminal_server.port,
                                         full_name="C:\\Office\\calc.exe", working_dir="C:\\Office\\"),
    }
    with sim.PlatformServer(script) as s:
        yield s


def web_start_args(server, terminal_server, host="127.0.0.1", **over):
    """A web page's arguments for an application on the terminal server, with its icon."""
    args = dict(a3=host, a4=str(server.port), a5="0", a9=web_encrypt(PASSWORD), a10=INNER,
                a11=str(terminal_server.port), a12="7001", a13="WEB", a14="webuser",
                a15=web_encrypt("Web-TS-Secret"), a19="C:\\s.exe", a20="0", a21="WebApp",
                a22="C:\\web.exe", a23="", a24="C:\\wd\\", a25="C:\\web.exe", a26="editor.ico",
                a30="00-00-00-00-00-00")
    args.update(over)
    return web_args(**args)


def test_interactive_start_from_the_browser(client, server):
    client.start(server.port, **SESSION)
    client.open(0, 1)   # a double click on Spreadsheet
    request = server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT)
    assert (request.fields["name"], request.fields["flag"]) == ("Spreadsheet", 1)
    client.started("C:\\Office\\calc.exe")
    client.progress_gone()

    # the user's exit ends the session's connector with the client
    exit_client(client.driver)
    assert client.proc.wait(timeout=TIMEOUT) == 0
    client.connectors_end()
    client.wait_file_line(client.folder / "clipper-calls.txt", lambda l: l.startswith("LogoffSession"))


def test_shortcut_start(client, server):
    prepare_logon(client.folder, server.port, user="alice", password="", auto=False, zn_client=SESSION)
    args = ["Text Editor", "0", shortcut_user_arg("alice"), znl_encrypt_str(PASSWORD)]
    client.proc = client.programs.start(client.folder / "client.exe", *args, cwd=client.folder)
    # logs on by itself with the shortcut's password, then starts the shortcut's application
    request = server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT)
    assert (request.fields["name"], request.fields["mode"], request.fields["flag"]) == ("Text Editor", 0, 1)
    client.started("C:\\Windows\\notepad.exe")
    client.wait_log("OnCopyData|type:41|app:Text Editor|user:alice|code:0|password:given")
    assert PASSWORD not in client.log()

    # the server's forced log-off ends the client, and the connector with it
    server.send(sim.CMD_FORCE_LOGOFF)
    assert client.proc.wait(timeout=TIMEOUT) == 0
    client.connectors_end()


def test_web_start(client, server, terminal_server):
    client.web_config()
    # the icon file is held until the progress window has been seen past the web logon
    icon_held = threading.Event()
    server.script.on(sim.CMD_GET_ICON, lambda conn, pkt: icon_held.wait(TIMEOUT) and sim._on_get_icon(server, pkt))
    client.proc = client.programs.start(client.folder / "client.exe", *web_start_args(server, terminal_server),
                                        cwd=client.folder)
    # the application's icon first (it is not in AppIcon yet), then the start: no word from
    # the server needed
    icon = server.wait_for(sim.CMD_GET_ICON, timeout=TIMEOUT)
    assert (icon.fields["kind"], icon.fields["name"]) == (1, "editor.ico")
    progress = ["--title", PROGRESS, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    client.driver("wait", *progress)
    assert client.driver("gettext", *progress, "--id", "1391").stdout.strip() == "Verifying the web logon..."
    icon_held.set()
    client.started("C:\\web.exe")
    client.progress_gone()   # the same window served the start
    assert (client.folder / "AppIcon" / "editor.ico").read_bytes() == sim.sample_icons()["editor.ico"]
    state = client.connector_state(INNER)
    assert "Application: WebApp (0) C:\\web.exe" in state
    assert not [p for p in server.packets if p.command == sim.CMD_START_APP]
    assert "Web-TS-Secret" not in client.log() + client.connector_log()

    server.send(sim.CMD_FORCE_LOGOFF)
    assert client.proc.wait(timeout=TIMEOUT) == 0
    client.connectors_end()


def test_hand_over_to_a_running_client(client, server, terminal_server):
    # the logon names its server by name: the hand-over compares that name, not the address
    client.web_config()
    client.proc = client.programs.start(
        client.folder / "client.exe", *web_start_args(server, terminal_server, host="localhost"), cwd=client.folder)
    client.started("C:\\web.exe")

    # a second client for the same logon hands its start over and ends
    second = client.programs.start(
        client.folder / "client.exe",
        *web_start_args(server, terminal_server, host="localhost", a21="Other", a22="C:\\other.exe",
                        a25="", a26=""),
        cwd=client.folder)
    assert second.wait(timeout=TIMEOUT) == 0
    client.wait_log("OnCopyData|type:42|server:localhost|")
    # the running connector of that terminal server starts it
    client.started("C:\\other.exe")
    assert client.log().count("create a new rdp connector") == 1
    assert len(server.logons) == 1
    assert client.proc.proc.poll() is None
