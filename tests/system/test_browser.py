"""The browser window under Wine against the platform simulator: the catalogue on the seven
pages, groups opened and left by the back row, the start page from "DefAppType", the close
question, opening an entry, and a desktop shortcut whose arguments a second client reads back
as the shortcut start it hands to the running browser."""
import glob
import os
import pathlib
import struct
import sys
import time

import pytest

from client_logon import (BROWSER_TITLE, CLIENT_TITLE, EXIT_CMD, HIDDEN, STATUS_ID, answer_close_question,
                          ClientFolder, browser_item_data, browser_menu, browser_rows, client_in_copy,
                          list_id, prepare_logon)
from conftest import TIMEOUT, run_wine, winpath

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
SHORTCUT_DESKTOP_CMD = "2377"
TAB_STRIP_ID = "4403"


class Browser(ClientFolder):
    def start(self, port, **zn_client):
        prepare_logon(self.folder, port, user="alice", password=PASSWORD, zn_client=zn_client)
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder)
        # on screen once the logon completed
        self.driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
        return self.rows(0, lambda r: r)

    def rows(self, page, predicate=lambda r: True):
        deadline = time.monotonic() + TIMEOUT
        rows = None
        while time.monotonic() < deadline:
            rows = browser_rows(self.driver, page)
            if predicate(rows):
                return rows
        raise AssertionError(f"page {page} stayed {rows!r}")

    def show_page(self, page):
        """Clicks the page's tab in the strip (96 DPI: 27 x 37 pictures overlapping by 4)."""
        self.driver("clickat", "--title", BROWSER_TITLE, "--id", TAB_STRIP_ID, "--x", "13",
                    "--y", str(page * 33 + 16))
        assert self.page_visible(page)

    def open(self, page, row):
        self.driver("lvopen", "--title", BROWSER_TITLE, *HIDDEN, "--id", list_id(page), "--index", str(row))

    def page_visible(self, page):
        return self.driver("state", "--title", BROWSER_TITLE, "--id", list_id(page)).stdout.split()[1] == "visible"


@pytest.fixture
def browser(dist, workdir, programs, driver):
    yield from client_in_copy(Browser, dist, workdir, programs, driver)


@pytest.fixture
def server():
    # application starts stay unanswered here: test_connector_launch follows them further
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D, start_app=None)
    with sim.PlatformServer(script) as s:
        yield s


def test_pages_show_the_catalogue_and_groups_open_and_close(browser, server):
    browser.start(server.port)
    expected = {
        0: [["Text Editor", "Edit plain text files"], ["Spreadsheet", "Tables and charts"],
            ["Calculator", "Desk calculator"]],
        1: [["Empty group", "A group without applications"], ["Office", "Office programs"]],
        2: [["Quarterly report", "Finance, third quarter"]],
        3: [["Shared documents", "Team folder on the file server"]],
        4: [["Intranet", "Company home page"]],
        5: [["Full desktop", "A whole remote desktop"]],
        6: [],
    }
    for page, rows in expected.items():
        assert browser.rows(page) == rows, f"page {page}"
        # what can be started or dragged carries 1; groups 0
        assert browser_item_data(browser.driver, page) == [0 if page == 1 else 1] * len(rows)
    status = browser.driver("gettext", "--title", BROWSER_TITLE, "--id", STATUS_ID).stdout.strip()
    assert status == "Demo user(Current user: alice)"

    back = ["...", "Back to the parent level"]
    browser.show_page(1)
    browser.open(1, 0)  # a group without applications: only the back row
    assert browser.rows(1, lambda r: r[0][0] == "...") == [back]
    assert browser_item_data(browser.driver, 1) == [0]
    browser.open(1, 0)  # the back row returns to the groups
    assert browser.rows(1, lambda r: r[0][0] != "...") == expected[1]
    browser.open(1, 1)
    assert browser.rows(1, lambda r: r[0][0] == "...") == [
        back, ["Word Processor", "Letters and reports"], ["Presentation", "Slides"]]
    assert browser_item_data(browser.driver, 1) == [0, 1, 1]

    # opening an entry asks for its start; an application inside a group goes as kind 1
    browser.open(1, 2)
    browser.wait_log("start requested|name:Presentation|type:1|user:1")
    # its progress window waits for the answer; cancelled, the next start may go
    progress = ["--title", "Starting Application", "--timeout", str(TIMEOUT * 1000)]
    browser.driver("click", *progress, "--id", "2")
    browser.driver("closed", *progress)
    browser.show_page(5)
    browser.open(5, 0)
    browser.wait_log("start requested|name:Full desktop|type:5|user:1")
    assert PASSWORD not in browser.log()


@pytest.mark.parametrize("stored, page", [(9, 0), (3, 3), (-1, 0)])
def test_start_page_from_def_app_type_and_stored_on_exit(browser, server, stored, page):
    browser.start(server.port, DefAppType=stored)
    assert [browser.page_visible(k) for k in range(7)] == [k == page for k in range(7)]
    browser_menu(browser.driver, EXIT_CMD)
    assert answer_close_question(browser.driver, press="1") == "Do you want to exit the client?"
    assert browser.proc.wait(timeout=TIMEOUT) == 0
    assert browser.ini_value("DefAppType") == str(page)
    server.wait_for(sim.CMD_LOGOFF, timeout=TIMEOUT)


def test_close_question_is_asked_once_and_cancel_keeps_the_browser(browser, server):
    browser.start(server.port)
    browser_menu(browser.driver, EXIT_CMD)
    box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    browser.driver("wait", *box)
    browser_menu(browser.driver, EXIT_CMD)  # a second close while the question is open
    boxes = [l for l in browser.driver("windows").stdout.splitlines()
             if l.split("\t")[2:4] == ["#32770", CLIENT_TITLE]]
    assert len(boxes) == 1
    browser.driver("click", *box, "--id", "2")  # Cancel
    browser.driver("closed", *box)
    assert browser.proc.proc.poll() is None
    assert not server.logoffs
    browser.driver("wait", "--title", BROWSER_TITLE)


# --- shortcuts ------------------------------------------------------------------------------

def read_lnk(path):
    """Arguments, icon location and icon index of a shell link file (its documented layout)."""
    data = pathlib.Path(path).read_bytes()
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C
    flags = struct.unpack_from("<I", data, 0x14)[0]
    icon_index = struct.unpack_from("<i", data, 0x38)[0]
    at = 0x4C
    if flags & 0x1:  # target id list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x2:  # link info
        at += struct.unpack_from("<I", data, at)[0]
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            n = struct.unpack_from("<H", data, at)[0]
            at += 2
            size = n * 2 if unicode else n
            raw = data[at:at + size]
            # Wine counts a terminating zero in these strings; the layout does not have one
            strings[name] = raw.decode("utf-16-le" if unicode else "cp1252").rstrip("\0")
            at += size
    return strings, icon_index


def split_arguments(line):
    """Quoted arguments as the system splits them (no quotes inside)."""
    args, cur, quoted, any_ = [], "", False, False
    for ch in line:
        if ch == '"':
            quoted, any_ = not quoted, True
        elif ch == " " and not quoted:
            if any_ or cur:
                args.append(cur)
            cur, any_ = "", False
        else:
            cur += ch
    if any_ or cur:
        args.append(cur)
    return args


@pytest.mark.parametrize("save_pwd, code, password", [(1, "5", "given"), (0, "15", "none")])
def test_desktop_shortcut_round_trip_through_a_shortcut_start(browser, server, save_pwd, code, password):
    browser.start(server.port, SavePwd=save_pwd)
    desktops = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "Desktop"))
    assert desktops
    links = [pathlib.Path(d) / "Full desktop.lnk" for d in desktops]
    for link in links:
        link.unlink(missing_ok=True)

    browser.show_page(5)
    browser.open(5, 0)  # selects the desktop (and asks for its start)
    browser.driver("command", "--title", BROWSER_TITLE, "--cmd", SHORTCUT_DESKTOP_CMD)
    made = [l for l in links if l.exists()]
    assert len(made) == 1
    strings, icon_index = read_lnk(made[0])
    made[0].unlink()
    assert strings["name"] == "Remote application: Full desktop"
    assert strings["icon"].lower().endswith("\\client.exe") and icon_index == 12
    args = split_arguments(strings["arguments"])
    assert len(args) == 4 and args[:2] == ["Full desktop", code]
    assert (args[3] == "") == (save_pwd == 0)
    assert PASSWORD not in strings["arguments"]
    # the desktop's start waits unanswered; cancelled, the handed-over start may go
    progress = ["--title", "Starting Application", "--timeout", str(TIMEOUT * 1000)]
    browser.driver("click", *progress, "--id", "2")
    browser.driver("closed", *progress)

    # a second client started as the shortcut would hands the start to this browser
    second = browser.programs.start(browser.folder / "client.exe", *args, cwd=browser.folder)
    assert second.wait(timeout=TIMEOUT) == 0
    browser.wait_log(f"OnCopyData|type:41|app:Full desktop|user:alice|code:5|password:{password}")
    # and it is requested as from the list
    start = server.wait_for(sim.CMD_START_APP, timeout=TIMEOUT, count=2)
    assert (start.fields["name"], start.fields["mode"], start.fields["flag"]) == ("Full desktop", 5, 1)
    assert PASSWORD not in browser.log()


SQUATTER = r"""
#include <windows.h>
#include <cstdio>
#include <cwchar>
// "hold": makes the name the browser publishes its window under, with the value 0, writes
// "ready" to the file named next and keeps it. "read": prints what the mapping holds.
int wmain(int argc, wchar_t** argv) {
  const wchar_t* name = L"Global\\ClntMainWnd{91D51700-E7D5-4dd8-8C3F-A7A5C9E15EF2}";
  if (argc == 2 && wcscmp(argv[1], L"read") == 0) {
    HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    const volatile DWORD* v = m ? static_cast<const volatile DWORD*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 4)) : nullptr;
    if (!v) return 1;
    printf("%lu\n", static_cast<unsigned long>(*v));
    return 0;
  }
  if (argc != 3) return 2;
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name);
  volatile DWORD* v = m ? static_cast<volatile DWORD*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 4)) : nullptr;
  if (!v) return 1;
  *v = 0;
  FILE* f = _wfopen(argv[2], L"w");
  if (!f) return 1;
  fputs("ready\n", f);
  fclose(f);
  Sleep(INFINITE);
}
"""


def test_a_window_mapping_made_by_someone_else_is_left_alone(browser, server, workdir, mingw_cxx):
    """The browser publishes its window for later starts of the client; when the name is
    already taken by another program, the browser logs it and writes nothing into it."""
    import subprocess
    source, exe, ready = workdir / "squatter.cpp", workdir / "squatter.exe", workdir / "ready.txt"
    source.write_text(SQUATTER, encoding="ascii")
    subprocess.run([mingw_cxx, "-municode", "-static", "-static-libgcc", "-static-libstdc++", str(source),
                    "-o", str(exe)], check=True, timeout=120)
    browser.programs.start(exe, "hold", winpath(ready))
    deadline = time.monotonic() + TIMEOUT
    while not ready.exists():
        assert time.monotonic() < deadline, "the mapping was not made"
        time.sleep(0.1)  # polling a file the helper writes
    browser.start(server.port)
    browser.wait_log("CZNBrowser::logon_completed")
    assert "CZNBrowser::OnInitDialog|g_mapping_cmw == NULL|CreateFileMapping fails" in browser.log()
    assert run_wine(exe, "read").stdout.strip() == "0"


def test_no_shortcut_for_an_entry_whose_name_would_leave_the_desktop(browser):
    """The shortcut's file is named after the server's entry: a name that climbs out of the
    desktop folder gets no shortcut at all."""
    catalogue = (sim.Catalogue()
                 .application("Text Editor", "Edit plain text files", "editor.ico")
                 .desktop("..\\escaped", "A name that climbs"))
    script = sim.Script(catalogue=catalogue, icons=sim.icons_for(catalogue), users={"alice": PASSWORD},
                        start_app=None)
    users = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "users"
    with sim.PlatformServer(script) as server:
        browser.start(server.port)
        browser.show_page(5)
        browser.open(5, 0)  # selects the entry (and asks for its start)
        browser.driver("command", "--title", BROWSER_TITLE, "--cmd", SHORTCUT_DESKTOP_CMD)
        browser.wait_log("CZNBrowser::make_shortcut|..\\escaped|no plain file name; no shortcut")
    assert not list(users.rglob("escaped.lnk"))
