"""The soak's feature activities: each a small object that prepares the client's folder and the
simulator's script before the logon, then does one whole round when asked (a print job, a
file transfer, the notices window, an application start with its connector opened and closed)
and waits, bounded, until that round is over, so the next round never overlaps it. A round
that does not finish is counted as failed, not raised: the soak goes on and its verdict reads
the counts."""
import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import assist_sim as assist  # noqa: E402
import platform_sim as sim  # noqa: E402
from client_logon import BROWSER_TITLE, HIDDEN, list_id  # noqa: E402
from conftest import WIN_BUILD, WineProgram, run_wine, winpath  # noqa: E402

ROUND_TIMEOUT = 60          # seconds one round may take, emulator included
READER = WIN_BUILD / "outside" / "pdfreader" / "FoxitReader.exe"
CONTROL_KEY = r"HKCU\Software\Classes\CLSID\{7584C670-2274-4EFB-B00B-D6AABA6D3850}"
WM_APP_SHOWN = 1024 + 4     # the plug-in's "application shown" to its connector
WM_APP_LOGOFF = 0x8000 + 4  # to the stand-in plug-in: the session wants to end
INNER = "127.0.0.2"         # the terminal server of the soak's application
NOTICE_CMD, NOTICE_TITLE = "2382", "Notices"
CHOOSER = ["--title", "Choose a File or Folder", "--class", "#32770"]
FOLDER_BROWSER = ["--class", "#32770", "--title", "Browse for Folder"]


class RoundFailed(Exception):
    pass


def until(predicate, what, timeout=ROUND_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RoundFailed(f"{what} not within {timeout} s")
        time.sleep(0.1)   # polling files and windows the programs write


def push(server, command, body):
    """Sends to the client's connection, waiting for one while it reconnects after a cut."""
    def sent():
        try:
            server.send(command, body)
            return True
        except (ConnectionError, OSError):
            return False
    until(sent, f"a connection to send {command} on", timeout=30)


def body(enc, *args, **kw):
    w = sim.Writer()
    enc(w, *args, **kw)
    return w.value()


def client_log(folder):
    """The client's log lines in order: the files moved aside at 2 MB (named by their time),
    then the current one; a long soak fills several."""
    files = sorted(p for p in folder.glob("znclient*.log") if p.name != "znclient.log")
    files.append(folder / "znclient.log")
    lines = []
    for p in files:
        if p.exists():
            lines += p.read_bytes().decode("cp1252", "replace").splitlines()
    return lines


def ok(result, what):
    if result.returncode != 0:
        raise RoundFailed(f"{what}: {result.stderr.strip()}")
    return result


class Activity:
    name = ""

    def __init__(self):
        self.done = 0
        self.failed = 0
        self.last_failure = None

    def settings(self):
        """[ZNClient] keys the activity needs."""
        return {}

    def prepare(self, folder, script):
        self.folder = folder

    def start(self, server, driver, link):
        self.server, self.driver, self.link = server, driver, link

    def round(self, cycle):
        try:
            self.one(cycle)
            self.done += 1
        except RoundFailed as e:
            self.failed += 1
            self.last_failure = str(e)

    def one(self, cycle):
        raise NotImplementedError

    def close(self):
        pass


class Printing(Activity):
    """A print job: the status of a document (141), then the document (135); the stand-in
    reader beside the client records the job: printed on the default queue when a print
    system is there (scripts/soak starts CUPS), else opened."""
    name = "print"

    def __init__(self):
        super().__init__()
        self.silent = bool(os.environ.get("CUPS_SERVER"))

    def settings(self):
        return {"PrintMode": 0 if self.silent else 1, "NoSelPrinter": 1}

    def prepare(self, folder, script):
        super().prepare(folder, script)
        if not READER.exists():
            raise RuntimeError(f"{READER} is not built")
        (folder / "foxitpdfrd_enu").mkdir(exist_ok=True)
        shutil.copy(READER, folder / "foxitpdfrd_enu" / "FoxitReader.exe")
        self.calls = folder / "foxitpdfrd_enu" / "pdfreader-calls.txt"
        self.doc = sim.make_pdf("soak print job")

    def lines(self):
        return self.calls.read_text("utf-8").splitlines() if self.calls.exists() else []

    def one(self, cycle):
        seen = len(self.lines())
        push(self.server, sim.CMD_PRINT_STATUS, body(sim.enc_print_status, "soak.pdf", 0))
        push(self.server, sim.CMD_SEND_PRINT_DATA, body(sim.enc_print_data, "soak.pdf", self.doc))
        line = until(lambda: self.lines()[seen:seen + 1], "the reader's start")[0]
        if self.silent and not (line.startswith("print|") and "|job " in line):
            raise RoundFailed(f"the job did not print: {line}")
        if not self.silent and not line.startswith("open|"):
            raise RoundFailed(f"the document was not opened: {line}")


class Transfers(Activity):
    """File transfers the server asks for, alternately an upload (143: the client's chooser,
    the outcome box, the result 155) and a download (142: the folder browser, the outcome
    box), against agentd.exe on 127.0.0.1."""
    name = "transfers"

    def prepare(self, folder, script):
        super().prepare(folder, script)
        self.work = folder.parent / "transfers"
        for d in ("mine", "drop", "remote"):
            (self.work / d).mkdir(parents=True, exist_ok=True)
        (self.work / "mine" / "up.txt").write_bytes(b"from the user\r\n" * 200)
        (self.work / "remote" / "down.bin").write_bytes(os.urandom(40000))
        self.agent = None
        self.task = 100
        self.downloads = 0

    def start(self, server, driver, link):
        super().start(server, driver, link)
        port_file = self.work / "agentd.port"
        self.stop_event = f"zn-soak-agentd-{os.getpid()}"
        dist = self.folder
        self.agent = WineProgram(dist / "agentd.exe", ("--port", "0", "--port-file", winpath(port_file),
                                                       "--stop-event", self.stop_event))
        self.port = until(lambda: port_file.exists() and port_file.read_text().strip(), "agentd's port")

    def outcome(self):
        out = ok(self.driver("msgbox", "--owner-title", BROWSER_TITLE, "--timeout", str(ROUND_TIMEOUT * 1000),
                             "--press", "OK", check=False, timeout=ROUND_TIMEOUT), "the outcome box")
        return out.stdout.strip()

    def one(self, cycle):
        self.task += 1
        t_ms = str(ROUND_TIMEOUT * 1000)
        w = sim.Writer()
        if self.task % 2:
            sim.enc_file_task(w, self.task, "127.0.0.1", int(self.port), winpath(self.work / "drop") + "\\")
            results = sum(1 for p in self.server.packets if p.command == sim.CMD_UPLOAD_RESULT)
            push(self.server, sim.CMD_UPLOAD_FILE, w.value())
            ok(self.driver("settext", *CHOOSER, "--timeout", t_ms, "--id", "1005",
                           "--text", winpath(self.work / "mine" / "up.txt"), check=False), "the chooser")
            ok(self.driver("click", *CHOOSER, "--id", "1", check=False), "the chooser's OK")
            text = self.outcome()
            if text != "The upload is complete.":
                raise RoundFailed(f"upload: {text}")
            until(lambda: sum(1 for p in self.server.packets if p.command == sim.CMD_UPLOAD_RESULT) > results,
                  "the upload's result")
            (self.work / "drop" / "up.txt").unlink(missing_ok=True)
        else:
            self.downloads += 1
            sim.enc_file_task(w, self.task, "127.0.0.1", int(self.port), winpath(self.work / "remote" / "down.bin"))
            push(self.server, sim.CMD_DOWNLOAD_FILE, w.value())
            ok(self.driver("click", *FOLDER_BROWSER, "--id", "1", "--timeout", t_ms, check=False),
               "the folder browser")
            text = self.outcome()
            if text != "The download is complete.":
                raise RoundFailed(f"download: {text}")
            self.remove_download()

    def remove_download(self):
        """The downloaded copy, where the user chose (the folder browser opens at the desktop)."""
        lines = [l for l in client_log(self.folder) if "|folder browser|" in l]
        if len(lines) >= self.downloads:
            chosen = lines[self.downloads - 1].split("|chosen:")[1].strip()
            drive, rest = chosen[0].upper(), chosen[3:].replace("\\", "/")
            base = pathlib.Path("/" + rest) if drive == "Z" else \
                pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / rest
            (base / "down.bin").unlink(missing_ok=True)

    def close(self):
        if self.agent is None:
            return
        run_wine(self.folder / "agentcli.exe", "set-event", self.stop_event, check=False)
        try:
            self.agent.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.agent.stop()


class Notices(Activity):
    """The notices window from the browser's menu: the server answers each request (129) with
    a new notice; the window shows it and the user closes it."""
    name = "notices"

    def prepare(self, folder, script):
        super().prepare(folder, script)
        self.sent = 0

        def on_get_notices(conn, pkt):
            self.sent += 1
            stamp = f"2027-01-04 {self.sent // 60 % 24:02}:{self.sent % 60:02}"
            return [(assist.CMD_NOTICES, assist.enc_notices([(stamp, "admin", f"Soak notice {self.sent}.")]))]
        script.on(assist.CMD_GET_NOTICES, on_get_notices)

    def one(self, cycle):
        t_ms = str(ROUND_TIMEOUT * 1000)
        asked = self.sent
        ok(self.driver("menu", "--title", BROWSER_TITLE, *HIDDEN, "--cmd", NOTICE_CMD, check=False), "the menu")
        until(lambda: self.sent > asked, "the notices request")
        ok(self.driver("wait", "--title", NOTICE_TITLE, "--timeout", t_ms, check=False), "the notices window")
        until(lambda: f"Soak notice {self.sent}." in self.driver(
            "gettext", "--title", NOTICE_TITLE, "--id", "3091", check=False).stdout, "the new notice shown")
        ok(self.driver("click", "--title", NOTICE_TITLE, "--id", "2", check=False), "Close")
        ok(self.driver("closed", "--title", NOTICE_TITLE, "--timeout", t_ms, check=False), "the window's end")


class Launches(Activity):
    """An application start: the launch answer starts connector.exe (the stand-in control
    registered for this user holds the session at its connection, the plug-in reports the
    application shown), the start ends, and the connector is closed again, alternately by the
    user and by the session's end (the plug-in asks for the log-off, the control reports the
    disconnection); the browser forgets it."""
    name = "launch"

    def prepare(self, folder, script):
        super().prepare(folder, script)
        shutil.copy(WIN_BUILD / "outside" / "rdpcontrol" / "rdpcontrol.dll", folder / "rdpcontrol.dll")
        run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/ve", "/d", winpath(folder / "rdpcontrol.dll"), "/f")
        run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/v", "ThreadingModel", "/d", "Apartment", "/f")
        (folder / "rdpcontrol.ini").write_text("[Script]\r\nConnect=hold\r\n", encoding="ascii")
        (folder / "clipper.ini").write_text(f"[Script]\r\nPostOnLoad={WM_APP_SHOWN}\r\nLogoffDisconnects=3\r\n",
                                            encoding="ascii")
        script.start_app = {"Text Editor": sim.StartAppReply(full_name="C:\\Windows\\notepad.exe",
                                                             password="ts-Secret-9")}
        self.title = "VANTConnector_" + INNER

    def closings(self):
        return sum(1 for l in client_log(self.folder) if f"connector closing|inner server: {INNER}" in l)

    def one(self, cycle):
        t_ms = str(ROUND_TIMEOUT * 1000)
        closed = self.closings()
        rows = ok(self.driver("listview", "--title", BROWSER_TITLE, *HIDDEN, "--id", list_id(0), check=False),
                  "the application list").stdout.replace("\r", "").split("\n")
        row = next((i for i, l in enumerate(rows) if l.split("\t")[0] == "Text Editor"), None)
        if row is None:
            raise RoundFailed(f"no Text Editor row in {rows}")
        ok(self.driver("lvopen", "--title", BROWSER_TITLE, *HIDDEN, "--id", list_id(0), "--index", str(row),
                       check=False), "the start")
        ok(self.driver("wait", "--title", self.title, "--timeout", t_ms, check=False), "the connector's window")
        ok(self.driver("closed", "--title", "Starting Application", "--timeout", t_ms, check=False),
           "the start's end")
        if cycle % 2:
            ok(self.driver("command", "--title", self.title, "--cmd", "1", check=False), "the user's close")
        else:
            ok(self.driver("post", "--class", "ZNClipperScript", "--hidden", "1", "--msg", str(WM_APP_LOGOFF),
                           check=False), "the session's log-off")
        ok(self.driver("closed", "--title", self.title, "--timeout", t_ms, check=False), "the connector's end")
        until(lambda: self.closings() > closed, "the browser forgetting the connector")

    def close(self):
        for line in self.driver("windows").stdout.splitlines():
            if self.title in line:
                self.driver("command", "--title", self.title, "--cmd", "1", check=False, timeout=10)
        run_wine("reg", "delete", CONTROL_KEY, "/f", check=False)


KINDS = {a.name: a for a in (Printing, Transfers, Notices, Launches)}
