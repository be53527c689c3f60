"""client.exe start-up under Wine: start modes, hand-over to a running browser, environment
preparation, the browser loop and the language texts. Every test runs its own copy of
dist/ (Config.ini, tempdoc and .tmp files are per test) and ends its clients."""
import os
import shutil
import socket
import subprocess
import time

import pytest
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from client_logon import (BROWSER_TITLE, CANCEL, CONNECT, HIDDEN, LOGON_TITLE, PROGRESS_LOGON_TITLE,
                          ClientFolder, exit_client, prepare_logon)
from conftest import TIMEOUT
from znforms import znl_encrypt_str

WEB_KEY = "0123456789abcdefghijklmnopqrstuv"


# --- what the platform's programs write -------------------------------------------------

def shortcut_user_arg(user):
    return znl_encrypt_str(user.encode("utf-16-le").hex())


def web_encrypt(password):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(password.encode("utf-8")) + padder.finalize()
    enc = Cipher(algorithms.AES(WEB_KEY.encode("ascii")), modes.CBC(iv)).encryptor()
    return (iv + enc.update(data) + enc.finalize()).hex()


def given(secret):
    """What the browser's log says of a password it received: never more than this."""
    return "given" if secret else "none"


def web_args(**over):
    """Arguments 1..31 of a complete web start; keys a<N> replace argument N."""
    args = {1: "0", 2: "0", 3: "10.1.2.3", 4: "36988", 5: "0", 6: "2", 7: "16", 8: "alice",
            9: "", 10: "app10", 11: "11", 12: "12", 13: "t13", 14: "t14", 15: "", 16: "1",
            17: "0", 18: "1", 19: "text19", 20: "20", 21: "t21", 22: "t22", 23: "t23",
            24: "t24", 25: "t25", 26: "t26", 27: "0", 28: "1", 29: "0",
            30: "00-11-22-33-44-55", 31: "1"}
    for k, v in over.items():
        args[int(k[1:])] = v
    return [args[i] for i in range(1, 32)]


# --- harness ----------------------------------------------------------------------------

class Client(ClientFolder):
    def __init__(self, folder, programs, driver):
        super().__init__(folder, programs, driver)
        self.exe = folder / "client.exe"

    def config(self, **sections):
        lines = []
        for section, keys in sections.items():
            lines.append(f"[{section}]")
            lines += [f"{k}={v}" for k, v in keys.items()]
        (self.folder / "Config.ini").write_text("\r\n".join(lines) + "\r\n", encoding="cp1252")

    def start(self, *args):
        return self.programs.start(self.exe, *args, cwd=self.folder)

    def run(self, *args):
        """A client that must end by itself (hand-over, refusal); its exit code."""
        return self.start(*args).wait(timeout=TIMEOUT)

    def wait_browser(self, title=BROWSER_TITLE):
        """The browser's window (hidden until a logon completes)."""
        return self.driver("wait", "--title", title, *HIDDEN, "--timeout", str(TIMEOUT * 1000)).stdout.strip()

    def received(self):
        """The start records the browser logged: the fields of each "OnCopyData" line."""
        out = []
        for line in self.log().splitlines():
            if "CZNBrowser::OnCopyData|type:" in line:
                parts = line.split("CZNBrowser::OnCopyData|", 1)[1].split("|")
                out.append(dict(p.split(":", 1) for p in parts if ":" in p))
        return out

    def exit_browser(self, proc, logon_title=LOGON_TITLE):
        """Ends a client whose browser waits in its logon dialog: Cancel ends it for good."""
        self.driver("wait", "--title", logon_title, "--timeout", str(TIMEOUT * 1000))
        self.driver("click", "--title", logon_title, "--id", CANCEL)
        assert proc.wait(timeout=TIMEOUT) == 0


@pytest.fixture
def client(dist, workdir, programs, driver):
    folder = workdir / "prog"
    shutil.copytree(dist, folder)
    c = Client(folder, programs, driver)
    c.config(ZNClient={"Debug": 1})
    yield c
    # a browser left open would be found by the next test's client
    for p in programs.started:
        if p.proc.poll() is None:
            exit_client(c.driver)
            try:
                p.proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                p.stop()


# --- tests ------------------------------------------------------------------------------

def test_second_interactive_start_is_refused_and_first_client_untouched(client):
    first = client.start()
    hwnd = client.wait_browser()

    second = client.start()
    box = ["--title", "VANT Client", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    client.driver("wait", *box)
    assert client.driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == \
        "The client is already running."
    client.driver("click", *box, "--id", "1")
    assert second.wait(timeout=TIMEOUT) == 0

    assert first.proc.poll() is None
    assert client.wait_browser() == hwnd
    assert client.received() == []
    client.exit_browser(first)


@pytest.mark.parametrize("type_arg, type_code, password, delivered", [
    ("3", "3", "pw-3", "pw-3"),
    ("13", "3", "pw-13", ""),    # no saved password: the argument is ignored
    ("0", "0", "", ""),
])
def test_shortcut_start_hands_record_41_to_running_browser(client, type_arg, type_code,
                                                           password, delivered):
    first = client.start()
    client.wait_browser()

    user = "bob \u00e9\u00df"  # beyond ASCII, yet readable in the log's code page
    pwd_arg = znl_encrypt_str(password) if password else ""
    assert client.run("Note pad", type_arg, shortcut_user_arg(user), pwd_arg) == 0

    # the record reaches the running browser (which starts the application with it)
    got = client.received()
    assert got == [{"type": "41", "code": type_code, "app": "Note pad", "user": user,
                    "password": given(delivered)}]
    assert not password or password not in client.log()
    client.exit_browser(first)


@pytest.mark.parametrize("temp, over, mode, depth", [
    ({"DownloadGatewayServerPort": 36988}, {"a5": "0"}, "1", "16"),   # gateway port wins
    ({"DownloadCoreServerPort": 36988}, {"a5": "1"}, "0", "16"),
    ({"DownloadGatewayServerPort": 0, "DownloadCoreServerPort": 0}, {"a5": "1"}, "1", "16"),
    ({"DownloadGatewayServerPort": 0, "DownloadCoreServerPort": 0}, {"a5": "0", "a7": "0"},
     "0", "24"),
])
def test_web_start_hands_record_42_to_running_browser(client, temp, over, mode, depth):
    client.config(ZNClient={"Debug": 1}, Temp=temp, Security={"WebKey": WEB_KEY})
    first = client.start()
    client.wait_browser()

    password, system_password = "Pl\u00e4in-Secret-9", "Sys-Secret-7"
    args = web_args(a9=web_encrypt(password), a15=web_encrypt(system_password), **over)
    assert client.run(*args) == 0

    [got] = client.received()
    assert got["type"] == "42"
    assert got["mode"] == mode and got["depth"] == depth
    assert got["password"] == "given" and got["system_password"] == "given"
    expected = {"server": "10.1.2.3", "port": "36988", "mode2": "2", "user": "alice",
                "app": "app10", "n11": "11", "n12": "12", "t13": "t13", "t14": "t14",
                "flags": "101", "app_text": "text19", "n20": "20", "flags27": "010",
                "mac": "00-11-22-33-44-55"}
    assert {k: got[k] for k in expected} == expected
    line = next(l for l in client.log().splitlines() if "OnCopyData|type:42" in l)
    assert line.endswith("|texts|t21|t22|t23|t24|t25|t26")
    assert client.ini_value("SSOEnabled") == "1"

    log = client.log()
    assert "EClientStartMode_Web|numArgs:32|" in log
    for secret in (password, system_password, "Secret", args[9 - 1], args[15 - 1]):
        assert secret not in log
    assert '"***"' in log
    client.exit_browser(first)


def test_incomplete_web_start_shows_start_error(client):
    client.config(ZNClient={"Debug": 0})
    # seven arguments: the rest reads as empty and the record check fails
    proc = client.start(*web_args()[:6])
    box = ["--title", "Error", "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    text = client.driver("gettext", *box, "--id", "4101").stdout
    assert "could not be started" in text and "parameters are incomplete" in text
    client.driver("click", *box, "--id", "1")
    assert proc.wait(timeout=TIMEOUT) == 0


@pytest.mark.parametrize("marker", [True, False])
def test_tmp_files_are_cleaned_only_when_update_marker_exists(client, marker):
    sub = client.folder / "languages" / "sub"
    sub.mkdir(parents=True)
    tmps = [client.folder / "a.tmp", sub / "b.TMP"]
    if marker:
        tmps.append(client.folder / "client.exe.tmp")
    keep = [client.folder / "a.tmpx", sub / "c.txt"]
    for f in tmps + keep:
        f.write_bytes(b"x")
    tempdoc = client.folder / "tempdoc"
    (tempdoc / "inner").mkdir(parents=True)
    (tempdoc / "doc1.pdf").write_bytes(b"x")

    proc = client.start()
    client.wait_browser()  # preparation is over once the browser shows

    assert [f.exists() for f in tmps] == [not marker] * len(tmps)
    assert all(f.exists() for f in keep)
    assert not (tempdoc / "doc1.pdf").exists() and (tempdoc / "inner").is_dir()
    client.exit_browser(proc)


def test_browser_ended_without_final_exit_is_recreated_three_times(client):
    """Cancel in the logon progress window ends the browser without the final-exit flag;
    the loop makes a new one three times, then the client ends."""
    silent = socket.socket()  # a server that takes the connection and never answers
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    try:
        prepare_logon(client.folder, silent.getsockname()[1], auto=True, zn_client={"Debug": 1})
        proc = client.start()
        seen = []
        for closes in range(4):
            hwnd = client.wait_browser()
            deadline = time.monotonic() + TIMEOUT
            while hwnd in seen and time.monotonic() < deadline:  # the ended one may linger
                hwnd = client.wait_browser()
            assert hwnd not in seen
            seen.append(hwnd)
            assert client.ini_value("AutoLogon") == ("1" if closes == 0 else "0")
            if closes > 0:  # only the first run confirms its logon dialog by itself
                client.driver("click", "--title", LOGON_TITLE, "--id", CONNECT,
                              "--timeout", str(TIMEOUT * 1000))
            progress = ["--title", PROGRESS_LOGON_TITLE, "--timeout", str(TIMEOUT * 1000)]
            client.driver("wait", *progress)
            assert proc.proc.poll() is None
            client.driver("click", *progress, "--id", "2")
        assert proc.wait(timeout=TIMEOUT) == 0
    finally:
        silent.close()


@pytest.mark.parametrize("language, title, logon_title", [
    (7, "VANT Browser", LOGON_TITLE),
    (1, "VANT \u6d4f\u89c8\u5668", "VANT \u5ba2\u6237\u7aef\u767b\u5f55"),
])
def test_language_setting_chooses_the_texts(client, language, title, logon_title):
    client.config(ZNClient={"Debug": 0, "Language": language})
    proc = client.start()
    client.wait_browser(title)
    client.exit_browser(proc, logon_title)
