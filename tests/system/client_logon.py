"""What a system test needs to get client.exe past its logon dialog, and the dialog's
controls for the tests that drive it.

prepare_logon() writes a client folder's Config.ini and the user's registry values the way
a confirmed logon with "Save password" and "Log on automatically" leaves them, so the first
browser run logs on by itself. The saved password goes in its older ZNl form: the dialog still
reads it and writes it back protected at the next logon. A browser re-created in the same
process never logs on by itself; click_connect() confirms its dialog. ClientFolder and
client_in_copy() are the common part of the tests' client fixtures."""
import shutil
import subprocess
import sys
import pathlib
import time

from conftest import TIMEOUT
from znforms import znl_encrypt_str

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

LOGON_TITLE = "VANT Client Logon"
BROWSER_TITLE = "VANT Browser"
CLIENT_TITLE = "VANT Client"   # the client's message boxes
PROGRESS_LOGON_TITLE = "Logging On"

# the browser: status bar, the list of page k (0 applications .. 6 users), menu commands
STATUS_ID = "2354"
EXIT_CMD, REFRESH_CMD = "2352", "2355"
ICON_CMD, SMALLICON_CMD, LIST_CMD, REPORT_CMD = "2370", "2371", "2372", "2373"


def list_id(page):
    return str(4430 + page)


# the browser is hidden until its logon completes (and after it in shortcut mode)
HIDDEN = ["--hidden", "1"]
REG_KEY = r"HKCU\Software\vant"

# control ids of the logon dialog
USER, PWD, SECOND, SAVEPWD, AUTOLOGON, OPTIONS = "3303", "3305", "3306", "3307", "3308", "3309"
SERVER, CONMODE, PORT, PROXY_STATE, PROXY = "3312", "3314", "3316", "3317", "3318"
COLOR, LOGWAY, LANG, PWD_LABEL, USER_LABEL = "3321", "3324", "3326", "3304", "3302"
CONNECT, CANCEL = "1", "2"


def reg_set(name, value):
    subprocess.run(["wine", "reg", "add", REG_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def reg_get(name):
    """The value's text, or None when it is missing."""
    out = subprocess.run(["wine", "reg", "query", REG_KEY, "/v", name], capture_output=True,
                         timeout=60)
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] == name and parts[1] == "REG_SZ":
            return parts[2].strip() if len(parts) == 3 else ""
    return None


def reg_clear():
    """Forgets the user and both saved passwords of earlier tests."""
    subprocess.run(["wine", "reg", "delete", REG_KEY, "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def write_config(folder, sections):
    lines = []
    for section, keys in sections.items():
        lines.append(f"[{section}]")
        lines += [f"{k}={v}" for k, v in keys.items()]
    (folder / "Config.ini").write_text("\r\n".join(lines) + "\r\n", encoding="cp1252")


def prepare_logon(folder, port, user="alice", password="s3cret", mode=0, server="127.0.0.1",
                  auto=True, zn_client=None, **sections):
    """Config.ini and registry for a logon to server:port (mode 0 direct, 1 gateway).

    zn_client adds or replaces [ZNClient] keys (Debug, HeartbeatInterval, ...); other
    keyword arguments are further sections, e.g. STProxy={"Type": 1, ...}."""
    pair = f"{port}|5000" if mode == 0 else f"36988|{port}"
    client = {"Debug": 1, "Server": server, "Port": port, "ConnectionMode": mode, "LogonWay": 0,
              "SavePwd": 1, "AutoLogon": 1 if auto else 0, **(zn_client or {})}
    config = {"ZNClient": client, "Temp": {"ServerList": server, server: pair},
              "Security": {"PlatformKey": sim.read_platform_key()}}
    for name, keys in sections.items():
        config.setdefault(name, {}).update(keys)
    write_config(folder, config)
    reg_set("User", user)
    reg_set("Pwd", znl_encrypt_str(password) if password else "")


def click_connect(driver, timeout_ms=30000):
    driver("click", "--title", LOGON_TITLE, "--id", CONNECT, "--timeout", str(timeout_ms))


def browser_rows(driver, page, timeout_ms=5000):
    """The rows of the browser's page (lists of cells)."""
    out = driver("listview", "--title", BROWSER_TITLE, *HIDDEN, "--id", list_id(page),
                 "--timeout", str(timeout_ms)).stdout
    return [line.split("\t") for line in out.replace("\r", "").split("\n") if line]


def browser_item_data(driver, page):
    out = driver("lvdata", "--title", BROWSER_TITLE, *HIDDEN, "--id", list_id(page)).stdout
    return [int(v) for v in out.split()]


def browser_menu(driver, command, check=True):
    return driver("menu", "--title", BROWSER_TITLE, *HIDDEN, "--cmd", command, check=check, timeout=10)


def answer_close_question(driver, press="1", timeout_ms=5000):
    """Answers the close question (OK is 1, Cancel 2); its text."""
    box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(timeout_ms)]
    text = driver("gettext", *box, "--id", "0xFFFF", check=False).stdout.strip()
    driver("click", *box, "--id", press, check=False, timeout=10)
    return text


def exit_client(driver):
    """The browser's Exit with the close question answered, or Cancel in the logon dialog
    while the browser has no menu yet."""
    if browser_menu(driver, EXIT_CMD, check=False).returncode == 0:
        answer_close_question(driver)
    else:
        driver("click", "--title", LOGON_TITLE, "--id", CANCEL, check=False, timeout=10)


def end_clients(programs, driver, timeout=30):
    """Ends each client still running the way a user would (the browser's Exit), and stops
    the ones that do not go."""
    for p in programs.started:
        if p.proc.poll() is None:
            exit_client(driver)
            try:
                p.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.stop()


class ClientFolder:
    """A copy of the dist folder that a test runs client.exe from, and what the client leaves
    in it (its log, Config.ini)."""

    def __init__(self, folder, programs, driver):
        self.folder, self.programs, self.driver = folder, programs, driver
        self.proc = None

    def log(self):
        p = self.folder / "znclient.log"
        return p.read_bytes().decode("cp1252", "replace") if p.exists() else ""

    def wait_log(self, text, timeout=None):
        deadline = time.monotonic() + (timeout or TIMEOUT)
        while time.monotonic() < deadline:
            if text in self.log():
                return
            time.sleep(0.1)  # polling a file the client appends to
        raise AssertionError(f"{text!r} not logged; log:\n{self.log()[-3000:]}")

    def ini_value(self, key):
        text = (self.folder / "Config.ini").read_text(encoding="cp1252", errors="replace")
        for line in text.splitlines():
            if line.startswith(key + "="):
                return line.split("=", 1)[1]
        return None


def client_in_copy(cls, dist, workdir, programs, driver):
    """The body of a fixture: `cls` over a fresh copy of dist, every client ended afterwards."""
    folder = workdir / "prog"
    shutil.copytree(dist, folder)
    yield cls(folder, programs, driver)
    end_clients(programs, driver, TIMEOUT)
