"""Starting applications from the browser under Wine against the platform simulator: the
start request, connector.exe started for the terminal server, its registration and
parameters, a second application handed to the running connector, a closed connector
erased from the browser's table, and the progress window ending on every outcome. The
stand-in session plug-in (clipper.dll) records each call in clipper-calls.txt beside it;
clipper.ini scripts it to report the remote application as shown."""
import pathlib
import shutil
import socket
import struct
import sys
import time

import pytest

from client_logon import BROWSER_TITLE, end_clients
from conftest import TIMEOUT, WIN_BUILD, run_wine, winpath
from test_browser import Browser

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
TS_PASSWORD = "ts-Secret-9"
PROGRESS = "Starting Application"
STATE_ID = "1371"
ERROR_TEXT_ID = "4101"
WM_APP_SHOWN = 1024 + 4
CONTROL_KEY = r"HKCU\Software\Classes\CLSID\{7584C670-2274-4EFB-B00B-D6AABA6D3850}"


def connector_title(inner):
    return "VANTConnector_" + inner


class Launch(Browser):
    def connector_state(self, inner):
        box = ["--title", connector_title(inner), "--timeout", str(TIMEOUT * 1000)]
        self.driver("wait", *box)
        return self.driver("gettext", *box, "--id", STATE_ID).stdout.replace("\r", "")

    def connector_windows(self):
        return [l for l in self.driver("windows").stdout.splitlines() if "VANTConnector_" in l]

    def calls(self):
        p = self.folder / "clipper-calls.txt"
        return p.read_text(encoding="utf-8").splitlines() if p.exists() else []

    def wait_calls(self, predicate):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            calls = self.calls()
            if predicate(calls):
                return calls
            time.sleep(0.2)  # polling a file the plug-in appends to
        raise AssertionError(f"plug-in calls stayed {self.calls()!r}")

    def wait_for(self, predicate):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.2)  # polling windows and files the programs write
        raise AssertionError("the condition stayed false")

    def wait_file_line(self, path, predicate):
        """The lines of a file some program appends to, once one of them satisfies predicate."""
        def lines():
            return path.read_text(encoding="utf-8").splitlines() if path.exists() else []
        self.wait_for(lambda: any(predicate(l) for l in lines()))
        return lines()

    def connector_log(self):
        p = self.folder / "znconnector.log"
        return p.read_bytes().decode("cp1252", "replace") if p.exists() else ""

    def progress_gone(self):
        self.driver("closed", "--title", PROGRESS, "--timeout", str(TIMEOUT * 1000))

    def set_wait(self, ms):
        """A new "TimeOut_Cntr" for the next progress window (the logon's took the one before)."""
        ini = self.folder / "Config.ini"
        lines = [l for l in ini.read_text(encoding="cp1252").splitlines() if not l.startswith("TimeOut_Cntr=")]
        at = lines.index("[ZNClient]") + 1
        ini.write_text("\r\n".join(lines[:at] + [f"TimeOut_Cntr={ms}"] + lines[at:]) + "\r\n", encoding="cp1252")

    def script_plugin(self, **keys):
        lines = ["[Script]"] + [f"{k}={v}" for k, v in keys.items()]
        (self.folder / "clipper.ini").write_text("\r\n".join(lines) + "\r\n", encoding="ascii")

    def script_control(self, **keys):
        lines = ["[Script]"] + [f"{k}={v}" for k, v in keys.items()]
        (self.folder / "rdpcontrol.ini").write_text("\r\n".join(lines) + "\r\n", encoding="ascii")


@pytest.fixture
def launch(dist, workdir, programs, driver):
    folder = workdir / "prog"
    shutil.copytree(dist, folder)
    # The stand-in Remote Desktop control beside the program, for this user only. Here it
    # holds every connection attempt, so a connector stays with its parameters; the session
    # tests script it further.
    shutil.copy(WIN_BUILD / "outside" / "rdpcontrol" / "rdpcontrol.dll", folder / "rdpcontrol.dll")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/ve", "/d", winpath(folder / "rdpcontrol.dll"), "/f")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/v", "ThreadingModel", "/d", "Apartment", "/f")
    b = Launch(folder, programs, driver)
    b.script_control(Connect="hold")
    yield b
    # connectors end by their OK path (Esc, command 2, does not end one); the client as a user ends it
    for line in b.connector_windows():
        driver("command", "--title", line.split("\t")[3] if len(line.split("\t")) > 3 else "", "--cmd", "1",
               check=False, timeout=10)
    end_clients(programs, driver, TIMEOUT)
    run_wine("reg", "delete", CONTROL_KEY, "/f", check=False)


@pytest.fixture
def server():
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D)
    script.start_app = {
        "Text Editor": sim.StartAppReply(full_name="C:\\Windows\\notepad.exe", password=TS_PASSWORD),
        "Spreadsheet": sim.StartAppReply(full_name="C:\\Office\\calc.exe", parameter="-q",
                                         working_dir="C:\\Office\\", password=TS_PASSWORD),
        "Calculator": sim.StartAppReply.failure(2),
        "Quarterly report": sim.StartAppReply.incomplete(app_type=2, full_name="\\\\fs\\q3.xls"),
    }
    with sim.PlatformServer(script) as s:
        yield s


def test_start_registers_a_connector_and_a_second_application_goes_to_it(launch, server):
    launch.script_plugin(PostOnLoad=WM_APP_SHOWN)  # the session "shows" the application at once
    launch.start(server.port)
    key = sim.read_platform_key()

    # (the driver's row selection adds to the list's, so the later rows are opened first)
    launch.open(0, 1)  # Spreadsheet
    request = server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT)
    assert {k: request.fields[k] for k in ("name", "mode", "user", "flag")} == {
        "name": "Spreadsheet", "mode": 0, "user": "alice", "flag": 1}
    assert sim.decipher(key, request.fields["password"]) == PASSWORD.encode() + b"\0"
    assert request.session == 0x0BADF00D

    state = launch.connector_state("127.0.0.2")
    assert "State: parameters" in state
    assert "Inner server: 127.0.0.2" in state
    assert f"Server: 127.0.0.1:{server.port}" in state
    assert "Mode: Direct" in state
    assert "User: CORP\\ts-user" in state and "Password: given" in state
    assert "Application: Spreadsheet (0) C:\\Office\\calc.exe" in state
    assert ('Start program: C:\\znstart\\start.exe "alice"' in state
            and '0 "C:\\Office\\calc.exe" 1 "-q" 1 "C:\\Office" ' in state)
    # the plug-in got both windows, and the "shown" report ended the progress window
    calls = launch.wait_calls(lambda c: len(c) >= 2)
    assert calls[0].startswith("SetConnectorHandle|") and calls[1].startswith("SetBrowserHandle|")
    launch.progress_gone()
    launch.wait_log("create a new rdp connector(inner server: 127.0.0.2).")
    launch.wait_log("rdp connector(inner server: 127.0.0.2) calls back the browser.")

    # the same terminal server: the running connector starts it, no new process
    launch.open(0, 0)  # Text Editor
    assert server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT, count=2).fields["name"] == "Text Editor"
    calls = launch.wait_calls(lambda c: any(x.startswith("StartupApp|") for x in c))
    assert [c for c in calls if c.startswith("StartupApp|")] == [
        "StartupApp|0|C:\\Windows\\notepad.exe||C:\\Windows\\||0||-1|0|0"]
    launch.progress_gone()
    assert launch.log().count("create a new rdp connector") == 1
    assert len(launch.connector_windows()) == 1

    # connectors that register before any start of theirs both get the last prepared record
    browser_hwnd = next(l.split("\t")[0] for l in launch.driver("windows").stdout.splitlines()
                        if l.split("\t")[3:4] == [BROWSER_TITLE])
    extra = [launch.programs.start(launch.folder / "connector.exe", ident, str(int(browser_hwnd, 16)),
                                   "0", "0", "0", cwd=launch.folder)
             for ident in ("10.9.9.1", "10.9.9.2")]
    for ident in ("10.9.9.1", "10.9.9.2"):
        state = launch.connector_state(ident)
        assert f"Identifier: {ident}" in state
        assert "Application: Text Editor (0) C:\\Windows\\notepad.exe" in state
        assert "Inner server: 127.0.0.2" in state
        launch.driver("command", "--title", connector_title(ident), "--cmd", "1")
    for p in extra:
        assert p.wait(timeout=TIMEOUT) == 0

    # a connector that closes leaves the table: the next start makes a new one
    launch.driver("command", "--title", connector_title("127.0.0.2"), "--cmd", "1")
    launch.driver("closed", "--title", connector_title("127.0.0.2"), "--timeout", str(TIMEOUT * 1000))
    launch.wait_log("connector closing|inner server: 127.0.0.2")
    launch.open(0, 0)
    launch.wait_log("rdp connector(inner server: 127.0.0.2) calls back the browser.")
    deadline = time.monotonic() + TIMEOUT
    while launch.log().count("create a new rdp connector") < 2 and time.monotonic() < deadline:
        time.sleep(0.2)
    assert launch.log().count("create a new rdp connector") == 2
    launch.progress_gone()

    for text in (launch.log(), launch.connector_log()):
        assert TS_PASSWORD not in text and PASSWORD not in text
    assert "Parameters of the RDP connector(web or client)." in launch.connector_log()


@pytest.mark.parametrize("page, row, reason", [
    (0, 2, "Reason: The application does not exist or has been removed."),  # status 2
    (2, 0, None),  # status 0 without an agent port
])
def test_refused_starts_end_the_progress_window_and_start_nothing(launch, server, page, row, reason):
    launch.start(server.port)
    if page:
        launch.show_page(page)
    launch.open(page, row)
    box = ["--title", "Error", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    launch.driver("wait", *box)
    shown = launch.driver("gettext", *box, "--id", ERROR_TEXT_ID).stdout.replace("\r", "").strip()
    assert shown.startswith("Error: The application could not be started!")
    if reason:
        assert shown.endswith(reason)
    launch.progress_gone()
    launch.driver("click", *box, "--id", "1")
    assert "create a new rdp connector" not in launch.log()
    assert not launch.connector_windows()


@pytest.mark.parametrize("status, reason", [
    (2, "Reason: The application does not exist or has been removed."),
    (0, "Reason: The start parameters are incomplete."),   # never started from half a record
])
def test_a_launch_answer_cut_short_still_gives_its_reason(launch, server, status, reason):
    body = struct.pack("<HI", status, 9) + b"127.0.0.2" + struct.pack("<II", 3389, 7000)
    server.script.reply(sim.CMD_START_APP, (sim.CMD_START_APP_REP, body))
    launch.start(server.port)
    launch.open(0, 0)
    box = ["--title", "Error", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    launch.driver("wait", *box)
    shown = launch.driver("gettext", *box, "--id", ERROR_TEXT_ID).stdout.replace("\r", "").strip()
    assert shown.startswith("Error: The application could not be started!") and shown.endswith(reason), shown
    launch.driver("click", *box, "--id", "1")
    launch.progress_gone()
    assert "create a new rdp connector" not in launch.log()


def test_cancelled_start_asks_the_registered_connector_to_end(launch, server):
    launch.start(server.port)
    launch.open(0, 0)
    launch.connector_state("127.0.0.2")  # registered, parameters held, no session yet
    launch.driver("click", "--title", PROGRESS, "--id", "2", "--timeout", str(TIMEOUT * 1000))
    launch.progress_gone()
    launch.driver("closed", "--title", connector_title("127.0.0.2"), "--timeout", str(TIMEOUT * 1000))
    launch.wait_log("connector closing|inner server: 127.0.0.2")


def test_folder_start_carries_the_entry_option_digits(launch, server):
    server.script.start_app = {"Shared documents": sim.StartAppReply(
        app_type=3, full_name="\\\\fs\\team\\", redirect_drives=1, redirect_ports=0, redirect_printers=1)}
    launch.start(server.port)
    launch.show_page(3)
    launch.open(3, 0)
    state = launch.connector_state("127.0.0.2")
    assert '3 "-\\\\fs\\team" "-101" "-Shared documents"' in state, state


def test_gateway_answer_reaches_the_connector_as_gateway_parameters(launch, server):
    from client_logon import prepare_logon
    # a terminal server that takes the connection and says nothing: the connector keeps its
    # tunnel and parameters while its control waits
    inner = socket.create_server(("127.0.0.1", 0))
    server.script.start_app = sim.StartAppReply.gateway(inner_server="127.0.0.1", ts_port=inner.getsockname()[1],
                                                        password=TS_PASSWORD)
    with inner, sim.GatewayFront(server) as gw:
        prepare_logon(launch.folder, gw.port, user="alice", password=PASSWORD, mode=1)
        launch.proc = launch.programs.start(launch.folder / "client.exe", cwd=launch.folder)
        launch.driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
        launch.rows(0, lambda r: r)
        launch.open(0, 0)
        server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT, via="gateway")
        state = launch.connector_state("127.0.0.1")
        assert "Mode: Gateway" in state
        assert f"Server: 127.0.0.1:{gw.port}" in state
        assert "Inner server: 127.0.0.1" in state
        assert TS_PASSWORD not in launch.log() + launch.connector_log()


def test_start_without_answer_ends_its_progress_window_at_the_time_out(launch, server):
    server.script.start_app = None
    launch.start(server.port)
    launch.set_wait(3000)  # only the start's window: a slow logon must not time out
    launch.open(0, 0)
    server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT)
    box = ["--title", "VANT Client", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    launch.driver("wait", *box)
    assert launch.driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == \
        "The application did not start in time. Please try again."
    launch.driver("click", *box, "--id", "1")
    launch.progress_gone()
    assert not launch.connector_windows()


def test_a_connector_that_died_is_replaced_by_a_new_one(launch, server):
    import subprocess
    launch.script_plugin(PostOnLoad=WM_APP_SHOWN)
    launch.start(server.port)
    launch.open(0, 0)
    launch.connector_state("127.0.0.2")
    launch.progress_gone()
    pid = next(l.split("\t")[1] for l in launch.connector_windows())
    subprocess.run(["wine", "taskkill", "/F", "/PID", pid], check=True, timeout=TIMEOUT,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    launch.driver("closed", "--title", connector_title("127.0.0.2"), "--timeout", str(TIMEOUT * 1000))
    # its window is gone without a word: the next start treats it as absent
    launch.open(0, 0)
    launch.connector_state("127.0.0.2")
    deadline = time.monotonic() + TIMEOUT
    while launch.log().count("calls back the browser.") < 2 and time.monotonic() < deadline:
        time.sleep(0.2)
    assert launch.log().count("create a new rdp connector(inner server: 127.0.0.2).") == 2
    assert "connector closing" not in launch.log()
    assert len(launch.connector_windows()) == 1


def test_web_start_runs_its_application_on_a_connector(launch, server):
    from test_client_startup import WEB_KEY, web_args, web_encrypt
    ts_secret = "Web-TS-Secret"
    text = ("[ZNClient]\r\nDebug=1\r\n[Temp]\r\nDownloadGatewayServerPort=0\r\nDownloadCoreServerPort=0\r\n"
            f"[Security]\r\nWebKey={WEB_KEY}\r\nPlatformKey={sim.read_platform_key()}\r\n")
    (launch.folder / "Config.ini").write_text(text, encoding="cp1252")
    args = web_args(a3="127.0.0.1", a4=str(server.port), a5="0", a9=web_encrypt(PASSWORD),
                    a10="10.7.7.7", a11="3390", a12="7001", a13="WEB", a14="webuser",
                    a15=web_encrypt(ts_secret), a19="C:\\s.exe", a20="0", a21="WebApp",
                    a22="C:\\web.exe", a23="-w", a24="C:\\wd\\", a25="", a26="",
                    a30="00-00-00-00-00-00")
    launch.proc = launch.programs.start(launch.folder / "client.exe", *args, cwd=launch.folder)
    launch.wait_log("web logon success")
    # the logon itself starts it (no icon named, so none is fetched first)
    state = launch.connector_state("10.7.7.7")
    assert "Application: WebApp (0) C:\\web.exe" in state
    assert "User: WEB\\webuser" in state and "Password: given" in state
    assert "Terminal server port: 3390" in state
    # a web start keeps the working directory's backslash
    assert '0 "C:\\web.exe" 1 "-w" 1 "C:\\wd\\" ' in state
    assert ts_secret not in launch.log() + launch.connector_log()
    assert not [p for p in server.packets if p.command == sim.CMD_GET_ICON]
    # the server's command 124 runs the web start again: on the running connector
    server.send(124)
    launch.wait_calls(lambda c: any(x.startswith("StartupApp|0|C:\\web.exe|-w|") for x in c))
    assert launch.log().count("create a new rdp connector") == 1
    launch.driver("command", "--title", connector_title("10.7.7.7"), "--cmd", "1")
    server.send(sim.CMD_FORCE_LOGOFF)
    assert launch.proc.proc.wait(timeout=TIMEOUT) == 0


def test_pre_connection_after_logon_runs_hidden_and_ends_on_ready(launch, server):
    server.script.logon = sim.LogonReply(flags=(1, 0, 1, 1))  # D: connect at once
    launch.script_plugin(PostOnLoad=1024 + 16)  # the session's channel comes up at once
    launch.start(server.port)
    request = server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT)
    assert (request.fields["name"], request.fields["mode"], request.fields["flag"]) == ("Text Editor", 0, 0)
    assert "State: parameters" in launch.connector_state("127.0.0.2")
    launch.wait_log("connector status|-2")
    launch.progress_gone()
    # the user's own start then goes to the pre-connected session
    launch.open(0, 1)
    assert server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT, count=2).fields["flag"] == 1
    launch.wait_calls(lambda c: any(x.startswith("StartupApp|0|C:\\Office\\calc.exe") for x in c))
    launch.progress_gone()
    assert launch.log().count("create a new rdp connector") == 1


def block(kind, fields=b""):
    """A browser-connector block as the exchange frames it: type, fields, trailer."""
    head = struct.pack("<H", kind) + fields
    return head + struct.pack("<I", len(head))


def wide(text):
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def test_reports_reach_the_browser_only_from_its_registered_connectors(launch, server):
    # the registered connector's session reports its languages and a plug-in report
    launch.script_plugin(LanguagesOnLoad="0409:English:1;0804:Chinese (PRC):0",
                         ActiveLanguageOnLoad="0x0804", ReportOnLoad="133:0102")
    launch.start(server.port)
    launch.open(0, 0)
    launch.connector_state("127.0.0.2")
    launch.wait_log("input languages|connector:")
    launch.wait_log("list:1033* English, 2052 Chinese (PRC)")
    launch.wait_log("|active:2052")
    launch.wait_log("type:133|plug-in report, 8 bytes")
    launch.wait_log("first input-language report")
    launch.wait_calls(lambda c: "Release|report|133|2" in c and "Release|languages|2|0" in c)
    before = launch.log()

    # a window of another program claims what only a registered connector may say
    browser = ["--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000)]
    stranger = [
        block(38, struct.pack("<i", -1)),                               # "the application shows"
        block(39, struct.pack("<IIBI", 0x1234, 0, 0, 0x0411)),          # a language report
        block(133, b"\x01\x02"),                                        # a plug-in report
        block(37, wide("127.0.0.9") + struct.pack("<I", 0x00abcdef)),   # a registration in another's name
        block(38, struct.pack("<i", -1))[:-1],                          # cut short
    ]
    for b in stranger:
        launch.driver("copydata", *browser, "--hex", b.hex())
    launch.driver("copydata", *browser, "--hex", block(38, struct.pack("<i", -1)).hex(), "--dwdata", "7")
    launch.driver("copydata", *browser, "--hex", "")
    # the start's progress window still waits for the real connector; the browser is alive
    launch.driver("wait", "--title", PROGRESS, "--timeout", "2000")
    launch.wait_log("is not the window it registers")
    added = launch.log()[len(before):]
    # the block cut short holds a type and a trailer too: it is refused as the others are,
    # for its sender, before its fields are read
    assert added.count("which is no registered connector; ignored") == 4, added
    assert "input languages|" not in added and "plug-in report" not in added, added
    assert "127.0.0.9) calls back" not in added
    assert added.count("block refused|dwData:") == 2, added  # the wrong dwData and the empty block
    assert "connector status|-1" not in added

    # the same reaches the connector from the stranger: ignored there too, and logged
    calls = len(launch.calls())
    launch.driver("copydata", "--title", connector_title("127.0.0.2"), "--hidden", "1", "--hex", block(10).hex())
    assert len(launch.calls()) == calls
    assert "block from a foreign window ignored" in launch.connector_log()
    launch.driver("click", "--title", PROGRESS, "--id", "2", "--timeout", str(TIMEOUT * 1000))
    launch.driver("closed", "--title", connector_title("127.0.0.2"), "--timeout", str(TIMEOUT * 1000))


SETUP = "Connection Settings"
WM_CONNECTOR_TIMEOUT = 1024 + 73


def test_connector_settings_open_from_the_browser_and_keep_their_minimum(launch, server):
    launch.start(server.port)
    launch.set_wait(5000)
    browser = ["--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000)]
    setup = ["--title", SETUP, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    launch.driver("post", *browser, "--msg", str(WM_CONNECTOR_TIMEOUT))
    launch.driver("wait", *setup)
    # a stored time-out below the minimum shows, and is stored at once, as the minimum
    assert launch.driver("gettext", *setup, "--id", "3463").stdout.strip() == "120000"
    assert launch.ini_value("TimeOut_Cntr").strip() == "120000"
    # no key: the work area is checked here
    assert launch.driver("state", *setup, "--id", "3467").stdout.split()[2] == "checked"
    # a second request while it is open opens no second dialog
    launch.driver("post", *browser, "--msg", str(WM_CONNECTOR_TIMEOUT))
    deadline = time.monotonic() + TIMEOUT
    while launch.log().count("connector_timeout|reason:0") < 2 and time.monotonic() < deadline:
        time.sleep(0.2)  # polling a file the client appends to
    assert launch.log().count("connector_timeout|reason:0") == 2
    assert sum(SETUP in l for l in launch.driver("windows").stdout.splitlines()) == 1

    launch.driver("settext", *setup, "--id", "3463", "--text", "119999")
    launch.driver("click", *setup, "--id", "1")
    shown = launch.driver("msgbox", "--owner-title", SETUP, "--press", "OK",
                          "--timeout", str(TIMEOUT * 1000)).stdout.strip()
    assert shown == "The time-out must be at least 120000 milliseconds."
    assert launch.ini_value("TimeOut_Cntr").strip() == "120000"

    launch.driver("settext", *setup, "--id", "3463", "--text", "180000")
    launch.driver("click", *setup, "--id", "3468")
    launch.driver("click", *setup, "--id", "1")
    launch.driver("closed", *setup)
    assert launch.ini_value("TimeOut_Cntr").strip() == "180000"
    assert launch.ini_value("CntrResolution").strip() == "1"


WM_LAUNCH_ANSWER = 1024 + 28
WM_PACKET = 1024 + 50
GARBAGE = str(0x41414140)


def test_stray_messages_from_another_process_change_nothing(launch, server, programs):
    """The browser's window handle is published to every process of the desktop. Messages
    whose parameters only the client's own threads may fill (a record pointer, a packet chain,
    a connector window to end, a transfer's choice, a printer and form) are posted by a
    stranger with made-up values: the client ignores them, ends no other program's process,
    and goes on with the start under way."""
    other = programs.start(WIN_BUILD / "tests" / "guidemo" / "guidemo.exe")
    other_window = launch.driver("wait", "--title", "ZN GUI Demo", "--timeout", str(TIMEOUT * 1000)).stdout.strip()
    launch.start(server.port)
    launch.open(0, 0)
    launch.connector_state("127.0.0.2")
    launch.driver("wait", "--title", PROGRESS, "--timeout", str(TIMEOUT * 1000))
    before = launch.log()

    browser = ["--title", BROWSER_TITLE, "--hidden", "1", "--timeout", str(TIMEOUT * 1000)]
    posts = [
        (WM_LAUNCH_ANSWER, GARBAGE, "0"),
        (WM_PACKET, GARBAGE, "0"),
        (WM_CONNECTOR_TIMEOUT, str(int(other_window, 16)), "2"),  # another program's window
        (WM_CONNECTOR_TIMEOUT, GARBAGE, "2"),
        (WM_CONNECTOR_TIMEOUT, "0", "1"),                         # no progress window ran out
        (1024 + 91, "6", GARBAGE),                                # a transfer's folder choice
        (1024 + 94, GARBAGE, GARBAGE),                            # the paper dialog's printer and form
    ]
    for msg, wparam, lparam in posts:
        launch.driver("post", *browser, "--msg", str(msg), "--wparam", wparam, "--lparam", lparam)
    launch.wait_log("WM_USER+94 the print worker did not send; ignored")  # the last one posted
    added = launch.log()[len(before):]
    assert "WM_USER+91 no transfer thread sent; ignored" in added, added
    assert "|folder browser|" not in added
    assert "WM_USER+28 without a launch answer of this process; ignored" in added, added
    assert "WM_USER+50 with a chain no receive thread sent" in added, added
    assert added.count("is no connector of this browser; ignored") == 2, added
    assert "TerminateProcess" not in added and "OpenProcess" not in added

    # the other program, the start's progress window and the connector are all still there
    assert other.proc.poll() is None
    launch.driver("wait", "--title", "ZN GUI Demo", "--timeout", "2000")
    launch.driver("wait", "--title", PROGRESS, "--timeout", "2000")
    assert launch.connector_windows()
    # and the client still serves its connector: Cancel asks it to end
    launch.driver("click", "--title", PROGRESS, "--id", "2", "--timeout", str(TIMEOUT * 1000))
    launch.driver("closed", "--title", connector_title("127.0.0.2"), "--timeout", str(TIMEOUT * 1000))
