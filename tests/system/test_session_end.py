"""How a session ends, under Wine against the simulator: every trigger goes through one
logoff (the connectors told to close, the logoff packet when logged on, the browser ended),
an exit before the logon sends nothing, a server that cannot be reached holds the end for
"TimeOut_Logoff" only, a second request runs no second logoff, the server's announcement
counts 20 seconds down in its window (a second one is ignored), the idle log-off counts
down in its own window, whose Cancel keeps the session until the next check, and never
starts while a connector runs, and in web start mode the close event asks and ends.
The countdown and idle periods are the test settings [Temp] "Test_CountdownStep" and
"Test_IdleCheck", so nothing waits out the real seconds."""
import pathlib
import re
import shutil
import sys
import time

import pytest

from client_logon import (BROWSER_TITLE, CLIENT_TITLE, EXIT_CMD, answer_close_question, browser_menu,
                          end_clients, prepare_logon)
from conftest import TIMEOUT, WIN_BUILD, run_wine, winpath
from test_client_weblogon import start_web_client, write_config as write_web_config
from test_connector_launch import CONTROL_KEY, TS_PASSWORD, Launch, connector_title

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402
from session_end_sim import CMD_COUNTDOWN_CLOSE, enc_countdown_close  # noqa: E402

PASSWORD = "s3cret"
SESSION = 0x0BADF00D
WM_LOGOFF_AND_END = 1024 + 25
COUNTDOWN_TEXT, COUNTDOWN_BUTTON = "3641", "3642"
INNER = "127.0.0.2"
CLOSE_EVENT = "Local\\CloseClient{91D51700-E7D5-4dd8-8C3F-A7A5C9E15EF2}"


class Session(Launch):
    def start(self, port, temp=None, **zn_client):
        prepare_logon(self.folder, port, user="alice", password=PASSWORD,
                      zn_client={"HeartbeatInterval": 300, **zn_client}, Temp=temp or {})
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder)
        self.driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
        self.wait_log("CZNBrowser::logon_completed")
        return self

    def countdown(self, *rest):
        """The countdown window (the client's title; message boxes have no text box 3641)."""
        return ["--title", CLIENT_TITLE, "--class", "#32770", *rest]

    def countdown_text(self):
        return self.driver("gettext", *self.countdown("--timeout", str(TIMEOUT * 1000)),
                           "--id", COUNTDOWN_TEXT).stdout.strip()

    def countdown_windows(self):
        return [l for l in self.driver("windows").stdout.splitlines()
                if l.split("\t")[2:4] == ["#32770", CLIENT_TITLE]]

    def shown_seconds(self, mode):
        return [int(n) for n in re.findall(rf"CDlgCountdownClose\|mode:{mode}\|(\d+)", self.log())]

    def wait_exit(self):
        return self.proc.proc.wait(timeout=TIMEOUT)

    def start_connector(self):
        self.open(0, 1)  # Spreadsheet, on the inner server 127.0.0.2
        assert "State: parameters" in self.connector_state(INNER)

    def connector_gone(self):
        self.driver("closed", "--title", connector_title(INNER), "--timeout", str(TIMEOUT * 1000))


@pytest.fixture
def client(dist, workdir, programs, driver):
    folder = workdir / "prog"
    shutil.copytree(dist, folder)
    # the stand-in Remote Desktop control, holding every connection: a connector stays up
    shutil.copy(WIN_BUILD / "outside" / "rdpcontrol" / "rdpcontrol.dll", folder / "rdpcontrol.dll")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/ve", "/d", winpath(folder / "rdpcontrol.dll"), "/f")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/v", "ThreadingModel", "/d", "Apartment", "/f")
    c = Session(folder, programs, driver)
    c.script_control(Connect="hold")
    yield c
    for line in c.connector_windows():
        driver("command", "--title", line.split("\t")[3], "--cmd", "1", check=False, timeout=10)
    end_clients(programs, driver, TIMEOUT)
    run_wine("reg", "delete", CONTROL_KEY, "/f", check=False)


def serve(**logon):
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=SESSION)
    script.start_app = {"Spreadsheet": sim.StartAppReply(full_name="C:\\Office\\calc.exe", password=TS_PASSWORD)}
    if logon:
        script.logon = sim.LogonReply(**logon)
    return sim.PlatformServer(script)


def fast(step=150, idle_check=300):
    return {"Test_CountdownStep": step, "Test_IdleCheck": idle_check}


# --- every way to the end: connectors closed, the logoff recorded ------------------------------

@pytest.mark.parametrize("trigger", ["exit", "forced 160", "forced 134", "announcement"])
def test_each_end_closes_the_connectors_and_logs_off(client, trigger):
    with serve() as server:
        client.start(server.port, temp=fast())
        client.start_connector()
        if trigger == "exit":
            browser_menu(client.driver, EXIT_CMD)
            assert answer_close_question(client.driver) == "Do you want to exit the client?"
        elif trigger.startswith("forced"):
            server.send(int(trigger.split()[1]))
        else:
            server.send(CMD_COUNTDOWN_CLOSE, enc_countdown_close("Maintenance"))
        assert client.wait_exit() == 0
        client.connector_gone()
        logoff = server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT)
        assert logoff.session == SESSION and logoff.fields == {"user": "alice"}
        assert len(server.logoffs) == 1
        log = client.log()
        assert "threadproc_logoff|logoff sent" in log
        assert PASSWORD not in log and TS_PASSWORD not in log


def test_exit_before_the_logon_sends_nothing_and_ends_at_once(client):
    with serve() as server:
        server.script.version_reply = sim.VersionReply(update=1, update_text="6.2")
        prepare_logon(client.folder, server.port, user="alice", password=PASSWORD,
                      zn_client={"TimeOut_Logoff": 20000})
        client.proc = client.programs.start(client.folder / "client.exe", cwd=client.folder)
        box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        client.driver("wait", *box)
        started = time.monotonic()
        client.driver("click", *box, "--id", "7")  # No: the client ends without the update
        assert client.wait_exit() == 0
        assert time.monotonic() - started < 15  # the 20 s logoff wait never ran
        assert "threadproc_logoff|not logged on; nothing sent" in client.log()
        assert not server.logoffs and not server.logons


def test_an_unreachable_server_holds_the_end_for_the_logoff_time_out_once(client):
    with serve() as server:
        client.start(server.port, TimeOut_Logoff=3000)
        server.stop_listening()
        for conn in list(server.connections):
            sim._close(conn)
        client.wait_log("on_recv_error")
        browser_menu(client.driver, EXIT_CMD)
        box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        client.driver("wait", *box)
        started = time.monotonic()
        # OK, and the box gone: the second request below must come after the first
        client.driver("click", *box, "--id", "1")
        client.driver("closed", *box)
        # asked for once more while the first logoff waits: it runs once
        client.driver("post", "--title", BROWSER_TITLE, "--msg", str(WM_LOGOFF_AND_END))
        assert client.wait_exit() == 0
        elapsed = time.monotonic() - started
        assert 3.0 <= elapsed < 3.0 + 10, elapsed
        log = client.log()
        assert "threadproc_logoff|logoff dropped (no connection); not sent within 3000 ms" in log
        assert "WM_USER+25 again; the logoff runs once" in log
        assert log.count("threadproc_logoff|") == 1
        assert not server.logoffs


# --- the server's announcement (command 150) --------------------------------------------------

def test_announcement_counts_20_to_1_ignores_a_second_and_ends_the_client(client):
    with serve() as server:
        client.start(server.port, temp=fast(step=200))
        server.send(CMD_COUNTDOWN_CLOSE, enc_countdown_close("Maintenance at noon"))
        text = client.countdown_text()
        assert re.fullmatch(r"The client will close in \d+ seconds\.\r?\n\r?\nMessage from the server: "
                            r"Maintenance at noon", text), text
        assert client.driver("gettext", *client.countdown(), "--id", COUNTDOWN_BUTTON).stdout.strip() == "Exit"
        server.send(CMD_COUNTDOWN_CLOSE, enc_countdown_close("Another"))
        client.wait_log("countdown_close|an announcement is open; ignored")
        assert len(client.countdown_windows()) == 1
        assert client.countdown_text().endswith("Maintenance at noon")
        assert client.wait_exit() == 0
        assert client.shown_seconds(0) == list(range(20, 0, -1))
        log = client.log()
        assert log.index("CDlgCountdownClose|mode:0|1\r") < log.index("countdown_close|time is up") \
            < log.index("threadproc_logoff|logoff sent")
        assert server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT).session == SESSION


def test_announcement_exit_button_ends_at_once(client):
    with serve() as server:
        client.start(server.port, temp=fast(step=1000))
        server.send(CMD_COUNTDOWN_CLOSE, enc_countdown_close(""))
        assert client.countdown_text() == "The server will close the client in 20 seconds."
        started = time.monotonic()
        client.driver("click", *client.countdown(), "--id", COUNTDOWN_BUTTON)
        assert client.wait_exit() == 0
        assert time.monotonic() - started < 15
        assert len(client.shown_seconds(0)) < 20  # ended before the countdown did
        assert server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT).session == SESSION
        assert len(server.logoffs) == 1


# --- the idle log-off --------------------------------------------------------------------------

def test_idle_countdown_cancel_keeps_the_session_until_the_next_check(client):
    with serve(idle_limit_ms=300) as server:
        client.start(server.port, temp=fast(step=150, idle_check=400))
        text = client.countdown_text()
        assert re.fullmatch(r"You have been idle for too long\. The client will log off in \d+ seconds\.", text), text
        assert client.driver("gettext", *client.countdown(), "--id", COUNTDOWN_BUTTON).stdout.strip() == "Cancel"
        client.driver("click", *client.countdown(), "--id", COUNTDOWN_BUTTON)
        client.wait_log("idle_logoff|cancelled")
        assert client.proc.proc.poll() is None and not server.logoffs
        # still idle at the next check: the countdown comes back, and this time runs out
        client.countdown_text()
        assert client.wait_exit() == 0
        assert client.shown_seconds(1)[-20:] == list(range(20, 0, -1))
        assert client.log().count("idle_logoff|idle for") == 2
        assert server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT).session == SESSION


def test_no_idle_log_off_while_a_connector_runs(client):
    with serve(idle_limit_ms=200) as server:
        client.start(server.port, temp=fast(step=400, idle_check=200))
        client.start_connector()
        # A check may have come before the connector registered (no input hooks here stamp
        # the start's double click): that countdown is cancelled as the user would.
        if "idle_logoff|idle for" in client.log():
            client.driver("click", *client.countdown("--timeout", str(TIMEOUT * 1000)), "--id", COUNTDOWN_BUTTON)
            client.wait_log("idle_logoff|cancelled")
        log_at = len(client.log())
        # several checks pass with the connector up
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            assert "idle_logoff|idle for" not in client.log()[log_at:]
            time.sleep(0.2)  # polling the log the client appends to
        assert not client.countdown_windows()
        # the user closes the connector: the next check counts down and logs off
        client.driver("command", "--title", connector_title(INNER), "--cmd", "1")
        client.connector_gone()
        assert client.wait_exit() == 0
        assert client.shown_seconds(1)[-20:] == list(range(20, 0, -1))
        assert server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT).session == SESSION


# --- web start mode: the close event -------------------------------------------------------------

def test_web_start_close_event_asks_and_ends(client, driver, programs):
    script = sim.Script(users={"alice": "W3b-pass"}, session_number=0x5EB0)
    with sim.PlatformServer(script) as server:
        write_web_config(client.folder)
        proc = start_web_client(client.folder, programs, server)
        client.wait_log("web logon success")
        driver("setevent", "--name", CLOSE_EVENT)
        box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        assert driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == "Closing this window ends all running applications. Continue?"
        driver("click", *box, "--id", "1")
        assert proc.wait(timeout=TIMEOUT) == 0
        assert server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT).session == 0x5EB0


# --- WM_USER+92's two notices ---------------------------------------------------------------------

def test_notices_of_a_moved_session_and_of_an_ended_session(client):
    from client_logon import LOGON_TITLE
    with serve() as server:
        server.script.logon = sim.LogonReply.session_moved(0x00C0FFEE, "PC-0815")
        prepare_logon(client.folder, server.port, user="alice", password=PASSWORD)
        client.proc = client.programs.start(client.folder / "client.exe", cwd=client.folder)
        error = ["--title", "Error", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        client.driver("click", *error, "--id", "1")
        # the browser made anew shows the logon dialog; the moved session's text stays
        client.driver("wait", "--title", LOGON_TITLE, "--timeout", str(TIMEOUT * 1000))
        box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        for w, text in [(1, "Your account has been logged on elsewhere: PC-0815"),
                        (2, "Your session has been ended by the server.")]:
            client.driver("post", "--title", BROWSER_TITLE, "--hidden", "1", "--msg", str(1024 + 92),
                          "--wparam", str(w))
            assert client.driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == text
            client.driver("click", *box, "--id", "1")
            client.driver("closed", *box)
        assert client.proc.proc.poll() is None  # notices only
