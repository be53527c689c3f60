"""Harness for system tests: real Windows programs under Wine, driven from here.

scripts/test starts the Wine session (prefix in the build folder, Xvfb, persistent
wineserver) and exports ZN_BUILD_DIR; every program here runs in that session. Peer
simulators run natively and speak TCP on 127.0.0.1 with ports chosen by the system.
"""
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("ZN_BUILD_DIR", ROOT / "build"))
WIN_BUILD = BUILD / "win"
DIST = WIN_BUILD / "dist"

# Every wait in a test is bounded by this (seconds).
TIMEOUT = 30


def winpath(path):
    """Linux path as the Windows programs see it (Wine maps / to Z:)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def require_wine_session():
    if not os.environ.get("WINEPREFIX") or not os.environ.get("DISPLAY"):
        pytest.fail("no Wine session: run the system tests through scripts/test")


class WineProgram:
    """A Windows program started under Wine; ended at teardown if still running."""

    def __init__(self, exe, args=(), cwd=None, env=None):
        self.proc = subprocess.Popen(
            ["wine", str(exe), *map(str, args)],
            cwd=cwd, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout=TIMEOUT):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=TIMEOUT)


def run_wine(exe, *args, timeout=TIMEOUT, check=True, cwd=None):
    """Runs a console program under Wine and returns its completed process (UTF-8 text).

    Output goes through files, not pipes: a Wine process can hand its standard handles on
    to a helper process that outlives it, and reading a pipe to its end would then wait
    for that helper instead of for the program."""
    cmd = ["wine", str(exe), *map(str, args)]
    with tempfile.TemporaryFile() as out_f, tempfile.TemporaryFile() as err_f:
        proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out_f,
                                stderr=err_f)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        out_f.seek(0)
        err_f.seek(0)
        out = out_f.read().decode("utf-8", "replace").replace("\r\n", "\n")
        err = err_f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    if check and code != 0:
        raise AssertionError(f"{' '.join(cmd[1:])} exited {code}: {err}")
    return subprocess.CompletedProcess(cmd, code, out, err)


class Driver:
    """The GUI test driver (zndriver.exe) in the same Wine session as the program under test."""

    def __init__(self, exe):
        self.exe = exe

    def __call__(self, verb, *args, check=True, timeout=TIMEOUT):
        return run_wine(self.exe, verb, *args, check=check, timeout=timeout + 10)


@pytest.fixture(scope="session")
def wine_session():
    require_wine_session()
    return os.environ["WINEPREFIX"]


@pytest.fixture(scope="session")
def dist(wine_session):
    if not (DIST / "ZNPublic.dll").exists():
        pytest.fail(f"{DIST} is not built: run scripts/build win")
    return DIST


@pytest.fixture(scope="session")
def driver(wine_session):
    exe = WIN_BUILD / "tests" / "guidriver" / "zndriver.exe"
    if not exe.exists():
        pytest.fail(f"{exe} is not built")
    return Driver(exe)


@pytest.fixture
def programs():
    """Start programs with programs.start(...); all are stopped at teardown."""
    started = []

    class Starter:
        @staticmethod
        def start(exe, *args, **kw):
            p = WineProgram(exe, args, **kw)
            started.append(p)
            return p

    Starter.started = started  # for fixtures that end their programs more gently first
    yield Starter
    for p in started:
        p.stop()


@pytest.fixture
def workdir():
    d = tempfile.mkdtemp(prefix="zn-systest-", dir=BUILD)
    yield pathlib.Path(d)
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="session")
def mingw_cxx():
    cxx = shutil.which("i686-w64-mingw32-g++-posix")
    if not cxx:
        pytest.fail("the mingw cross compiler is missing: run scripts/install-deps")
    return cxx
