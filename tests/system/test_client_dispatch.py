"""What the client does with the packets the platform server pushes, under Wine against the
simulator: icon files fetched after logon (and only the missing ones), server-named files kept
inside the program folder, the update downloaded and its updater started, forced log-off, and
the logon error display."""
import pathlib
import sys
import time

import pytest

from client_logon import ClientFolder, client_in_copy, prepare_logon
from conftest import TIMEOUT, WIN_BUILD

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

CLIENT_TITLE = "VANT Client"
ERROR_TEXT_ID = "4101"
PASSWORD = "s3cret"
UPDATER = WIN_BUILD / "outside" / "znsmartupdate" / "ZNSmartUpdate.exe"


class Client(ClientFolder):
    def start(self, port, **zn_client):
        prepare_logon(self.folder, port, user="alice", password=PASSWORD,
                      zn_client={"HeartbeatInterval": 300, **zn_client})
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder)
        return self

    def wait_exit(self):
        return self.proc.proc.wait(timeout=TIMEOUT)

    def box(self, title, *rest):
        return ["--title", title, "--class", "#32770", *rest]


@pytest.fixture
def client(dist, workdir, programs, driver):
    yield from client_in_copy(Client, dist, workdir, programs, driver)


def serve(catalogue=None, icons=None, **settings):
    script = sim.Script(catalogue=catalogue or sim.sample_catalogue(),
                        icons=icons if icons is not None else sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D, **settings)
    return sim.PlatformServer(script)


def test_only_missing_icons_are_fetched_and_stored(client):
    catalogue = (sim.Catalogue().application("Editor", "", "ed.ico")
                 .group("Office", "", [("Writer", "", "wr.ico"), ("Sheet", "", "ed.ico")])
                 .file("Report", "", "doc.ico").folder("Share", ""))
    icons = sim.icons_for(catalogue)
    (client.folder / "AppIcon").mkdir(exist_ok=True)
    (client.folder / "AppIcon" / "doc.ico").write_bytes(b"kept")
    with serve(catalogue, icons) as server:
        client.start(server.port)
        client.wait_log("OnTaskRecvd|icon files requested:2")
        server.wait_for(sim.CMD_GET_ICON, timeout=TIMEOUT, count=2)
        deadline = time.monotonic() + TIMEOUT
        while not (client.folder / "AppIcon" / "wr.ico").exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        asked = [p.fields for p in server.packets if p.command == sim.CMD_GET_ICON]
        assert asked == [{"kind": 0, "name": "ed.ico"}, {"kind": 0, "name": "wr.ico"}]
        assert all(p.session == 0x0BADF00D for p in server.packets if p.command == sim.CMD_GET_ICON)
        for name in ("ed.ico", "wr.ico"):
            assert (client.folder / "AppIcon" / name).read_bytes() == icons[name]
        assert (client.folder / "AppIcon" / "doc.ico").read_bytes() == b"kept"


def test_server_named_files_stay_in_the_program_folder(client, workdir):
    with serve() as server:
        client.start(server.port)
        server.wait_for(sim.CMD_LOGON, timeout=TIMEOUT)
        client.wait_log("logon success")
        hostile = ["..\\evil.exe", "C:\\evil.exe", "\\evil.exe", "sub\\..\\..\\evil.exe", "CON",
                   "client.exe:evil", "\\\\127.0.0.1\\share\\evil.exe"]
        for name in hostile:
            w = sim.Writer()
            sim.enc_file(w, name, b"MZ-evil")
            server.send(sim.CMD_FILE, w.value())
            w = sim.Writer()
            sim.enc_icon_file(w, name, b"evil-icon")
            server.send(sim.CMD_ICON_FILE, w.value())
        w = sim.Writer()
        sim.enc_file(w, "languages\\probe.dll", b"probe")
        server.send(sim.CMD_FILE, w.value())
        client.wait_log("program file|languages\\probe.dll")
        assert (client.folder / "languages" / "probe.dll").read_bytes() == b"probe"
        log = client.log()
        assert log.count("write_received_file|name refused") == 2 * len(hostile)
        written = [p for p in workdir.rglob("*") if p.is_file() and b"evil" in p.read_bytes()[:16]]
        assert written == []
        assert client.proc.proc.poll() is None  # nothing of it ends the client


def test_update_downloads_the_updater_and_starts_it(client):
    with serve(files={"ZNSmartUpdate.exe": UPDATER.read_bytes()}) as server:
        server.script.version_reply = sim.VersionReply(update=1, update_text="6.2")
        client.start(server.port)
        box = client.box(CLIENT_TITLE)
        client.driver("wait", *box, "--timeout", str(TIMEOUT * 1000))
        client.driver("click", *box, "--id", "6")  # Yes
        asked = server.wait_for(sim.CMD_GET_FILE, timeout=TIMEOUT)
        assert asked.fields == {"name": "ZNSmartUpdate.exe"}
        out = client.folder / "ZNSmartUpdate.out"
        deadline = time.monotonic() + TIMEOUT
        while not out.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        line, cwd = out.read_text(encoding="utf-8").splitlines()[:2]
        assert line == f"ZNSmartUpdate.exe 127.0.0.1 {server.port} 0"
        assert cwd.rstrip("\\").lower().endswith("\\prog")
        assert (client.folder / "ZNSmartUpdate.exe").read_bytes() == UPDATER.read_bytes()
        assert not list(client.folder.glob("*.part.tmp"))
        assert client.wait_exit() == 0
        assert not server.logons  # the update comes before the logon


@pytest.mark.parametrize("command", [sim.CMD_FORCE_LOGOFF, 134])
def test_forced_logoff_logs_off_and_ends_the_client(client, command):
    with serve() as server:
        client.start(server.port)
        client.wait_log("CZNBrowser::logon_completed")  # icon files fetched, window shown
        server.send(command)
        assert client.wait_exit() == 0
        logoff = server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT)
        assert logoff.session == 0x0BADF00D


@pytest.mark.parametrize("reply, text", [
    (sim.LogonReply.failure(9), "Reason: The password is incorrect."),
    (sim.LogonReply.failure(4, detail=7), None),
    (sim.LogonReply.session_moved(0x00C0FFEE, "moved"),
     "This user was logged on from another computer; that session has been taken over."),
])
def test_logon_results_show_their_text_under_the_logon_heading(client, reply, text):
    with serve() as server:
        server.script.logon = reply
        client.start(server.port)
        box = client.box("Error", "--timeout", str(TIMEOUT * 1000))
        client.driver("wait", *box)
        shown = client.driver("gettext", *box, "--id", ERROR_TEXT_ID).stdout.replace("\r", "").strip()
        assert shown.startswith("Error: Logon failed!\n\n")
        if text:
            assert shown.endswith(text)
        if reply.result == 4:
            client.wait_log("Logon fails, data-base exception[error code:7].")
        if reply.result == 17:
            client.wait_log("session number now %u" % 0x00C0FFEE)
        assert PASSWORD not in client.log()


@pytest.mark.parametrize("reply, logged", [
    (sim.LogonReply.failure(2), "logon refused without a text"),
    (sim.LogonReply.failure(32), "logon refused without a text"),
    (sim.LogonReply.password_change(["expired"]), "password_must_change|"),
    (None, "connector_timeout|reason:1"),   # no answer at all: the logon window's time-out
])
def test_logons_without_a_text_return_to_the_logon_dialog(client, reply, logged):
    from client_logon import LOGON_TITLE
    with serve() as server:
        if reply:
            server.script.logon = reply
        else:
            server.script.delay(sim.CMD_LOGON, 3 * TIMEOUT)
        client.start(server.port, TimeOut_Cntr=3000)
        if reply and reply.result == 11:
            # the password change is offered first; declined, the logon stage ends
            box = client.box(CLIENT_TITLE, "--timeout", str(TIMEOUT * 1000))
            client.driver("wait", *box)
            client.driver("click", *box, "--id", "7")
        if not reply:
            box = client.box(CLIENT_TITLE, "--timeout", str(TIMEOUT * 1000))
            client.driver("wait", *box)
            assert client.driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == \
                "The application did not start in time. Please try again."
            client.driver("click", *box, "--id", "1")
        client.wait_log(logged)
        # the browser is made anew and shows the logon dialog (no logon by itself any more)
        client.driver("wait", "--title", LOGON_TITLE, "--timeout", str(TIMEOUT * 1000))
        assert "Error" not in [l.split("\t")[3] for l in client.driver("windows").stdout.splitlines()
                               if len(l.split("\t")) > 3]
