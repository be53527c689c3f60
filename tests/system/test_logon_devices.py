"""The logon devices and the password change under Wine against the simulator, with the
stand-in libraries in the client's folder: the USB-key check before the logon request (each
of its failures sends nothing), the fingerprint logon (registration, then authentication, up
to the catalogue), the registration retry question, the fingerprint menu commands and the
deletion dialog, and the password change from the browser's menu and after logon result 11."""
import pathlib
import shutil
import sys
import time

import pytest

from client_logon import (BROWSER_TITLE, CLIENT_TITLE, HIDDEN, LOGON_TITLE, ClientFolder, browser_menu,
                          browser_rows, click_connect, client_in_copy, prepare_logon, reg_get)
from conftest import TIMEOUT, WIN_BUILD

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402
import logon_devices_sim as devsim  # noqa: E402

PASSWORD = "s3cret"
T_MS = str(TIMEOUT * 1000)
UKRLIB = WIN_BUILD / "outside" / "ukrlib"
FINGERPRINT = WIN_BUILD / "outside" / "fingerprint" / "FingerPrintDll.dll"
ERROR_TEXT_ID = "4101"
MODIFYPWD_CMD, REGFP_CMD, DELFP_CMD = "2380", "2383", "2384"
DELFINGER_TITLE, MODIFYPWD_TITLE = "Delete Fingerprints", "Change Password"
DELFINGER_BOXES = [str(3653 + i) for i in range(10)]   # L1..L5, R1..R5
OLD_BOX, NEW_BOX, NEW2_BOX = "2962", "2964", "2966"
SECOND_BOX = "3306"   # the logon dialog's second credential
IDOK, IDCANCEL, IDYES, IDNO = "1", "2", "6", "7"


class Client(ClientFolder):
    def start(self, port, way=0, **zn_client):
        prepare_logon(self.folder, port, user="alice", password=PASSWORD,
                      zn_client={"HeartbeatInterval": 300, "LogonWay": way, **zn_client})
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder)
        return self

    def put(self, source, name):
        target = self.folder / name
        if source is None:
            target.unlink(missing_ok=True)
        else:
            shutil.copyfile(source, target)

    def script(self, name, **values):
        lines = ["[Script]"] + [f"{k}={v}" for k, v in values.items()]
        (self.folder / name).write_text("\r\n".join(lines) + "\r\n", encoding="cp1252")

    def calls(self, name, loads=False):
        """The lines of a stand-in's call record (without its "Loaded" lines unless asked)."""
        p = self.folder / name
        lines = p.read_text(encoding="utf-8").splitlines() if p.exists() else []
        return lines if loads else [l for l in lines if l != "Loaded"]

    def box(self, press, timeout_ms=T_MS):
        """The text of the client's message box, closed with the button `press`."""
        box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", timeout_ms]
        text = self.driver("gettext", *box, "--id", "0xFFFF").stdout.strip()
        self.driver("click", *box, "--id", press, timeout=10)
        self.driver("closed", *box[:4], "--timeout", T_MS)
        return text

    def error_view(self):
        """The error view's text, closed."""
        box = ["--title", "Error", "--class", "#32770", "--timeout", T_MS]
        text = self.driver("gettext", *box, "--id", ERROR_TEXT_ID).stdout.replace("\r", "").strip()
        self.driver("click", *box, "--id", IDOK)
        return text

    def wait_browser(self):
        self.driver("wait", "--title", BROWSER_TITLE, "--timeout", T_MS)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if browser_rows(self.driver, 0):
                return
        raise AssertionError("the catalogue never showed")

    def box_states(self):
        out = {}
        for i, ctl in enumerate(DELFINGER_BOXES):
            state = self.driver("state", "--title", DELFINGER_TITLE, "--id", ctl, "--timeout", T_MS).stdout
            out[devsim.FINGER_CODES[i]] = "enabled" in state.split()
        return out


@pytest.fixture
def client(dist, workdir, programs, driver):
    yield from client_in_copy(Client, dist, workdir, programs, driver)


def serve(devices=None, **settings):
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D, **settings)
    if devices is not None:
        devices.install(script)
    return sim.PlatformServer(script)


def test_usb_key_failures_send_no_logon_and_a_confirmed_key_logs_on(client):
    # a client process makes at most four logon attempts, so two runs
    runs = [[  # the library put in place, its script, the text shown
        (None, {}, "The USB key library could not be loaded."),
        ("UKRLib-nodriver.dll", {}, "The USB key driver is not installed."),
        ("UKRLib.dll", {"Components": 0}, "The USB key components are not installed."),
        ("UKRLib-noverify.dll", {}, "The USB key could not be verified."),
    ], [
        ("UKRLib.dll", {"User": "bob", "Password": PASSWORD}, "The USB key could not be verified."),
        ("UKRLib.dll", {"Key": 0, "User": "alice", "Password": PASSWORD}, "The USB key could not be verified."),
    ]]
    with serve() as server:
        for run, steps in enumerate(runs):
            for i, (dll, script, text) in enumerate(steps):
                client.put(UKRLIB / dll if dll else None, "UKRLib.dll")
                client.script("UKRLib.ini", **script)
                if i == 0:
                    client.start(server.port, way=1)
                else:
                    click_connect(client.driver)
                assert client.error_view() == text, dll
                if run == 0 and i == len(steps) - 1:
                    assert client.proc.proc.wait(timeout=TIMEOUT) == 0
                else:
                    client.driver("wait", "--title", LOGON_TITLE, "--timeout", T_MS)
        assert server.wait_for(sim.CMD_VERSION, timeout=TIMEOUT)
        assert not [p for p in server.packets if p.command == sim.CMD_LOGON]
        # the library is loaded for each check: the right key in place now logs on
        client.put(UKRLIB / "UKRLib.dll", "UKRLib.dll")
        client.script("UKRLib.ini", User="alice", Password=PASSWORD)
        click_connect(client.driver)
        client.wait_browser()
        logon = server.logon_records()[-1]
        assert (logon.way, logon.user, logon.password) == (1, "alice", PASSWORD.encode())
        calls = client.calls("UKRLib-calls.txt")
        assert calls[-2:] == ["VerifyOel|1", f"VerifyUk|user=alice|password=<{len(PASSWORD)} bytes>|1"]
        assert "VerifyOel|0" in calls
        assert calls.count(f"VerifyUk|user=alice|password=<{len(PASSWORD)} bytes>|0") == 2
        assert not any(PASSWORD in c for c in calls)
        server.assert_clean()


@pytest.mark.parametrize("way", [0, 2])
def test_password_logons_load_no_device_library_and_offer_no_fingerprint_commands(client, way):
    for dll, name in ((FINGERPRINT, "FingerPrintDll.dll"), (UKRLIB / "UKRLib.dll", "UKRLib.dll")):
        client.put(dll, name)
    with serve() as server:
        client.start(server.port, way=way)
        if way == 2:  # the dynamic password is typed each time
            assert client.box(IDOK) == "Please enter the dynamic password."
            client.driver("settext", "--title", LOGON_TITLE, "--id", SECOND_BOX, "--text", "424242")
            click_connect(client.driver)
        client.wait_browser()
        assert server.logon_records()[-1].way == way
        client.wait_log(f"attach_menu|logon way:{way}|fingerprint commands:removed")
        for cmd in (REGFP_CMD, DELFP_CMD):  # sent all the same, they do nothing
            client.driver("command", "--title", BROWSER_TITLE, "--cmd", cmd)
        assert browser_menu(client.driver, MODIFYPWD_CMD, check=False).returncode == 0
        client.driver("click", "--title", MODIFYPWD_TITLE, "--id", IDCANCEL, "--timeout", T_MS)
        assert not client.calls("FingerPrintDll-calls.txt", loads=True)
        assert not client.calls("UKRLib-calls.txt", loads=True)


def test_fingerprint_logon_registers_then_authenticates_and_menu_commands_follow(client):
    devices = devsim.Devices(codes="", register_results=[[("L2", 1)], [("L1", 1), ("L3", 0)]],
                             delete_results=[0], delete_remaining="L1")
    client.put(FINGERPRINT, "FingerPrintDll.dll")
    client.script("FingerPrintDll.ini", **{"Register.1": "a1|7|c1", "Register.2": "a2|8|c2;a3|9|c3",
                                            "Auth": "print-data"})
    with serve(devices) as server:
        client.start(server.port, way=3)
        client.wait_browser()
        client.wait_log("attach_menu|logon way:3|fingerprint commands:shown")
        kinds = [c for c, _ in devices.records]
        assert kinds == [devsim.CMD_FINGER_REGISTER, devsim.CMD_FINGER_AUTH]
        reg, auth = (f for _, f in devices.records)
        assert reg["samples"] == [(b"a1", 7, b"c1")]
        assert auth["data"] == b"print-data"
        assert all(p.session == 0x0BADF00D for p in server.packets if p.command in devsim.COMMANDS)
        calls = client.calls("FingerPrintDll-calls.txt")
        assert calls[0] == "GetRegisterFPData|user=alice|registered=(null)|reserved=0|empty=1|samples=1|result=0"
        assert calls[1] == "GetAuthenFPData|bytes=10"
        # a menu registration: one finger registered, one refused -> the failure question
        browser_menu(client.driver, REGFP_CMD)
        assert client.box(IDCANCEL) == "No fingerprint has been registered. Try again?"
        assert client.calls("FingerPrintDll-calls.txt")[2].startswith("GetRegisterFPData|user=alice|registered=L2|")
        # the deletion dialog offers the registered fingers only; OK with nothing checked sends nothing
        browser_menu(client.driver, DELFP_CMD, check=False)
        states = client.box_states()
        assert [c for c, on in states.items() if on] == ["L1", "L2"]
        client.driver("click", "--title", DELFINGER_TITLE, "--id", IDOK)
        client.driver("closed", "--title", DELFINGER_TITLE, "--timeout", T_MS)
        assert len(devices.records) == 3
        # deleting L2: the server fails but tells what remains, which replaces the codes
        browser_menu(client.driver, DELFP_CMD, check=False)
        client.driver("click", "--title", DELFINGER_TITLE, "--id", DELFINGER_BOXES[1], "--timeout", T_MS)
        client.driver("click", "--title", DELFINGER_TITLE, "--id", IDOK)
        assert client.box(IDOK) == "The fingerprints could not be deleted."
        assert devices.records[-1][1]["data"] == b"L2"
        browser_menu(client.driver, DELFP_CMD, check=False)
        assert [c for c, on in client.box_states().items() if on] == ["L1"]
        client.driver("click", "--title", DELFINGER_TITLE, "--id", IDCANCEL)
        server.assert_clean()


def test_a_registration_that_registers_nothing_asks_again_and_cancel_ends_the_client(client):
    devices = devsim.Devices(codes="", register_results=[[("L1", 0)]])
    client.put(FINGERPRINT, "FingerPrintDll.dll")
    client.script("FingerPrintDll.ini", Register="a|1|c")
    with serve(devices) as server:
        client.start(server.port, way=3)
        assert client.box(IDOK) == "No fingerprint has been registered. Try again?"
        assert client.box(IDCANCEL) == "No fingerprint has been registered. Try again?"
        assert client.proc.proc.wait(timeout=TIMEOUT) == 0
        assert [c for c, _ in devices.records] == [devsim.CMD_FINGER_REGISTER] * 2
        assert not any(c == devsim.CMD_FINGER_AUTH for c, _ in devices.records)
        server.assert_clean()


def _change(client, old, new, again=None):
    title = ["--title", MODIFYPWD_TITLE, "--timeout", T_MS]
    for ctl, text in ((OLD_BOX, old), (NEW_BOX, new), (NEW2_BOX, new if again is None else again)):
        client.driver("settext", *title, "--id", ctl, "--text", text)
    client.driver("click", *title, "--id", IDOK)


def test_password_change_checks_its_boxes_and_the_next_change_needs_the_new_password(client):
    devices = devsim.Devices()
    with serve(devices) as server:
        client.start(server.port, way=0)
        client.wait_browser()
        browser_menu(client.driver, MODIFYPWD_CMD)
        _change(client, PASSWORD, "n3w", "n3W")
        assert client.box(IDOK) == "The new passwords do not match."
        _change(client, "S3CRET", "n3w")
        assert client.box(IDOK) == "The old password is incorrect."
        assert client.driver("gettext", "--title", MODIFYPWD_TITLE, "--id", OLD_BOX).stdout.strip() == ""
        assert not devices.records
        saved = reg_get("Pwd")
        _change(client, PASSWORD, "n3w")
        assert client.box(IDOK) == "The password has been changed."
        client.driver("closed", "--title", MODIFYPWD_TITLE, "--timeout", T_MS)
        assert devices.changed == [(PASSWORD, "n3w")]
        # the saved password follows (SavePwd is on), still protected for the Windows user
        after = reg_get("Pwd")
        assert after != saved and after.startswith("dpapi1:")
        # the logon's password is now the new one
        browser_menu(client.driver, MODIFYPWD_CMD)
        _change(client, PASSWORD, "again")
        assert client.box(IDOK) == "The old password is incorrect."
        _change(client, "n3w", "again")
        assert client.box(IDOK) == "The password has been changed."
        assert devices.changed[-1] == ("n3w", "again")
        assert all(p.session == 0x0BADF00D for p in server.packets if p.command == devsim.CMD_MODIFY_PWD)
        server.assert_clean()
        # without the connection the command shows its box, once however often it is chosen
        server.stop_listening()
        for conn in list(server.connections):
            sim._close(conn)
        client.wait_log("on_recv_error")
        client.driver("command", "--title", BROWSER_TITLE, "--cmd", MODIFYPWD_CMD)
        client.driver("wait", "--title", CLIENT_TITLE, "--class", "#32770", "--timeout", T_MS)
        client.driver("command", "--title", BROWSER_TITLE, "--cmd", MODIFYPWD_CMD)
        boxes = [l for l in client.driver("windows").stdout.splitlines() if l.endswith("\t" + CLIENT_TITLE)]
        assert len(boxes) == 1
        assert client.box(IDOK) == "Not connected to the server. Please try again later."
        assert len([c for c, _ in devices.records]) == 2


def test_logon_result_11_opens_the_password_change_and_returns_to_the_logon_dialog(client):
    devices = devsim.Devices(change_results=[devsim.CMD_MODIFY_PWD_FAIL])
    with serve(devices) as server:
        server.script.logon = sim.LogonReply.password_change(["expired"])
        client.start(server.port, way=0)
        assert client.box(IDYES) == "Your password must be changed before you can log on. Change it now?"
        _change(client, PASSWORD, "n3w")
        assert client.box(IDOK) == "The password could not be changed."
        client.driver("wait", "--title", LOGON_TITLE, "--timeout", T_MS)
        assert devices.changed == [] and [c for c, _ in devices.records] == [devsim.CMD_MODIFY_PWD]
        server.assert_clean()


@pytest.mark.parametrize("case", ["no library", "no finger taken", "refused"])
def test_fingerprint_logon_failures(client, case):
    devices = devsim.Devices(codes="L1", auth_results=[0])
    if case != "no library":
        client.put(FINGERPRINT, "FingerPrintDll.dll")
        client.script("FingerPrintDll.ini", Auth="" if case == "no finger taken" else "print-data")
    with serve(devices) as server:
        client.start(server.port, way=3)
        if case == "refused":
            assert client.error_view().endswith("Reason: Fingerprint authentication failed.")
            assert [c for c, _ in devices.records] == [devsim.CMD_FINGER_AUTH]
            client.driver("wait", "--title", LOGON_TITLE, "--timeout", T_MS)
        else:
            text = client.box(IDOK)
            assert text == ("The fingerprint library FingerPrintDll.dll could not be loaded." if case == "no library"
                            else "No fingerprint was captured. Please try again.")
            assert client.proc.proc.wait(timeout=TIMEOUT) == 0
            assert not devices.records
        if case == "no library":
            assert not [p for p in server.packets if p.command == sim.CMD_VERSION]  # no connection
        server.assert_clean()
