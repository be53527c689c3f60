"""The local input method end to end: a user logged on with an application open in its
connector types in the client's input window, and what he types reaches the session plug-in
of that connector (the stand-in records SendMsgToFocusWnd with its seven values in
clipper-calls.txt); switching the input method off and on reaches every connector as the
mode record (AvoidMisprintSet); saving the settings makes the connector hand the clipboard
command to the plug-in (SendCommand: the shared value plus 10 with the clipboard option, plus
20 without).

Wine has no input method that composes, and it switches no keyboard layout (Wine 8:
ActivateKeyboardLayout is not implemented): the text arrives here as the box's text set
through the GUI driver and as plain typed characters; the layout change and the shared flag
are tested in tests/unit/ime."""
import pytest

from client_logon import BROWSER_TITLE
from conftest import TIMEOUT
from test_start_modes import SESSION, Client, client, server, terminal_server  # noqa: F401
from test_connector_launch import connector_title

WM_USER = 0x400
WM_HOTKEY = 0x312
INPUT = ["--title", "VANT Local Input", "--hidden", "1"]
BAR = "VANT Language Bar"
SETUP = ["--title", "Local Input Method Settings", "--timeout", str(TIMEOUT * 1000)]
BOX, SETUP_KEY, SETUP_STATUS, SETUP_CLIPBOARD = "3102", "3123", "3124", "3126"
INNER = "127.0.0.2"


def focus_calls(calls):
    return [c for c in calls if c.startswith("SendMsgToFocusWnd|")]


class Session:
    def __init__(self, client):
        self.c = client
        self.seen = 0

    def new_calls(self, predicate):
        """The plug-in's calls after the last look, once predicate holds for them."""
        calls = self.c.wait_calls(lambda all_: predicate(all_[self.seen:]))[self.seen:]
        self.seen += len(calls)
        return calls

    def post(self, target, msg, wparam=0, lparam=0):
        self.c.driver("post", *target, "--msg", str(msg), "--wparam", str(wparam), "--lparam", str(lparam))

    def input_window_in_front(self):
        self.post(["--title", BROWSER_TITLE, "--hidden", "1"], WM_USER + 66, 1)
        # the window exists hidden from the start: wait until the request put it in front,
        # or the first keys go to the window that had the focus before
        self.c.driver("front", *INPUT, "--timeout", str(TIMEOUT * 1000))


def test_typing_in_the_input_window_reaches_the_plugin(client, server):  # noqa: F811
    client.start(server.port, **SESSION, LIMClipboard=0, to_dmyimechk=100)
    client.open(0, 1)
    client.started("C:\\Office\\calc.exe")
    client.progress_gone()
    s = Session(client)
    s.seen = len(client.calls())
    connector = ["--title", connector_title(INNER)]

    # the connector in front becomes the current one, and the language bar shows over it
    s.post(connector, WM_USER + 72)
    client.driver("wait", "--title", BAR, "--timeout", str(TIMEOUT * 1000))

    # the hot key switches the input method off and on: every connector hears the mode
    s.post(INPUT, WM_HOTKEY, 2008)
    s.post(INPUT, WM_HOTKEY, 2008)
    modes = [c for c in s.new_calls(lambda c: sum(x.startswith("AvoidMisprintSet") for x in c) >= 2)
             if c.startswith("AvoidMisprintSet")]
    assert modes == ["AvoidMisprintSet|0", "AvoidMisprintSet|4"]
    # off, the language bar goes
    s.post(INPUT, WM_HOTKEY, 2008)
    client.driver("closed", "--title", BAR, "--timeout", str(TIMEOUT * 1000))
    s.post(INPUT, WM_HOTKEY, 2008)
    s.new_calls(lambda c: sum(x.startswith("AvoidMisprintSet") for x in c) >= 2)

    # the user's keys in the input window, each as its relay
    s.input_window_in_front()
    # (the hook's relays are posted, and posted messages overtake typed keys still queued:
    # the keys the hook takes go in a batch of their own, as a user's would come later.
    # Each of these strokes waits for its relay, as a user's next key comes after the last:
    # a batch typed at once on a loaded machine can reach the box before Ctrl's state does)
    calls = []
    for stroke in ["ctrl+a", "ctrl+q", "ctrl+s", "enter", "shift"]:
        client.driver("keys", "--keys", stroke)
        calls += focus_calls(s.new_calls(lambda c: len(focus_calls(c)) >= 1))
    assert calls[:3] == ["SendMsgToFocusWnd|177|0|4294967295||0|0|0",   # Ctrl+A: select all
                         "SendMsgToFocusWnd|1111|81|0||0|0|0",           # Ctrl+Q
                         "SendMsgToFocusWnd|256|83|0||1|0|0"], calls     # Ctrl+S, Ctrl held
    enter = calls[3].split("|")   # with the key message's lParam: repeat count 1
    assert enter[:3] == ["SendMsgToFocusWnd", "256", "13"] and int(enter[3]) & 0xFFFF == 1, calls
    assert enter[4:] == ["", "0", "0", "0"], calls
    assert calls[4] == "SendMsgToFocusWnd|1091|0|0||0|0|0", calls       # Shift released
    client.driver("keys", "--keys", "alt+k esc")
    calls = focus_calls(s.new_calls(lambda c: len(focus_calls(c)) >= 4))
    assert calls == ["SendMsgToFocusWnd|1112|75|0||0|0|0",               # Alt+K pressed
                     "SendMsgToFocusWnd|1112|75|0||0|0|0",               # and released
                     "SendMsgToFocusWnd|1113|27|0||0|0|0",               # Esc pressed
                     "SendMsgToFocusWnd|1113|27|0||0|0|0"], calls        # and released

    # a result of the input method, and a plain typed character
    client.driver("settext", *INPUT, "--id", BOX, "--text", "\u4f60\u597d")
    client.driver("keys", "--keys", "h")
    calls = focus_calls(s.new_calls(lambda c: len(focus_calls(c)) >= 2))
    assert calls == ["SendMsgToFocusWnd|646|0|0|\u4f60\u597d|0|0|0", "SendMsgToFocusWnd|646|0|0|h|0|0|0"]
    assert client.driver("gettext", *INPUT, "--id", BOX).stdout.strip() == ""

    # Ctrl+Space in the remote application switches the local input method in the input window
    s.post(connector, WM_USER + 72)
    client.driver("wait", "--title", BAR, "--timeout", str(TIMEOUT * 1000))   # it is in front
    client.driver("keys", "--keys", "ctrl+space")
    calls = focus_calls(s.new_calls(lambda c: len(focus_calls(c)) >= 1))
    # (without an input method here the Ctrl+Space made for it types a space into the box,
    # which follows as the box's text)
    assert calls[0] == "SendMsgToFocusWnd|0|0|0||0|0|0", calls

    # the settings: an empty hot key stays open; saving tells the connector the clipboard option
    s.post(["--title", BROWSER_TITLE, "--hidden", "1"], WM_USER + 70)
    client.driver("settext", *SETUP, "--id", SETUP_KEY, "--text", "")
    client.driver("click", *SETUP, "--id", "1")
    assert client.driver("gettext", *SETUP, "--id", SETUP_STATUS).stdout.strip() == "Please enter a hot key."
    client.driver("settext", *SETUP, "--id", SETUP_KEY, "--text", "k")
    client.driver("click", *SETUP, "--id", SETUP_CLIPBOARD)
    client.driver("click", *SETUP, "--id", "1")
    client.driver("closed", *SETUP)
    assert [c for c in s.new_calls(lambda c: any(x.startswith("SendCommand") for x in c))
            if c.startswith("SendCommand")] == ["SendCommand|10"]
    assert client.ini_value("LIMClipboard") == "1" and client.ini_value("LIMHotKey") == "K"
    s.post(["--title", BROWSER_TITLE, "--hidden", "1"], WM_USER + 70)
    client.driver("click", *SETUP, "--id", SETUP_CLIPBOARD)
    client.driver("click", *SETUP, "--id", "1")
    client.driver("closed", *SETUP)
    assert [c for c in s.new_calls(lambda c: any(x.startswith("SendCommand") for x in c))
            if c.startswith("SendCommand")] == ["SendCommand|20"]
    # the new hot key switches it off from the remote application (in the input box Alt+K is
    # relayed to the session instead)
    s.post(connector, WM_USER + 72)
    client.driver("wait", "--title", BAR, "--timeout", str(TIMEOUT * 1000))
    client.driver("keys", "--keys", "ctrl+alt+k")
    assert "AvoidMisprintSet|0" in s.new_calls(lambda c: "AvoidMisprintSet|0" in c)
