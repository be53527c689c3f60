"""The GUI driver working from outside Wine on a real dialog built from a .rc template:
texts, buttons, message boxes, menus, list-view rows across processes, and a screenshot."""
import struct
import time

from conftest import TIMEOUT, WIN_BUILD, run_wine, winpath

TITLE = "ZN GUI Demo"
EDIT, ECHO, LIST = "1001", "1002", "1003"
WINDOW = ["--title", TITLE, "--timeout", str(TIMEOUT * 1000)]


def rows(driver):
    out = driver("listview", *WINDOW, "--id", LIST).stdout
    return [line.split("\t") for line in out.splitlines()]


def wait_for_rows(driver, count):
    """Bounded poll: the window can exist before its controls are filled."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        got = rows(driver)
        if len(got) >= count:
            return got
    raise AssertionError(f"list-view never reached {count} rows")


def test_driver_operates_demo_dialog(driver, programs, workdir):
    demo = programs.start(WIN_BUILD / "tests" / "guidemo" / "guidemo.exe")
    driver("wait", *WINDOW)
    driver("front", *WINDOW)   # the keys below go to it
    initial = wait_for_rows(driver, 3)
    assert len(initial) == 3
    assert any("\u4e2d\u6587" in cell for row in initial for cell in row), initial

    # text in, text out, CJK included
    driver("settext", *WINDOW, "--id", EDIT, "--text", "hello \u4e16\u754c")
    assert driver("gettext", *WINDOW, "--id", EDIT).stdout.rstrip("\n") == "hello \u4e16\u754c"

    # keys typed as a user would, to the focused edit, with Shift held for one of them
    driver("keys", "--keys", "end space shift+a b back c")
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:   # the keys arrive one after another
        typed = driver("gettext", *WINDOW, "--id", EDIT).stdout.rstrip("\n")
        if typed == "hello \u4e16\u754c Ac":
            break
    assert typed == "hello \u4e16\u754c Ac"
    assert driver("keys", "--keys", "ctrl+nokey", check=False).returncode != 0
    driver("settext", *WINDOW, "--id", EDIT, "--text", "hello \u4e16\u754c")

    # a button that opens a modal box; the driver reads and answers it
    driver("click", *WINDOW, "--id", ECHO)
    box = driver("msgbox", "--owner-title", TITLE, "--press", "OK",
                 "--timeout", str(TIMEOUT * 1000))
    assert box.stdout.strip() == "hello \u4e16\u754c"

    # a menu command by its path adds a row with the edit's text
    driver("menu", *WINDOW, "--path", "File>Add row")
    after = wait_for_rows(driver, 4)
    assert after[-1][0] == "hello \u4e16\u754c"

    shot = workdir / "screen.png"
    driver("screenshot", "--out", winpath(shot))
    data = shot.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (1280, 1024)

    driver("menu", *WINDOW, "--path", "File>Exit")
    assert demo.wait(TIMEOUT) == 0
    driver("closed", "--title", TITLE, "--timeout", "5000")


def test_driver_reports_missing_window_within_its_timeout(driver):
    start = time.monotonic()
    res = driver("wait", "--title", "No Such Window", "--timeout", "500", check=False)
    assert res.returncode == 1
    assert res.stderr.startswith("zndriver:")
    assert time.monotonic() - start < TIMEOUT


def test_served_calls_answer_as_the_verbs_own_process(driver):
    """The tests talk to one serving driver; its answers must be those of the command line:
    exit status, stdout and stderr, also for bad usage and an empty argument."""
    exe = WIN_BUILD / "tests" / "guidriver" / "zndriver.exe"
    cases = [
        ("wait", "--title", "No Such Window", "--timeout", "200"),   # failed: 1
        ("frobnicate",),                                             # unknown verb: 2
        ("settext", "--title", "No Such Window", "--timeout", "200", "--text", ""),  # empty last
        ("windows", "--bogus", "1"),                                 # option the verb lacks: 2
    ]
    for argv in cases:
        served = driver(*argv, check=False)
        alone = run_wine(exe, *argv, check=False)
        assert (served.returncode, served.stdout, served.stderr) == \
            (alone.returncode, alone.stdout, alone.stderr), argv
    assert [driver(*argv, check=False).returncode for argv in cases] == [1, 2, 1, 2]
