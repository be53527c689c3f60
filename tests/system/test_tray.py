"""The notification-area icon and its two menus, as a user reaches them after logon.

Wine's notification area is its own (a system-tray window or none, depending on the desktop),
so the tests play the shell: they post the icon's callback message (WM_APP+1000, icon 13) to
the tray's owner window, as the shell does for a click, wait for the pop-up menu that opens
and close it through the GUI driver, and choose an entry by its command, as the menu delivers
it. Wine reads no other process's menu, so what each menu holds is checked in
tests/unit/tray, in the client's own process; here each entry's action is checked where it
lands: the profile, the dialog it opens, or the record of the session plug-in's calls of the
connector it was sent to."""
import time

import pytest

from client_logon import BROWSER_TITLE, CLIENT_TITLE
from conftest import TIMEOUT
from test_start_modes import PASSWORD, SESSION, client, sim, terminal_server  # noqa: F401
from test_connector_launch import connector_title

WM_USER = 0x400
WM_TRAY = 0x8000 + 1000
WM_LBUTTONDOWN, WM_RBUTTONDOWN = 0x201, 0x204
TRAY = ["--title", "VANT Tray", "--hidden", "1"]
BROWSER = ["--title", BROWSER_TITLE, "--hidden", "1"]
INNER, INNER2 = "127.0.0.2", "127.0.0.3"
QUESTION = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]



@pytest.fixture
def server(terminal_server):  # noqa: F811
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D)
    script.start_app = {
        "Text Editor": sim.StartAppReply(inner_server=INNER2, ts_port=terminal_server.port,
                                         full_name="C:\\Windows\\notepad.exe"),
        "Spreadsheet": sim.StartAppReply(inner_server=INNER, ts_port=terminal_server.port,
                                         full_name="C:\\Office\\calc.exe"),
    }
    with sim.PlatformServer(script) as s:
        yield s


class Tray:
    def __init__(self, client):
        self.c = client
        self.last = {}

    def click(self, button):
        # a second click of the same button within 501 ms toggles the browser instead
        gap = time.monotonic() - self.last.get(button, 0)
        if gap < 0.6:
            time.sleep(0.6 - gap)
        self.c.driver("post", *TRAY, "--msg", str(WM_TRAY), "--wparam", "13", "--lparam", str(button))
        self.last[button] = time.monotonic()

    def menu(self, button=WM_RBUTTONDOWN):
        """Clicks the icon and waits for the menu it opens, then closes it."""
        self.click(button)
        self.c.driver("popup", "--timeout", str(TIMEOUT * 1000))

    def choose(self, command):
        self.c.driver("command", *TRAY, "--cmd", str(command))


def until_current(client, tray, command, call):
    """Chooses `command` until the connector in front is the current one and `call` reaches
    its plug-in (the connector tells the browser by a posted message)."""
    seen = len(client.calls())
    deadline = time.monotonic() + TIMEOUT
    while call not in client.calls()[seen:]:
        assert time.monotonic() < deadline, f"{call} never reached the plug-in"
        tray.choose(command)
        time.sleep(0.3)  # polling a file the plug-in appends to
    return seen


def test_main_and_language_menus_act_on_the_current_connector(client, server):  # noqa: F811
    client.script_plugin(ChannelValue=5, ShowOnStartupApp=1, LogoffDisconnects=3,
                         LanguagesOnLoad="0409:English:1;0804:Chinese:0")
    client.start(server.port, **SESSION, LocalIMEnabled=0, TimeOut_Cntr=5000)
    client.wait_log("CDlgTray::AddIcon|icon added|tip:Input language")
    tray = Tray(client)
    tray.menu()
    tray.menu(WM_LBUTTONDOWN)

    # no connector yet: its entries do nothing when chosen anyway
    tray.choose(95)
    client.wait_log("CDlgTray|print monitor|no current connector")

    # the profile entries
    tray.choose(93)
    assert client.ini_value("ForeConnect") == "0"
    tray.choose(93)
    assert client.ini_value("ForeConnect") == "1"
    tray.choose(60)
    assert client.ini_value("AutoLogon") == "0"

    # the settings dialogs; a stored time-out below the minimum is rewritten on opening
    for command, title in ((92, "Connection Settings"), (94, "Virtual Printing Settings"),
                           (91, "Local Input Method Settings")):
        box = ["--title", title, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        tray.choose(command)
        client.driver("wait", *box)
        if command == 92:
            assert client.ini_value("TimeOut_Cntr") == "120000"
        client.driver("click", *box, "--id", "2")
        client.driver("closed", *box)

    # show the browser hides it when it is on screen
    tray.choose(30)
    client.driver("closed", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
    tray.choose(30)
    client.driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))

    # with an application in front its connector is the current one
    client.open(0, 1)
    client.started("C:\\Office\\calc.exe")
    client.progress_gone()
    client.wait_log("CZNBrowser::OnCopyData|input languages")
    client.driver("post", "--title", connector_title(INNER), "--msg", str(WM_USER + 72))
    seen = until_current(client, tray, 95, "ShowVpMonitor")
    tray.choose(40)
    calls = client.wait_calls(lambda c: "AddPrinterDriver_Custom" in c[seen:])[seen:]
    assert [c for c in calls if c in ("ShowVpMonitor", "AddPrinterDriver_Custom")][-2:] == \
        ["ShowVpMonitor", "AddPrinterDriver_Custom"]

    # the session's languages: one chosen, the language bar, the input settings
    tray.menu(WM_LBUTTONDOWN)
    seen = len(client.calls())
    tray.choose(0x0804)
    tray.choose(25)
    tray.choose(26)
    calls = client.wait_calls(lambda c: "ShowInputDialog" in c[seen:])[seen:]
    assert [c for c in calls if c.split("|")[0] in ("SetInputLanguage", "ShowLangBar", "ShowInputDialog")] == \
        [f"SetInputLanguage|{0x0804}", "ShowLangBar", "ShowInputDialog"]

    # switched to the local input method, the left click opens the input window's menu
    tray.choose(33)
    assert client.ini_value("LocalIMEnabled") == "1"
    tray.menu(WM_LBUTTONDOWN)

    # Exit asks the close question
    tray.choose(90)
    box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    assert client.driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == "Do you want to exit the client?"
    client.driver("click", *box, "--id", "2")
    client.driver("closed", *box)


@pytest.mark.parametrize("command, call, text", [
    (70, "DisconnectSession", "Disconnect all running applications?"),
    (80, "LogoffSession", "Log off all running applications?"),
])
def test_disconnect_and_log_off_all_reach_every_connector(client, server, command, call, text):  # noqa: F811
    client.start(server.port, **SESSION)
    tray = Tray(client)
    client.open(0, 1)
    client.started("C:\\Office\\calc.exe")
    client.progress_gone()
    client.open(0, 0)
    client.started("C:\\Windows\\notepad.exe")
    client.progress_gone()
    # (the second connector's window may show a moment after its start was reported)
    client.wait_for(lambda: len(client.connector_windows()) == 2)
    client.driver("post", "--title", connector_title(INNER2), "--msg", str(WM_USER + 72))
    until_current(client, tray, 95, "ShowVpMonitor")

    # Cancel sends nothing; a second request while the question is up asks nothing more
    seen = len(client.calls())
    tray.choose(command)
    assert client.driver("gettext", *QUESTION, "--id", "0xFFFF").stdout.strip() == text
    tray.choose(command)
    assert sum(f"\t{CLIENT_TITLE}" in l for l in client.driver("windows").stdout.splitlines()) == 1
    client.driver("click", *QUESTION, "--id", "2")
    client.driver("closed", *QUESTION)

    # (the box is gone before its handler has returned: a command that comes in between is
    # the one the question already answers, so choose again until the question is up)
    deadline = time.monotonic() + TIMEOUT
    while True:
        tray.choose(command)
        if client.driver("wait", *QUESTION[:4], "--timeout", "2000", check=False).returncode == 0:
            break
        assert time.monotonic() < deadline, "the question never came again"
    client.driver("click", *QUESTION, "--id", "1")
    calls = client.wait_calls(lambda c: c[seen:].count(call) >= 2)[seen:]
    assert calls.count(call) == 2, calls
    client.wait_log("CZNBrowser|tray|connector table emptied")
    # the table is empty: nothing is current any more
    tray.choose(95)
    client.wait_log("CDlgTray|print monitor|no current connector")
