"""start_latency: how long an application start takes from the server's launch answer
(command 35) leaving the platform simulator for the browser to the terminal server's first
byte from the connector, against the same run's bare start of a program that connects to
the same server.

- new connector: the first application of a terminal server; client.exe starts
  connector.exe, which registers, takes its parameters and connects the (stand-in) Remote
  Desktop control to the benchmark's listener; measured to the listener's first byte;
- running connector: a second application of the same terminal server, handed to the running
  connector, which gives it to the session plug-in (the stand-in records the call; a real one
  sends it over the open session); measured to that record;
- baseline: start_probe.exe, already running, starts itself with CreateProcess as the browser
  starts a connector, and the child connects to the same listener and sends one byte;
  measured from the order to start to that byte.

Prints each round and the best ratios (targets: new 1.5 or less, running 0.2 or less), then
the client's and the connector's log lines of the last start of each kind with their time
after the launch answer: where the time goes. Run through bench/run (Wine session, build).

    start_latency.py [--rounds N]
"""
import argparse
import datetime
import pathlib
import shutil
import socket
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "tests" / "sim"))
from client_logon import BROWSER_TITLE, HIDDEN, REFRESH_CMD, browser_menu, exit_client, list_id, prepare_logon  # noqa: E402
from conftest import BUILD, DIST, WIN_BUILD, Driver, WineProgram, run_wine, winpath  # noqa: E402
from xrdp_server import X224Double  # noqa: E402
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
INNER = "127.0.0.2"
CONTROL_KEY = r"HKCU\Software\Classes\CLSID\{7584C670-2274-4EFB-B00B-D6AABA6D3850}"
WAIT = 60
APPS = {"Spreadsheet": (1, "C:\\Office\\calc.exe"), "Text Editor": (0, "C:\\Windows\\notepad.exe")}


class TimedServer(X224Double):
    """The terminal server: answers as X224Double does and notes when each connection's
    first byte came."""

    def __init__(self):
        self.first_bytes = []
        self.cond = threading.Condition()
        super().__init__()

    def _answer(self, conn):
        try:
            conn.settimeout(WAIT)
            if not conn.recv(1, socket.MSG_PEEK):
                return
        except OSError:
            return
        with self.cond:
            self.first_bytes.append(time.monotonic())
            self.cond.notify_all()
        super()._answer(conn)

    def nth(self, n):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.first_bytes) >= n, WAIT):
                raise RuntimeError("the terminal server got no connection")
            return self.first_bytes[n - 1]


def wait_until(predicate, what, step=0.002):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        got = predicate()
        if got:
            return got
        time.sleep(step)  # polling files the programs append to
    raise RuntimeError(f"timed out waiting for {what}")


def baseline(ts, rounds):
    control = socket.create_server(("127.0.0.1", 0))
    control.settimeout(WAIT)
    probe = WineProgram(WIN_BUILD / "bench" / "start_latency" / "start_probe.exe",
                        ["launch", control.getsockname()[1], ts.port])
    conn, _ = control.accept()
    conn.settimeout(WAIT)
    out = []
    try:
        for _ in range(rounds):
            n = len(ts.first_bytes)
            t0 = time.monotonic()
            conn.sendall(b"g")
            out.append(ts.nth(n + 1) - t0)
            conn.recv(1)  # the child ended
    finally:
        conn.close()
        control.close()
        probe.wait(timeout=WAIT)
    return out


def log_lines(path):
    """(local time, text) of each line of a client or connector log."""
    if not path.exists():
        return []
    out = []
    year = datetime.date.today().year
    for line in path.read_bytes().decode("cp1252", "replace").splitlines():
        try:
            stamp = line.split(":", 1)[1].split("]", 1)[0]   # MM_DD HH_MM_SS_mmm
            day, clock = stamp.split(" ")
            mo, d = (int(x) for x in day.split("_"))
            h, mi, s, ms = (int(x) for x in clock.split("_"))
            out.append((datetime.datetime(year, mo, d, h, mi, s, ms * 1000), line.split("]", 2)[-1].strip()))
        except (IndexError, ValueError):
            continue
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    rounds = ap.parse_args().rounds

    ts = TimedServer()
    work = pathlib.Path(tempfile.mkdtemp(prefix="zn-bench-", dir=BUILD))
    folder = work / "prog"
    shutil.copytree(DIST, folder)
    shutil.copy(WIN_BUILD / "outside" / "rdpcontrol" / "rdpcontrol.dll", folder / "rdpcontrol.dll")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/ve", "/d", winpath(folder / "rdpcontrol.dll"), "/f")
    run_wine("reg", "add", CONTROL_KEY + r"\InprocServer32", "/v", "ThreadingModel", "/d", "Apartment", "/f")
    (folder / "rdpcontrol.ini").write_text("[Script]\r\nAutoLogon=1\r\n", encoding="ascii")
    (folder / "clipper.ini").write_text("[Script]\r\nChannelValue=5\r\nShowOnStartupApp=1\r\n", encoding="ascii")
    driver = Driver(WIN_BUILD / "tests" / "guidriver" / "zndriver.exe")
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(), users={"alice": PASSWORD})
    script.start_app = None  # answered here, so that the answer's moment is known
    calls = folder / "clipper-calls.txt"
    client = None
    try:
        base = baseline(ts, rounds)
        with sim.PlatformServer(script) as server:
            prepare_logon(folder, server.port, user="alice", password=PASSWORD,
                          zn_client={"StartProgramMode": 1, "SeamlessLogon": 1})
            client = WineProgram(folder / "client.exe", cwd=folder)
            driver("wait", "--title", BROWSER_TITLE, "--timeout", str(WAIT * 1000))
            asked = 0

            def start(name):
                nonlocal asked
                row, full = APPS[name]
                driver("lvopen", "--title", BROWSER_TITLE, *HIDDEN, "--id", list_id(0), "--index", str(row))
                asked += 1
                pkt = server.wait_for(sim.CMD_START_APP, timeout=WAIT, count=asked)
                if pkt.fields["name"] != name:
                    raise RuntimeError(f"asked for {pkt.fields['name']}, not {name}")
                w = sim.Writer(script.encoding)
                sim.enc_start_app_rep(w, sim.StartAppReply(inner_server=INNER, ts_port=ts.port, full_name=full),
                                      script.platform_key)
                t0, wall = time.monotonic(), datetime.datetime.now()
                server.send(sim.CMD_START_APP_REP, w.value())
                return t0, wall

            def plugin_starts(full):
                text = calls.read_text(encoding="utf-8") if calls.exists() else ""
                return text.count(f"StartupApp|0|{full}|")

            new, running = [], []
            for r in range(rounds):
                if r:
                    # the refill clears the rows the driver selected
                    fills = client_log(folder).count("fill_page|done|kind:0|")
                    browser_menu(driver, REFRESH_CMD)
                    wait_until(lambda: client_log(folder).count("fill_page|done|kind:0|") > fills, "the refill", 0.05)
                n = len(ts.first_bytes)
                calc = plugin_starts(APPS["Spreadsheet"][1])
                t0, wall = start("Spreadsheet")
                new.append(ts.nth(n + 1) - t0)
                wait_until(lambda: plugin_starts(APPS["Spreadsheet"][1]) > calc, "the session's first application")
                trace = (wall, wall + datetime.timedelta(seconds=new[-1]))
                driver("closed", "--title", "Starting Application", "--timeout", str(WAIT * 1000))

                notes = plugin_starts(APPS["Text Editor"][1])
                t0, wall = start("Text Editor")
                wait_until(lambda: plugin_starts(APPS["Text Editor"][1]) > notes, "the second application")
                running.append(time.monotonic() - t0)
                trace_running = (wall, wall + datetime.timedelta(seconds=running[-1]))
                driver("closed", "--title", "Starting Application", "--timeout", str(WAIT * 1000))
                print(f"round {r + 1}: baseline {base[r]:.3f} s, new connector {new[-1]:.3f} s, "
                      f"running connector {running[-1]:.3f} s", flush=True)
                # the connector's OK path ends it; the next round starts a new one
                title = "VANTConnector_" + INNER
                driver("command", "--title", title, "--cmd", "1")
                driver("closed", "--title", title, "--timeout", str(WAIT * 1000))

            b = min(base)
            print(f"new connector / baseline {min(new) / b:.3f} (target 1.5 or less)")
            print(f"running connector / baseline {min(running) / b:.3f} (target 0.2 or less)")
            for what, (begin, end) in (("new", trace), ("running", trace_running)):
                print(f"where the time of the last {what} connector's start went (ms after the launch answer):")
                lines = [(t, "client   ", s) for t, s in log_lines(folder / "znclient.log")]
                lines += [(t, "connector", s) for t, s in log_lines(folder / "znconnector.log")]
                for t, who, text in sorted(lines, key=lambda x: x[0]):
                    if begin - datetime.timedelta(milliseconds=50) <= t <= end + datetime.timedelta(milliseconds=50):
                        print(f"  {(t - begin).total_seconds() * 1000:7.0f} {who} {text[:110]}")
            exit_client(driver)
            client.wait(timeout=WAIT)
    finally:
        if client:
            client.stop()
        driver.stop()
        ts.stop()
        run_wine("reg", "delete", CONTROL_KEY, "/f", check=False)
        shutil.rmtree(work, ignore_errors=True)
    return 0


def client_log(folder):
    p = folder / "znclient.log"
    return p.read_bytes().decode("cp1252", "replace") if p.exists() else ""


if __name__ == "__main__":
    sys.exit(main())
