"""A large catalogue in the browser under Wine: every row is there at once and the window
answers while the icons are still loading (a double click on the last row starts that
application before the page is complete); a refresh loads only the icon file that a new
download replaced."""
import pathlib
import sys
import time

import pytest

from client_logon import BROWSER_TITLE, REFRESH_CMD, browser_menu, client_in_copy, prepare_logon
from conftest import TIMEOUT
from test_browser import Browser

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
ENTRIES = 2000


@pytest.fixture
def browser(dist, workdir, programs, driver):
    yield from client_in_copy(Browser, dist, workdir, programs, driver)


def fill_done(log, kind=0):
    """The page-fill summaries of a page, oldest first, as dicts of their counts."""
    out = []
    for line in log.splitlines():
        if f"CZNBrowser::fill_page|done|kind:{kind}|" in line:
            fields = line.split("CZNBrowser::fill_page|done|", 1)[1].split("|")
            out.append({k: int(v) for k, v in (f.split(":") for f in fields)})
    return out


def wait_for_fill(browser, before):
    """The first page-0 fill summary after the first `before` ones."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        fills = fill_done(browser.log())[before:]
        if fills:
            return fills[0]
        time.sleep(0.1)  # polling a file the client appends to
    raise AssertionError("no page fill after the refresh; log:\n" + browser.log()[-3000:])


def test_large_catalogue_answers_at_once_and_a_refresh_loads_only_the_replaced_icon(browser):
    catalogue = sim.Catalogue()
    for i in range(ENTRIES):
        catalogue.application(f"Application {i}", f"Published application number {i}", f"app{i}.ico")
    icons = sim.icons_for(catalogue)
    # the icon files are there from an earlier logon: nothing to fetch, the window shows at once
    (browser.folder / "AppIcon").mkdir(exist_ok=True)
    for name, data in icons.items():
        (browser.folder / "AppIcon" / name).write_bytes(data)
    script = sim.Script(catalogue=catalogue, icons=icons, users={"alice": PASSWORD}, start_app=None)
    with sim.PlatformServer(script) as server:
        prepare_logon(browser.folder, server.port, user="alice", password=PASSWORD)
        browser.proc = browser.programs.start(browser.folder / "client.exe", cwd=browser.folder)
        browser.driver("wait", "--title", BROWSER_TITLE, "--timeout", str(TIMEOUT * 1000))
        # the last row, double-clicked as soon as the window is there
        browser.open(0, ENTRIES - 1)
        browser.wait_log(f"start requested|name:Application {ENTRIES - 1}|type:0|user:1")
        started = browser.log().index(f"start requested|name:Application {ENTRIES - 1}")
        browser.wait_log(f"CZNBrowser::fill_page|done|kind:0|rows:{ENTRIES}|", timeout=TIMEOUT * 6)
        log = browser.log()
        assert started < log.index(f"CZNBrowser::fill_page|done|kind:0|rows:{ENTRIES}|"), \
            "the start came only after the page was complete"
        rows = browser.rows(0, lambda r: len(r) == ENTRIES)
        assert rows[-1] == [f"Application {ENTRIES - 1}", f"Published application number {ENTRIES - 1}"]
        # every file loaded once: from the catalogue's arrival, and on at the logon's
        # completion, which kept what was in by then
        fill = fill_done(log)[-1]
        assert fill["loaded"] + fill["kept"] == ENTRIES and fill["loaded"] > 0, fill
        browser.driver("click", "--title", "Starting Application", "--id", "2", "--timeout", str(TIMEOUT * 1000))

        # a refresh with one icon file replaced by a new download of a new picture
        (browser.folder / "AppIcon" / "app7.ico").unlink()
        server.script.icons["app7.ico"] = sim.make_ico((250, 20, 20))
        before = len(fill_done(browser.log()))
        browser_menu(browser.driver, REFRESH_CMD)
        server.wait_for(sim.CMD_GET_ICON, timeout=TIMEOUT)
        refill = wait_for_fill(browser, before)
        assert refill["rows"] == ENTRIES
        assert (refill["loaded"], refill["kept"], refill["copied"]) == (1, ENTRIES - 1, 0), refill
        assert (browser.folder / "AppIcon" / "app7.ico").read_bytes() == server.script.icons["app7.ico"]
