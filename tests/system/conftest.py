"""Harness for system tests: real Windows programs under Wine, driven from here.

scripts/test starts the Wine session (prefix in the build folder, Xvfb, persistent
wineserver) and exports ZN_BUILD_DIR; every program here runs in that session. Peer
simulators run natively and speak TCP on 127.0.0.1 with ports chosen by the system.
"""
import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("ZN_BUILD_DIR", ROOT / "build"))
WIN_BUILD = BUILD / "win"
DIST = WIN_BUILD / "dist"

# Every wait in a test is bounded by this (seconds).
TIMEOUT = 30

# Set when this process is one of several pytest-xdist workers running test modules side by
# side (scripts/test does that); each then gets a Wine session of its own.
WORKER = os.environ.get("PYTEST_XDIST_WORKER")
_worker_session = {}


def start_private_session(dest, index):
    """A Wine session of its own in `dest`: a copy of the run's prefix, its own display and
    wineserver (scripts/lib/wine-env.sh wine_env_worker). Returns (prefix, display, Xvfb pid);
    stop_private_session ends it.

    Output goes to files: the display and wineserver outlive the script that starts them and
    would keep a pipe open."""
    dest = pathlib.Path(dest)
    dest.mkdir(parents=True, exist_ok=True)
    vars_file = dest / "session.env"
    script = ('source "$1"; wine_env_worker "$2" "$3" "$5" >"$3/session.log" 2>&1 || exit 1; '
              'printf "%s\\n" "$WINEPREFIX" "$DISPLAY" "$_wine_xvfb_pid" >"$4"')
    subprocess.run(["bash", "-c", script, "wine-worker", str(ROOT / "scripts" / "lib" / "wine-env.sh"),
                    str(WIN_BUILD), str(dest), str(vars_file), str(index)],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=600)
    prefix, display, xvfb = vars_file.read_text().split("\n")[:3]
    return prefix, display, xvfb


def stop_private_session(prefix, xvfb):
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False, timeout=60)
    if xvfb:
        try:
            os.kill(int(xvfb), 15)
        except (ValueError, ProcessLookupError):
            pass


def pytest_configure(config):
    """A worker's own Wine session, so that no module sees another's windows or registry."""
    if not WORKER or not os.environ.get("WINEPREFIX"):
        return
    index = "".join(c for c in WORKER if c.isdigit()) or "0"
    prefix, display, xvfb = start_private_session(WIN_BUILD / f"worker-{WORKER}", index)
    os.environ["WINEPREFIX"] = prefix
    os.environ["DISPLAY"] = display
    _worker_session.update(prefix=prefix, xvfb=xvfb)


def pytest_unconfigure(config):
    if not _worker_session:
        return
    stop_private_session(_worker_session["prefix"], _worker_session["xvfb"])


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
    """The GUI test driver (zndriver.exe) in the same Wine session as the program under test.

    One driver process serves every call of a run (`zndriver serve`): under an emulator a
    Wine process start costs more than most verbs. A call answers as the verb's own process
    would (exit status, stdout, stderr); a call that does not answer in time ends the driver,
    and the next call starts another."""

    def __init__(self, exe):
        self.exe = exe
        self.proc = None

    def __call__(self, verb, *args, check=True, timeout=TIMEOUT):
        argv = [verb, *map(str, args)]
        code, out, err = self._request(argv, timeout + 10)
        out = out.decode("utf-8", "replace").replace("\r\n", "\n")
        err = err.decode("utf-8", "replace").replace("\r\n", "\n")
        if check and code != 0:
            raise AssertionError(f"{self.exe} {' '.join(argv)} exited {code}: {err}")
        return subprocess.CompletedProcess(["wine", str(self.exe), *argv], code, out, err)

    def _request(self, argv, timeout):
        if self.proc is None or self.proc.poll() is not None:
            self.proc = subprocess.Popen(["wine", str(self.exe), "serve"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = " ".join("x" + a.encode("utf-8").hex() for a in argv) + "\n"
        deadline = time.monotonic() + timeout
        try:
            self.proc.stdin.write(line.encode("ascii"))
            self.proc.stdin.flush()
            head = self._read_until(b"\n", deadline)
            fields = head.split()
            if len(fields) != 4 or fields[0] != b"zndriver":
                raise AssertionError(f"zndriver answered {head!r} to {argv}")
            code, n_out, n_err = (int(f) for f in fields[1:])
            body = self._read_exactly(n_out + n_err, deadline)
        except (BrokenPipeError, EOFError):
            self.stop()
            return 1, b"", b"zndriver: the driver process ended\n"
        except subprocess.TimeoutExpired:
            self.stop(kill=True)  # it is stuck in the verb
            raise
        return code, body[:n_out], body[n_out:]

    def _wait_readable(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
            raise subprocess.TimeoutExpired(["zndriver", "serve"], 0)

    def _read_until(self, end, deadline):
        data = b""
        while not data.endswith(end):
            self._wait_readable(deadline)
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _read_exactly(self, n, deadline):
        data = b""
        while len(data) < n:
            self._wait_readable(deadline)
            chunk = os.read(self.proc.stdout.fileno(), n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def stop(self, kill=False):
        if self.proc is None:
            return
        try:
            self.proc.stdin.close()  # the driver ends at the end of its input
        except OSError:
            pass
        if not kill:
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                kill = True
        if kill:
            self.proc.kill()
            self.proc.wait(timeout=TIMEOUT)
        self.proc.stdout.close()
        self.proc = None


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
    d = Driver(exe)
    yield d
    d.stop()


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
