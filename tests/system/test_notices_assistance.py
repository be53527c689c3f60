"""Notices, the assistance question and the assisted user's screen, under Wine against the
simulator, with one logon for the module: the notices after logon and from the menu (shown
newest first, "PrevNoticeTime" kept), the question another user's request brings up and the
answer the server reads, and the screen viewer whose pixels, read back from its window, must
be the picture the simulator sent in rectangles."""
import pathlib
import queue
import shutil
import struct
import sys
import tempfile
import time
import zlib

import pytest

from client_logon import BROWSER_TITLE, CLIENT_TITLE, ClientFolder, end_clients, prepare_logon
from conftest import BUILD, TIMEOUT, WineProgram, winpath

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import assist_sim as assist  # noqa: E402
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
NOTICE_CMD = "2382"
NOTICE_TITLE, NOTICE_TEXT = "Notices", "3091"
QUESTION_TEXT = "2981"
VIEWER_TITLE = "Remote Assistance"
T_MS = str(TIMEOUT * 1000)


class Session(ClientFolder):
    """One client logged on for the module, and the notice replies the server gives to 129."""

    def __init__(self, folder, driver):
        super().__init__(folder, None, driver)
        self.replies = queue.Queue()
        self.started = []

    def on_get_notices(self, conn, pkt):
        return [(assist.CMD_NOTICES, assist.enc_notices(self.replies.get(timeout=TIMEOUT)))]

    def notice_requests(self, server):
        return [p.fields["text"] for p in server.packets if p.command == assist.CMD_GET_NOTICES]

    def wait_log_count(self, text, count):
        deadline = time.monotonic() + TIMEOUT
        while self.log().count(text) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} logged fewer than {count} times; log:\n{self.log()[-3000:]}")
            time.sleep(0.1)  # polling a file the client appends to

    def text_of(self, *where):
        """A control's text as the driver prints it (one line end added)."""
        return self.driver("gettext", *where).stdout.removesuffix("\n")

    def windows(self):
        return self.driver("windows").stdout.splitlines()


@pytest.fixture(scope="module")
def logged_on(dist, driver):
    work = pathlib.Path(tempfile.mkdtemp(prefix="zn-systest-", dir=BUILD))
    folder = work / "prog"
    shutil.copytree(dist, folder)
    session = Session(folder, driver)
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D)
    script.on(assist.CMD_GET_NOTICES, session.on_get_notices)
    script.logon = sim.LogonReply(flags=(1, 1, 1, 0))   # the server would allow messaging
    session.replies.put([])  # the automatic request after logon finds nothing new
    with sim.PlatformServer(script) as server:
        prepare_logon(folder, server.port, user="alice", password=PASSWORD,
                      zn_client={"HeartbeatInterval": 300, "PrevNoticeTime": "2027-01-01 08:00"})
        program = WineProgram(folder / "client.exe", cwd=folder)
        session.proc = program

        class Programs:
            started = [program]
        session.programs = Programs
        driver("wait", "--title", BROWSER_TITLE, "--timeout", T_MS)
        session.wait_log("OnTaskRecvd|notices|count:0")
        yield session, server
        end_clients(Programs, driver, TIMEOUT)
    shutil.rmtree(work, ignore_errors=True)


def test_notices_after_logon_and_from_the_menu(logged_on):
    client, server = logged_on
    # after logon: the stored time was asked for, and the empty answer showed nothing
    assert client.notice_requests(server) == ["2027-01-01 08:00"]
    assert not [w for w in client.windows() if w.endswith("\t" + NOTICE_TITLE)]

    client.replies.put([("2027-01-03 10:00", "admin", "Maintenance on Friday."),
                        ("2027-01-04 09:30", "helpdesk", "New printers are in.")])
    client.driver("menu", "--title", BROWSER_TITLE, "--cmd", NOTICE_CMD)
    client.driver("wait", "--title", NOTICE_TITLE, "--timeout", T_MS)
    text = client.text_of("--title", NOTICE_TITLE, "--id", NOTICE_TEXT)
    assert text == ("helpdesk(2027-01-04 09:30)\r\nNew printers are in.\r\n\r\n"
                    "admin(2027-01-03 10:00)\r\nMaintenance on Friday.\r\n\r\n").replace("\r\n", "\n")
    assert client.ini_value("PrevNoticeTime") == "2027-01-04 09:30"
    assert client.notice_requests(server)[1] == ""   # the menu asks for every notice

    # the menu again with nothing new: the window says so, the stored time stays
    client.replies.put([])
    client.driver("menu", "--title", BROWSER_TITLE, "--cmd", NOTICE_CMD)
    client.wait_log_count("OnTaskRecvd|notices|count:0", 2)
    text = client.text_of("--title", NOTICE_TITLE, "--id", NOTICE_TEXT)
    assert text == "There are no new notices."
    assert client.ini_value("PrevNoticeTime") == "2027-01-04 09:30"
    assert client.text_of("--title", NOTICE_TITLE, "--id", "2") == "Close"
    client.driver("click", "--title", NOTICE_TITLE, "--id", "2")
    client.driver("closed", "--title", NOTICE_TITLE, "--timeout", T_MS)


def test_messaging_stays_off(logged_on):
    client, server = logged_on
    # the messaging tab refuses although the logon reply's flag allows messaging
    client.driver("clickat", "--title", BROWSER_TITLE, "--id", "4403", "--x", "13", "--y", str(6 * 33 + 16))
    text = client.driver("msgbox", "--owner-title", BROWSER_TITLE, "--timeout", T_MS, "--press", "OK").stdout
    assert text.strip() == "Messaging is not enabled for this account."
    # chat messages are dropped unread
    server.send(113, struct.pack("<I", 1) + b"\x00" * 8, session=501)
    server.send(118, b"\x01", session=501)
    client.wait_log("command:118|messaging is not served by this client; dropped")
    assert "command:113|messaging is not served by this client; dropped" in client.log()


def question_box():
    return ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", T_MS]


def test_assistance_questions_and_answers(logged_on):
    client, server = logged_on
    answers = lambda: [p.fields for p in server.packets if p.command == assist.CMD_ASSIST_ANSWER]
    server.send(assist.CMD_ASSIST_REQUEST, assist.enc_assist_request("bob", 0), session=501)
    client.wait_log("assistance request|peer:501|kind:0")
    # a second request of the same peer while the first is open: shown, but the first stays
    # the one a withdrawal takes away
    server.send(assist.CMD_ASSIST_REQUEST, assist.enc_assist_request("bob again", 0), session=501)
    client.wait_log_count("assistance request|peer:501|kind:0", 2)
    # a withdrawal for a peer without a question changes nothing
    server.send(assist.CMD_ASSIST_REQUEST, assist.enc_assist_request("nobody", 1), session=999)
    client.wait_log("no question of peer 999")
    questions = [w for w in client.windows() if w.endswith("\t" + CLIENT_TITLE)]
    assert len(questions) == 2, questions

    server.send(assist.CMD_ASSIST_REQUEST, assist.enc_assist_request("bob", 1), session=501)
    client.wait_log("assistance request|peer:501|kind:1")
    deadline = time.monotonic() + TIMEOUT
    while len([w for w in client.windows() if w.endswith("\t" + CLIENT_TITLE)]) != 1:
        assert time.monotonic() < deadline, client.windows()
        time.sleep(0.1)
    assert client.text_of(*question_box(), "--id", QUESTION_TEXT) == \
        "bob again asks you for remote assistance. Do you accept?"
    assert client.text_of(*question_box(), "--id", "1") == "Accept"
    assert client.driver("state", *question_box(), "--id", "2982").stdout.split() == ["enabled", "hidden"]
    client.driver("click", *question_box(), "--id", "1")
    server.wait_until(lambda: len(answers()) == 1, timeout=TIMEOUT)
    assert answers() == [{"peer": 501, "answer": assist.ANSWER_ACCEPTED}]
    client.driver("closed", "--title", CLIENT_TITLE, "--class", "#32770", "--timeout", T_MS)

    server.send(assist.CMD_ASSIST_REQUEST, assist.enc_assist_request("carol", 0), session=502)
    client.driver("click", *question_box(), "--id", "2")   # Decline
    server.wait_until(lambda: len(answers()) == 2, timeout=TIMEOUT)
    assert answers()[1] == {"peer": 502, "answer": assist.ANSWER_REFUSED}
    assert all(p.session == 0x0BADF00D for p in server.packets if p.command == assist.CMD_ASSIST_ANSWER)
    client.driver("closed", "--title", CLIENT_TITLE, "--class", "#32770", "--timeout", T_MS)
    server.assert_clean()


def read_png(path):
    """Width, height and rows of the driver's PNG (8-bit RGB, filter 0, one IDAT)."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    rows = []
    for y in range(height):
        line = raw[y * (1 + 3 * width):(y + 1) * (1 + 3 * width)]
        assert line[0] == 0
        rows.append(line[1:])
    return width, height, rows


def test_the_viewer_shows_the_picture_sent_in_rectangles(logged_on, tmp_path):
    client, server = logged_on
    pic = assist.Picture(160, 120)
    peer = 601
    # a hostile start (its pixel size far beyond its width and height) makes no window
    server.send(assist.CMD_SCREEN_START,
                assist.enc_screen_start(assist.info_header(160, 120, 24, size_image=0x7FFFFFF0)), session=602)
    client.wait_log("screen start refused|peer:602")
    server.send(assist.CMD_SCREEN_START, assist.enc_screen_start(pic.header()), session=peer)
    client.driver("wait", "--title", VIEWER_TITLE, "--timeout", T_MS)
    rects = pic.updates()
    assert rects[0][0] == 0   # one at the top edge
    for top, left, width, height in rects:
        server.send(assist.CMD_SCREEN_UPDATE,
                    assist.enc_screen_update(top, left, width, height, pic.rows(left, top, width, height)),
                    session=peer)
    # refused: one row more than its pixels, one outside the image, one of an unknown peer;
    # each would paint over the picture if taken
    server.send(assist.CMD_SCREEN_UPDATE, assist.enc_screen_update(0, 0, 10, 11, b"\x7f" * 300), session=peer)
    server.send(assist.CMD_SCREEN_UPDATE, assist.enc_screen_update(110, 150, 20, 20, b"\x7f" * 1200), session=peer)
    server.send(assist.CMD_SCREEN_UPDATE, assist.enc_screen_update(0, 0, 10, 10, b"\x7f" * 300), session=603)
    client.wait_log("unknown peer 603")
    log = client.log()
    assert log.count(f"screen update|peer:{peer}|") == 6
    assert log.count("|applied") == len(rects)
    assert "|pixels not one zlib stream of the rectangle's size" in log
    assert "|rectangle outside the image" in log

    shot = tmp_path / "viewer.png"
    client.driver("capture", "--title", VIEWER_TITLE, "--out", winpath(shot))
    width, height, rows = read_png(shot)
    assert width >= pic.width and height >= pic.height, (width, height)
    wrong = []
    for y in range(pic.height):
        for x in range(pic.width):
            got = tuple(rows[y][3 * x:3 * x + 3])
            if got != pic.rgb(x, y):
                wrong.append((x, y, got, pic.rgb(x, y)))
    assert not wrong, f"{len(wrong)} pixels differ, first: {wrong[:5]}"
    server.assert_clean()
