"""The logon dialog and the proxy settings dialog of client.exe, driven through the GUI
driver under Wine: what they show on opening, the server list and port pairs, the saved
password, the checks and what Connect stores, the language switch, Cancel, and the proxy
dialog's refusals and test against a real SOCKS 5 proxy (microsocks).

Each test runs its own copy of dist/ and starts from an empty HKCU\\Software\\vant."""
import re
import shutil
import socket
import subprocess
import time

import pytest

import client_logon as L
from client_logon import end_clients, reg_clear, reg_get, reg_set, write_config
from conftest import ROOT, TIMEOUT
from znforms import znl_encrypt_str

BROWSER_TITLE = L.BROWSER_TITLE
PROXY_TITLE = "Proxy Settings"
PASSWORD = "s3cret"
# proxy dialog controls
DPS_TYPE, DPS_ADDR, DPS_PORT, DPS_USER, DPS_PWD, DPS_TEST = "3692", "3694", "3696", "3698", "3700", "3701"


def texts(language):
    """The string table of a language as {key: text}, read from its source."""
    rc = (ROOT / "resources" / "strings" / f"strings_{language}.rc").read_text(encoding="utf-8")
    return {m.group(1): m.group(2) for m in re.finditer(r'^\s*(IDS_\w+)\s+"((?:[^"]|"")*)"', rc, re.M)}


EN = texts("en")


class LogonClient:
    def __init__(self, folder, programs, driver):
        self.folder, self.programs, self.driver = folder, programs, driver
        self.proc = None
        self.title = L.LOGON_TITLE

    def config(self, **sections):
        sections.setdefault("ZNClient", {}).setdefault("Debug", 1)
        sections.setdefault("Security", {"PlatformKey": L.sim.read_platform_key()})
        write_config(self.folder, sections)

    def ini(self, key, section=None):
        text = (self.folder / "Config.ini").read_text(encoding="cp1252", errors="replace")
        current = None
        for line in text.splitlines():
            if line.startswith("["):
                current = line.strip("[]")
            elif line.startswith(key + "=") and section in (None, current):
                return line.split("=", 1)[1]
        return None

    def start(self):
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder)
        self.driver("wait", "--title", self.title, "--timeout", str(TIMEOUT * 1000))
        return self.proc

    def text(self, control, title=None):
        return self.driver("gettext", "--title", title or self.title, "--id", control).stdout.rstrip("\n")

    def set(self, control, value, title=None):
        self.driver("settext", "--title", title or self.title, "--id", control, "--text", value)

    def click(self, control, title=None):
        self.driver("click", "--title", title or self.title, "--id", control)

    def select(self, control, index, title=None):
        self.driver("select", "--title", title or self.title, "--id", control, "--index", str(index))

    def state(self, control, title=None):
        return self.driver("state", "--title", title or self.title, "--id", control).stdout.split()

    def message(self, owner=None, press="OK"):
        """The text of the message box over `owner` (default: the logon dialog), dismissed."""
        return self.driver("msgbox", "--owner-title", owner or self.title, "--press", press,
                           "--timeout", str(TIMEOUT * 1000)).stdout.strip()

    def wait_apps(self):
        """The application page once the catalogue is on it."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            got = self.driver("listview", "--title", BROWSER_TITLE, *L.HIDDEN, "--id", L.list_id(0),
                              check=False).stdout
            if "Text Editor" in got:
                return got
        raise AssertionError("no catalogue in the browser")

    def browser_visible(self):
        return self.driver("wait", "--title", BROWSER_TITLE, "--timeout", "500", check=False).returncode == 0


@pytest.fixture
def client(dist, workdir, programs, driver):
    folder = workdir / "prog"
    shutil.copytree(dist, folder)
    reg_clear()
    c = LogonClient(folder, programs, driver)
    yield c
    end_clients(programs, driver, TIMEOUT)


@pytest.fixture
def server():
    script = L.sim.Script(catalogue=L.sim.sample_catalogue(), icons=L.sim.sample_icons(),
                          users={"alice": PASSWORD}, session_number=0x1234)
    with L.sim.PlatformServer(script) as s:
        yield s


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- tests ------------------------------------------------------------------------------

def test_first_start_with_nothing_stored_opens_expanded_and_cancel_ends_the_program(client):
    client.config()
    client.start()
    assert client.text(L.OPTIONS) == "Options <<"
    assert client.text(L.PORT) == "36988"
    assert client.text(L.SERVER) == ""
    assert client.text(L.PWD) == ""
    assert client.state(L.PROXY)[0] == "disabled"
    assert client.text(L.PROXY_STATE) == EN["IDS_CHK_USEPROXY2"]

    # auto logon takes save password with it; clearing save password clears auto logon
    client.click(L.AUTOLOGON)
    assert client.state(L.SAVEPWD)[2] == "checked"
    client.click(L.SAVEPWD)
    assert client.state(L.AUTOLOGON)[2] == "unchecked"
    assert client.state(L.SAVEPWD)[2] == "unchecked"

    # collapsing and expanding again
    client.click(L.OPTIONS)
    assert client.text(L.OPTIONS) == "Options >>"
    client.click(L.OPTIONS)
    assert client.text(L.OPTIONS) == "Options <<"

    client.click(L.CANCEL)
    assert client.proc.wait(timeout=TIMEOUT) == 0  # no browser comes back
    assert client.ini("Server") is None and reg_get("User") is None


def test_web_installed_server_opens_collapsed_and_a_typed_logon_is_stored(client, server):
    client.config(Temp={"DownloadWebServerIp": "127.0.0.1", "DownloadCoreServerPort": server.port})
    client.start()
    assert client.text(L.OPTIONS) == "Options >>"
    assert client.text(L.SERVER) == "127.0.0.1"
    assert client.text(L.PORT) == str(server.port)
    assert client.ini("ServerList") == "127.0.0.1" and client.ini("Server", "ZNClient") == "127.0.0.1"

    client.set(L.USER, "alice")
    client.set(L.PWD, PASSWORD)
    client.click(L.SAVEPWD)
    client.click(L.CONNECT)

    logon = server.wait_for(L.sim.CMD_LOGON, timeout=TIMEOUT)
    assert logon.fields["user"] == "alice"
    assert logon.fields["password_plain"].split(b"\0", 1)[0] == PASSWORD.encode()
    client.wait_apps()
    stored = {k: client.ini(k, "ZNClient") for k in
              ("Server", "Port", "ConnectionMode", "LogonWay", "ColorDept", "SavePwd", "AutoLogon")}
    assert stored == {"Server": "127.0.0.1", "Port": str(server.port), "ConnectionMode": "0",
                      "LogonWay": "0", "ColorDept": "16", "SavePwd": "1", "AutoLogon": "0"}
    assert client.ini("127.0.0.1", "Temp") == f"{server.port}|5000"
    assert reg_get("User") == "alice"
    saved = reg_get("Pwd")
    assert saved.startswith("dpapi1:") and saved != znl_encrypt_str(PASSWORD)
    log = (client.folder / "znclient.log").read_bytes().decode("cp1252", "replace")
    assert PASSWORD not in log and znl_encrypt_str(PASSWORD) not in log


@pytest.mark.parametrize("stored, shown, typed", [
    (znl_encrypt_str(PASSWORD), "000000", None),       # old form, untouched: the saved one
    (znl_encrypt_str("old-one"), "000000", PASSWORD),  # typing replaces the saved one
    ("dpapi1:" + "01" * 40, "", PASSWORD),             # another user's or a broken blob
    ("dpapi1:0x", "", PASSWORD),
])
def test_saved_password(client, server, stored, shown, typed):
    client.config(ZNClient={"Server": "127.0.0.1", "Port": server.port, "SavePwd": 1},
                  Temp={"ServerList": "127.0.0.1"})
    reg_set("User", "alice")
    reg_set("Pwd", stored)
    client.start()
    assert client.text(L.PWD) == shown
    if typed is not None:
        client.set(L.PWD, typed)
    client.click(L.CONNECT)
    logon = server.wait_for(L.sim.CMD_LOGON, timeout=TIMEOUT)
    assert logon.fields["password_plain"].split(b"\0", 1)[0] == PASSWORD.encode()
    client.wait_apps()
    assert reg_get("Pwd").startswith("dpapi1:")  # rewritten protected


def test_server_list_port_pairs_and_a_new_server_that_is_part_of_an_item(client, server):
    client.config(ZNClient={"Server": "127.0.0.10", "Port": 1111, "ConnectionMode": 0},
                  Temp={"ServerList": "127.0.0.10|127.0.0.100", "127.0.0.10": "1111|2222",
                        "127.0.0.100": "3333|4444"})
    client.start()
    assert client.text(L.PORT) == "1111"
    steps = [(L.SERVER, 1, "3333"), (L.CONMODE, 1, "4444"), (L.CONMODE, 0, "3333"),
             (L.SERVER, 0, "1111"), (L.CONMODE, 1, "2222")]
    for control, index, port in steps:
        client.select(control, index)
        assert client.text(L.PORT) == port, (control, index)
    assert client.state(L.PROXY)[0] == "enabled"
    client.select(L.CONMODE, 0)
    assert client.state(L.PROXY)[0] == "disabled"

    client.set(L.SERVER, "127.0.0.1")
    client.set(L.PORT, str(server.port))
    client.set(L.USER, "alice")
    client.set(L.PWD, PASSWORD)
    client.click(L.CONNECT)
    server.wait_for(L.sim.CMD_LOGON, timeout=TIMEOUT)
    assert client.ini("ServerList") == "127.0.0.10|127.0.0.100|127.0.0.1"
    assert client.ini("127.0.0.1", "Temp") == f"{server.port}|5000"
    assert client.ini("127.0.0.10", "Temp") == "1111|2222"


def test_checks_refuse_in_order_and_store_nothing(client):
    client.config()
    client.start()
    cases = [  # user, server, port, logon way, expected text
        ("", "127.0.0.1", "36988", 0, "IDS_ZNBROWSER_INFO_1008"),
        ("alice", "", "36988", 0, "IDS_ZNBROWSER_INFO_1009"),
        ("alice", "a..b", "36988", 0, "IDS_ZNBROWSER_INFO_1010"),
        ("alice", "10.1.2.3", "0", 0, "IDS_ZNBROWSER_INFO_1012"),
        ("alice", "127.0.0.1", "70000", 0, "IDS_ZNBROWSER_INFO_1012"),
        ("alice", "127.0.0.1", "36988", 2, "IDS_ZNBROWSER_INFO_1100"),
        ("alice", "127.0.0.1", "36988", 1, "IDS_ZNBROWSER_INFO_1101"),
    ]
    for user, server_text, port, way, key in cases:
        client.set(L.USER, user)
        client.set(L.SERVER, server_text)
        client.set(L.PORT, port)
        client.select(L.LOGWAY, way)
        client.click(L.CONNECT)
        assert client.message() == EN[key], (user, server_text, port, way)
    # the dynamic-password way splits the password row
    client.select(L.LOGWAY, 2)
    assert client.text(L.PWD_LABEL) == EN["IDS_STATIC_PWD_DYNAMIC"]
    assert client.state(L.SECOND)[1] == "visible"
    client.select(L.LOGWAY, 0)
    assert client.state(L.SECOND)[1] == "hidden"
    assert client.ini("Server") is None and client.ini("ServerList") is None

    # port 0 passes for the loopback address only
    client.set(L.PORT, "0")
    client.click(L.CONNECT)
    client.driver("closed", "--title", client.title, "--timeout", str(TIMEOUT * 1000))
    assert client.ini("Port", "ZNClient") == "0" and client.ini("Server", "ZNClient") == "127.0.0.1"


def test_language_change_rewrites_the_texts_and_resets_the_lists(client):
    client.config(ZNClient={"Language": 0, "ConnectionMode": 0, "LogonWay": 0, "ColorDept": 24})
    client.start()
    client.select(L.CONMODE, 1)
    client.select(L.LOGWAY, 1)
    client.select(L.COLOR, 0)
    port = client.text(L.PORT)
    for index, language in ((1, "cn"), (2, "hk")):
        t = texts(language)
        client.select(L.LANG, index)
        client.title = t["IDS_ZNCLIENT_DIALOG"]
        client.driver("wait", "--title", client.title)
        assert client.ini("Language") == str(index)
        assert client.text(L.USER_LABEL) == t["IDS_STATIC_USER"]
        assert client.text(L.OPTIONS) == t["IDS_TASKBAR_MENU_SETTING"] + " <<"
        assert client.text(L.CONMODE) == t["IDS_STATIC_CONMODE_DIRECTMODE"]
        assert client.text(L.LOGWAY) == t["IDS_LOGONWAY_COMMON"]
        assert client.text(L.COLOR) == t["IDS_SETTING_GROUP_COLOR_24"]
        assert client.text(L.PORT) == port
    client.click(L.CANCEL)
    assert client.proc.wait(timeout=TIMEOUT) == 0


@pytest.fixture
def socks_proxy(tmp_path):
    exe = shutil.which("microsocks")
    if not exe:
        pytest.fail("microsocks missing: apt-get install microsocks")
    port = free_port()
    proc = subprocess.Popen([exe, "-i", "127.0.0.1", "-p", str(port)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if proc.poll() is not None:
                pytest.fail("microsocks ended")
    yield port
    proc.kill()
    proc.wait()


def test_proxy_dialog_refusals_and_test_both_ways(client, server, socks_proxy):
    client.config(ZNClient={"Server": "127.0.0.1", "Port": server.port, "ConnectionMode": 1},
                  Temp={"ServerList": "127.0.0.1", "127.0.0.1": f"36988|{server.port}"})
    client.start()
    assert client.text(L.PROXY_STATE) == EN["IDS_CHK_USEPROXY2"]
    client.click(L.OPTIONS)  # opened collapsed: a server is stored
    client.click(L.PROXY)
    client.driver("wait", "--title", PROXY_TITLE)
    assert client.text(DPS_TYPE, PROXY_TITLE) == EN["IDS_CMB_DPS_ITEM3"]
    assert client.state(DPS_TEST, PROXY_TITLE)[0] == "disabled"
    assert client.state(DPS_ADDR, PROXY_TITLE)[0] == "disabled"
    client.select(DPS_TYPE, 1, PROXY_TITLE)
    assert client.text(DPS_TYPE, PROXY_TITLE) == EN["IDS_CMB_DPS_ITEM0"]
    assert client.state(DPS_TEST, PROXY_TITLE)[0] == "enabled"

    for address, port, key in [("", "1080", "IDS_MB_DPS_ALERT_0"),
                               ("   ", "1080", "IDS_ZNBROWSER_INFO_1010"),
                               ("127.0.0.1", "0", "IDS_MB_DPS_ALERT_1"),
                               ("127.0.0.1", "65536", "IDS_MB_DPS_ALERT_1")]:
        client.set(DPS_ADDR, address, PROXY_TITLE)
        client.set(DPS_PORT, port, PROXY_TITLE)
        client.click("1", PROXY_TITLE)
        assert client.message(PROXY_TITLE) == EN[key], (address, port)
    # SOCKS 5 sends a user name only with a password of at least one byte
    client.set(DPS_ADDR, "127.0.0.1", PROXY_TITLE)
    client.set(DPS_PORT, "1080", PROXY_TITLE)
    client.set(DPS_USER, "alice", PROXY_TITLE)
    client.set(DPS_PWD, "", PROXY_TITLE)
    client.click("1", PROXY_TITLE)
    assert client.message(PROXY_TITLE) == EN["IDS_MB_DPS_ALERT_2"]
    client.set(DPS_USER, "", PROXY_TITLE)
    assert client.ini("Addr") is None and client.ini("Type") is None

    for port, key in [(socks_proxy, "IDS_MB_DPS_INFO_0"), (free_port(), "IDS_MB_DPS_INFO_1")]:
        client.set(DPS_ADDR, "127.0.0.1", PROXY_TITLE)
        client.set(DPS_PORT, str(port), PROXY_TITLE)
        client.click(DPS_TEST, PROXY_TITLE)
        assert client.message(PROXY_TITLE) == EN[key], port
        assert client.state(DPS_TEST, PROXY_TITLE)[0] == "enabled"
    assert client.ini("Type", "STProxy") == "1"

    client.set(DPS_PORT, str(socks_proxy), PROXY_TITLE)
    client.click("1", PROXY_TITLE)
    client.driver("closed", "--title", PROXY_TITLE)
    assert client.ini("Port", "STProxy") == str(socks_proxy)
    assert client.text(L.PROXY_STATE) == EN["IDS_CHK_USEPROXY"]


@pytest.mark.parametrize("type_arg, confirms", [("3", True), ("13", False)])
def test_shortcut_start_confirms_by_itself_only_with_the_password(client, server, type_arg,
                                                                   confirms):
    client.config(ZNClient={"Server": "127.0.0.1", "Port": server.port},
                  Temp={"ServerList": "127.0.0.1"})
    user_arg = znl_encrypt_str("alice".encode("utf-16-le").hex())
    client.proc = client.programs.start(client.folder / "client.exe", "Text Editor", type_arg,
                                        user_arg, znl_encrypt_str(PASSWORD), cwd=client.folder)
    if confirms:
        logon = server.wait_for(L.sim.CMD_LOGON, timeout=TIMEOUT)
        assert logon.fields["user"] == "alice"
        assert logon.fields["password_plain"].split(b"\0", 1)[0] == PASSWORD.encode()
        client.wait_apps()
        assert not client.browser_visible()  # a shortcut start keeps the browser hidden
    else:
        client.driver("wait", "--title", client.title, "--timeout", str(TIMEOUT * 1000))
        assert client.text(L.USER) == "alice" and client.text(L.PWD) == ""
        assert not server.logons
        client.click(L.CANCEL)
        assert client.proc.wait(timeout=TIMEOUT) == 0
