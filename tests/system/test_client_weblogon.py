"""Web start mode logs on by itself: client.exe started by the web page's arguments connects to
the server they name, directly or through the gateway, sends the web logon (109) with the
record's user and password, and stays hidden; a log-off ends it after the logoff packet.
From the connection on, a progress window covers the web logon and the application's start:
its Cancel and its time-out end the client, which has no logon dialog to return to."""
import pathlib
import shutil
import sys
import time

import pytest

from client_logon import end_clients
from conftest import TIMEOUT
from test_client_startup import WEB_KEY, web_args, web_encrypt

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PASSWORD = "W3b-pass"


PROGRESS = ["--title", "Starting Application", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
PROGRESS_TEXT_ID = "1391"


def write_config(folder, gateway_port=0, wait_ms=None):
    wait = f"TimeOut_Cntr={wait_ms}\r\n" if wait_ms else ""
    text = ("[ZNClient]\r\nDebug=1\r\nHeartbeatInterval=300\r\n" + wait +
            f"[Temp]\r\nDownloadGatewayServerPort={gateway_port}\r\nDownloadCoreServerPort=0\r\n"
            f"[Security]\r\nWebKey={WEB_KEY}\r\nPlatformKey={sim.read_platform_key()}\r\n")
    (folder / "Config.ini").write_text(text, encoding="cp1252")


@pytest.fixture
def folder(dist, workdir, programs, driver):
    f = workdir / "prog"
    shutil.copytree(dist, f)
    yield f
    end_clients(programs, driver, TIMEOUT)


def log_of(folder):
    p = folder / "znclient.log"
    return p.read_bytes().decode("cp1252", "replace") if p.exists() else ""


@pytest.mark.parametrize("via", ["direct", "gateway"])
def test_web_start_logs_on(folder, programs, via):
    script = sim.Script(users={"alice": PASSWORD}, session_number=0x5EB0)
    with sim.PlatformServer(script) as server, sim.GatewayFront(server) as gw:
        port = server.port if via == "direct" else gw.port
        # the gateway is recognised by its port, whatever argument 5 says
        write_config(folder, gateway_port=gw.port if via == "gateway" else 0)
        args = web_args(a3="127.0.0.1", a4=str(port), a5="0", a9=web_encrypt(PASSWORD),
                        a30="00-00-00-00-00-00")
        proc = programs.start(folder / "client.exe", *args, cwd=folder)

        logon = server.wait_for(sim.CMD_WEB_LOGON, timeout=TIMEOUT, via=via)
        assert logon.fields["user"] == "alice"
        assert logon.fields["password"].split(b"\0", 1)[0] == PASSWORD.encode()
        assert len(logon.fields["mac"].split("-")) == 6 and logon.fields["mac"] != "00-00-00-00-00-00"
        if via == "gateway":
            conn = next(c for c in server.connections if c.id == logon.conn)
            assert conn.preamble == sim.GATEWAY_PREAMBLE  # 109 waited for the gateway's answer
        deadline = time.monotonic() + TIMEOUT
        while "web logon success" not in log_of(folder) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert "web logon success" in log_of(folder)
        beat = server.wait_for(sim.CMD_HEARTBEAT, timeout=TIMEOUT, via=via)
        assert beat.session == 0x5EB0

        server.send(sim.CMD_FORCE_LOGOFF)
        assert proc.proc.wait(timeout=TIMEOUT) == 0
        assert server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT).session == 0x5EB0
        assert PASSWORD not in log_of(folder)


def start_web_client(folder, programs, server, **over):
    args = web_args(a3="127.0.0.1", a4=str(server.port), a5="0", a9=web_encrypt(PASSWORD),
                    a30="00-00-00-00-00-00", **over)
    return programs.start(folder / "client.exe", *args, cwd=folder)


def progress_text(driver):
    return driver("gettext", *PROGRESS, "--id", PROGRESS_TEXT_ID).stdout.strip()


def test_unanswered_web_logon_shows_its_window_and_cancel_ends_the_client(folder, programs, driver):
    script = sim.Script(users={"alice": PASSWORD}, session_number=0x5EB1)
    script.reply(sim.CMD_WEB_LOGON)   # never answered
    with sim.PlatformServer(script) as server:
        write_config(folder)
        proc = start_web_client(folder, programs, server)
        server.wait_for(sim.CMD_WEB_LOGON, timeout=TIMEOUT)
        driver("wait", *PROGRESS)
        assert progress_text(driver) == "Connecting to the server..."
        driver("click", *PROGRESS, "--id", "2")
        # nothing hidden is left waiting: the client ends, without a logoff (never logged on)
        assert proc.proc.wait(timeout=TIMEOUT) == 0
        assert not [p for p in server.packets if p.command == sim.CMD_LOGOFF]


def test_icon_that_never_comes_ends_the_web_start_at_the_time_out(folder, programs, driver):
    script = sim.Script(users={"alice": PASSWORD}, session_number=0x5EB2)
    script.reply(sim.CMD_GET_ICON)   # neither the icon file nor its end (33) comes
    with sim.PlatformServer(script) as server:
        write_config(folder, wait_ms=4000)
        proc = start_web_client(folder, programs, server, a26="never.ico")
        assert server.wait_for(sim.CMD_GET_ICON, timeout=TIMEOUT).fields["name"] == "never.ico"
        box = ["--title", "VANT Client", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        driver("wait", *box)
        assert driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == \
            "The application did not start in time. Please try again."
        # the window under the box had got past the web logon
        assert progress_text(driver) == "Verifying the web logon..."
        driver("click", *box, "--id", "1")
        assert proc.proc.wait(timeout=TIMEOUT) == 0
        assert server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT).session == 0x5EB2
        assert "create a new rdp connector" not in log_of(folder)


def test_refused_web_logon_closes_its_window_before_the_error_shows(folder, programs, driver):
    script = sim.Script(users={"alice": PASSWORD})
    script.web_logon = sim.WebLogonReply(result=3)
    with sim.PlatformServer(script) as server:
        write_config(folder)
        proc = start_web_client(folder, programs, server)
        box = ["--title", "Error", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        driver("wait", *box)
        titles = [l.split("\t")[3] for l in driver("windows").stdout.splitlines() if len(l.split("\t")) > 3]
        assert "Starting Application" not in titles
        driver("click", *box, "--id", "1")
        assert proc.proc.wait(timeout=TIMEOUT) == 0
