#!/usr/bin/python3
"""A long run of client.exe against the platform simulator through the fault link, and its
verdict: does the client keep the same handles, objects, memory and pool items over time?

The client logs on once and then, for the run's length, the simulator and the link keep it
busy at a fast pace: catalogue refreshes asked from the menu, icon files pushed, print jobs,
file transfers both ways, the notices window, application starts whose connector opens and
is closed again (tests/soak/activities.py), heartbeats every second, and every few cycles the
connection cut (alternately closed and reset), which the client must reconnect from without a
new logon. Each activity can be left out (--activities); each one's round ends before its
next, and the run counts the rounds each did. The client writes its figures to its log
("ResourceReport"); the run reads them and prints a table of one row per sample and a verdict:

- the slope of handles, GDI objects, USER objects and private bytes after the warm-up, fitted
  by least squares; a rise over the measured window beyond a small allowance is a leak;
- the pools balanced at the end: once the activity stops, the buckets and I/O contexts still
  out are no more than the fewest seen during the run (plus the receive path's few);
- no failure in the log that the run did not provoke (the cuts' own receive and send errors
  are expected);
- every activity switched on completed at least once (a run that did nothing proves nothing).

Run through scripts/soak (which starts the Wine session); tests/system/test_soak.py runs a
short one on purpose against a build that leaks, to show the verdict catches it."""
import argparse
import dataclasses
import os
import pathlib
import re
import shutil
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "system"))
sys.path.insert(0, str(ROOT / "tests" / "sim"))
sys.path.insert(0, str(ROOT / "tests" / "soak"))
import activities as features  # noqa: E402
import fault_link  # noqa: E402
import platform_sim as sim  # noqa: E402
from client_logon import BROWSER_TITLE, HIDDEN, REFRESH_CMD, exit_client, prepare_logon  # noqa: E402
from conftest import DIST, WIN_BUILD, Driver, WineProgram  # noqa: E402

PASSWORD = "s3cret"
LINE = re.compile(r"\[\d+:(\d\d)_(\d\d) (\d\d)_(\d\d)_(\d\d)_(\d\d\d)\]\[thread: \d+\]resources\|"
                  r"handles:(\S+?)\|gdi:(\S+?)\|user:(\S+?)\|private:(\S+?)\|buckets:(\d+)/(\d+)/(\d+)"
                  r"\|io:(\d+)/(\d+)/(\d+)\|sendq:(\d+)\|mailbox:(\d+)")
# a leak is a rise over the measured window beyond the allowance at a rate beyond the limit
# (per hour): a short run's noise stays below the first, a long run's below the second
ALLOWANCE = {"handles": 12, "gdi": 12, "user": 12, "private": 1024 * 1024}
PER_HOUR = {"handles": 60, "gdi": 60, "user": 60, "private": 2 * 1024 * 1024}
POOL_SLACK = 4   # items the last report may still see out (a packet on its way back)
# log lines the run provokes itself (cuts, resets, the reconnections) or Wine always gives
PROVOKED = ("on_recv_error", "on_send_error", "recv_packet|", "send_packet|",
            "connect_to_server|get mac fails", "connect_to_server|connect server fails",
            # Wine cannot load the simplified Chinese layout; the input window says so at start
            "CDlgIme::OnInitDialog|LoadKeyboardLayout fails|00000804")
FAILURE = re.compile(r"fail|error|exception", re.I)
SUCCESS_MARK = re.compile(r"\|error:0\b")   # a transfer's outcome line: no error


@dataclasses.dataclass
class Sample:
    t: float          # seconds since the first sample
    handles: int      # None when the system did not tell
    gdi: int
    user: int
    private: int
    buckets_out: int
    io_out: int
    bucket_takes: int
    sendq: int
    mailbox: int


@dataclasses.dataclass
class Verdict:
    ok: bool
    findings: list
    slopes: dict      # figure -> rise per hour
    counts: dict = dataclasses.field(default_factory=dict)   # activity -> (done, failed)


def read_samples(folder):
    lines = []
    for log in sorted(folder.glob("znclient*.log")):
        lines += log.read_bytes().decode("cp1252", "replace").splitlines()
    rows = []
    for line in lines:
        m = LINE.search(line)
        if not m:
            continue
        mo, d, hh, mi, ss, ms = (int(x) for x in m.groups()[:6])
        stamp = ((((mo * 31 + d) * 24 + hh) * 60 + mi) * 60 + ss) + ms / 1000
        g = m.groups()[6:]
        known = [None if v == "-" else int(v) for v in g[:4]]
        rows.append((stamp, Sample(0, *known, int(g[6]), int(g[9]), int(g[4]), int(g[10]),
                                   int(g[11]))))
    rows.sort(key=lambda r: r[0])
    if not rows:
        return []
    t0 = rows[0][0]
    for stamp, s in rows:
        s.t = stamp - t0
    return [s for _, s in rows]


def unprovoked_failures(folder):
    out = []
    for log in sorted(folder.glob("znclient*.log")):
        for line in log.read_bytes().decode("cp1252", "replace").splitlines():
            body = line.split("]", 2)[-1]
            if FAILURE.search(SUCCESS_MARK.sub("", body)) and not any(p in body for p in PROVOKED):
                out.append(body)
    return out


def slope(points):
    """Least-squares rise per second of (t, value) points."""
    n = len(points)
    if n < 3:
        return 0.0
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    den = sum((t - mt) ** 2 for t, _ in points)
    return sum((t - mt) * (v - mv) for t, v in points) / den if den else 0.0


def unix_heap_bytes(pid):
    """The malloc heap of the client's Unix process, where only Wine's own Unix-side code
    allocates (the program's heaps are elsewhere): a part of the private bytes that, when it
    grows, is Wine's. None when the process is not to be read (ended, not the client)."""
    try:
        if b"client.exe" not in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes():
            return None
        kib, in_heap = 0, False
        for line in pathlib.Path(f"/proc/{pid}/smaps").read_text().splitlines():
            if re.match(r"[0-9a-f]+-[0-9a-f]+ ", line):
                in_heap = line.endswith("[heap]")
            elif in_heap and line.startswith("Anonymous:"):
                kib += int(line.split()[1])
        return kib * 1024
    except (OSError, ValueError):
        return None


def judge(samples, warmup_s, failures):
    findings = []
    slopes = {}
    # the last report is the one after the network ended (a different state): pools only
    after = [s for s in samples[:-1] if s.t >= warmup_s]
    if len(after) < 3:
        return Verdict(False, [f"only {len(after)} samples after the warm-up"], slopes)
    window = after[-1].t - after[0].t
    for name in ("handles", "gdi", "user", "private"):
        points = [(s.t, getattr(s, name)) for s in after if getattr(s, name) is not None]
        if len(points) < 3:
            findings.append(f"{name}: not reported by the system (no verdict on it)")
            continue
        k = slope(points)
        slopes[name] = k * 3600
        rise = k * window
        if rise > ALLOWANCE[name] and k * 3600 > PER_HOUR[name]:
            findings.append(f"LEAK {name}: +{rise:.0f} over {window:.0f} s ({k * 3600:.0f} per hour)")
    # the client's last report comes after its network threads ended: nothing in flight
    last = samples[-1]
    for name in ("buckets_out", "io_out"):
        if getattr(last, name) > POOL_SLACK:
            findings.append(f"LEAK {name}: {getattr(last, name)} still out at the end")
    if last.sendq or last.mailbox:
        findings.append(f"queues not empty at the end: send {last.sendq}, mailbox {last.mailbox}")
    for line in failures[:10]:
        findings.append(f"unprovoked failure in the log: {line}")
    ok = not any(f.startswith(("LEAK", "queues", "unprovoked", "NEVER")) for f in findings)
    return Verdict(ok, findings, slopes)


def count_table(counts):
    """The rounds each activity did: completed and failed."""
    rows = [f"{'activity':<10} {'done':>6} {'failed':>6}"]
    for name, (done, failed) in counts.items():
        rows.append(f"{name:<10} {done:6} {failed:6}")
    return "\n".join(rows)


def table(samples):
    head = f"{'t (s)':>7} {'handles':>8} {'gdi':>5} {'user':>5} {'private KiB':>12} " \
           f"{'buckets out':>11} {'io out':>6} {'taken':>9} {'sendq':>5} {'mailbox':>7}"
    rows = [head]
    def cell(v, width, scale=1):
        return f"{'-' if v is None else v // scale:>{width}}"
    for s in samples:
        rows.append(f"{s.t:7.0f} {cell(s.handles, 8)} {cell(s.gdi, 5)} {cell(s.user, 5)} "
                    f"{cell(s.private, 12, 1024)} {s.buckets_out:11} "
                    f"{s.io_out:6} {s.bucket_takes:9} {s.sendq:5} {s.mailbox:7}")
    return "\n".join(rows)


ACTIVITIES = ("refresh", "icons", "cuts") + tuple(features.KINDS)


def run(seconds, sample_s, warmup_s, client_exe=None, log=print, workdir=None, activities=ACTIVITIES,
        rounds=None):
    """One soak; (samples, verdict). client_exe replaces the dist's client.exe (the leaking
    build of the self-check); rounds ({activity: n}) stops a feature activity after n
    completed rounds (a short run that only wants to see one of each)."""
    own_dir = workdir is None
    workdir = pathlib.Path(workdir or tempfile.mkdtemp(prefix="zn-soak-", dir=WIN_BUILD.parent))
    folder = workdir / "prog"
    shutil.copytree(DIST, folder)
    if client_exe:
        shutil.copy(client_exe, folder / "client.exe")
    unknown = [a for a in activities if a not in ACTIVITIES]
    if unknown:
        raise ValueError(f"unknown activities {unknown}; known: {', '.join(ACTIVITIES)}")
    driver = Driver(WIN_BUILD / "tests" / "guidriver" / "zndriver.exe")
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, replies_may_be_lost=True)
    feats = [features.KINDS[a]() for a in activities if a in features.KINDS]
    counts = {a: [0, 0] for a in activities if a not in features.KINDS}
    client = None
    try:
        settings = {"HeartbeatInterval": 1000, "ResourceReport": int(sample_s * 1000)}
        for f in feats:
            f.prepare(folder, script)
            settings.update(f.settings())
        with sim.PlatformServer(script) as server, fault_link.FaultLink(server.port) as link:
            prepare_logon(folder, link.port, password=PASSWORD, zn_client=settings)
            client = WineProgram(folder / "client.exe", cwd=folder)
            driver("wait", "--title", BROWSER_TITLE, "--timeout", "60000")
            server.wait_until(lambda: server.logons, timeout=60)
            for f in feats:
                f.start(server, driver, link)
            start = time.monotonic()
            cycle = 0
            icon = sim.make_ico()
            unix_heap = []   # (t, bytes) once a sample period
            while time.monotonic() - start < seconds:
                cycle += 1
                if not unix_heap or time.monotonic() - start - unix_heap[-1][0] >= sample_s:
                    if (b := unix_heap_bytes(client.proc.pid)) is not None:
                        unix_heap.append((time.monotonic() - start, b))
                if client.proc.poll() is not None:
                    raise RuntimeError(f"the client ended (exit {client.proc.returncode})")
                if "refresh" in activities:
                    done = driver("menu", "--title", BROWSER_TITLE, *HIDDEN, "--cmd", REFRESH_CMD,
                                  check=False).returncode == 0
                    counts["refresh"][0 if done else 1] += 1
                    # the "not connected" box, when the refresh came between two connections
                    driver("click", "--title", "VANT Client", "--class", "#32770", "--id", "1",
                           "--timeout", "200", check=False, timeout=5)
                if "icons" in activities:
                    w = sim.Writer()
                    sim.enc_icon_file(w, f"soak{cycle % 8}.ico", icon)
                    try:
                        server.send(sim.CMD_ICON_FILE, w.value())
                        counts["icons"][0] += 1
                    except (ConnectionError, OSError):
                        counts["icons"][1] += 1   # between two connections
                for f in feats:
                    if rounds and f.name in rounds and f.done >= rounds[f.name]:
                        continue
                    f.round(cycle)
                    if f.last_failure:
                        log(f"soak: {f.name} round {f.done + f.failed} failed: {f.last_failure}")
                        f.last_failure = None
                if "cuts" in activities and cycle % 10 == 0:
                    link.cut_all(reset=cycle % 20 == 0)
                    counts["cuts"][0] += 1
                time.sleep(1)   # the pace of the cycle (the client's work is event-driven)
            for f in feats:
                f.close()
            # quiet: the last reconnection settles and one more report comes
            quiet_end = time.monotonic() + sample_s + 5
            while time.monotonic() < quiet_end:
                time.sleep(0.5)
            exit_client(driver)
            ended = True
            try:
                client.proc.wait(timeout=60)
            except Exception:
                ended = False
                client.stop()
            errors = server.take_errors()
        samples = read_samples(folder)
        failures = unprovoked_failures(folder) + [f"the simulator saw: {e}" for e in errors]
        if not ended:
            failures.append("the client did not end at Exit within 60 s")
        verdict = judge(samples, warmup_s, failures)
        verdict.counts = {**{a: tuple(c) for a, c in counts.items()},
                          **{f.name: (f.done, f.failed) for f in feats}}
        for name, (done, failed) in verdict.counts.items():
            if not done:
                verdict.findings.append(f"NEVER {name}: switched on but never completed ({failed} failed)")
                verdict.ok = False
        if len(server.logons) != 1:
            verdict.findings.append(f"{len(server.logons)} logons (one expected)")
            verdict.ok = False
        verdict.findings.append(f"{len(link.connections)} connections, "
                                f"{sum(1 for c in link.connections if c.ended in ('cut', 'reset'))} cut")
        heap_points = [p for p in unix_heap if p[0] >= warmup_s]
        if len(heap_points) >= 3:
            # not judged: a part of the private bytes, told apart so a rise can be put down
            verdict.slopes["Wine's Unix-side heap (part of private)"] = slope(heap_points) * 3600
        return samples, verdict
    finally:
        for f in feats:
            try:
                f.close()
            except Exception as e:   # the run's own result matters more than a tidy end
                log(f"soak: closing {f.name}: {e}")
        if client is not None:
            client.stop()
        driver.stop()
        if own_dir:
            shutil.rmtree(workdir, ignore_errors=True)


AGENTD_LINE = re.compile(r"agentd: resources\|handles:(\S+?)\|gdi:(\S+?)\|user:(\S+?)\|private:(\S+?)"
                         r"\|connections:(\d+)")


def run_agentd(seconds, sample_s, warmup_s, jobs=4, log=print):
    """agentd.exe under many concurrent file transfers through agentcli.exe, every third one
    killed midway (its connection dropped); (samples, verdict) from agentd's own report.
    Samples carry agentd's live connections as `sendq` (no pools: buckets 0)."""
    import subprocess
    from conftest import winpath
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="zn-soak-agentd-", dir=WIN_BUILD.parent))
    out_path = workdir / "agentd.out"
    port_file = workdir / "agentd.port"
    stop_event = f"zn-soak-agentd-{os.getpid()}"
    src = workdir / "src"
    src.mkdir()
    (src / "big.bin").write_bytes(os.urandom(512 * 1024))
    (src / "small.txt").write_bytes(b"small")
    with open(out_path, "wb") as out:
        agentd = subprocess.Popen(["wine", str(DIST / "agentd.exe"), "--port", "0", "--port-file",
                                   winpath(port_file), "--stop-event", stop_event,
                                   "--report-ms", str(int(sample_s * 1000))],
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not port_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        port = port_file.read_text().strip()
        log(f"agentd soak: agentd on port {port}")
        running = []
        n = 0
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            for proc, kill_at in running:
                if kill_at and proc.poll() is None and time.monotonic() > kill_at:
                    proc.kill()   # its connection drops midway
            running = [r for r in running if r[0].poll() is None]
            while len(running) < jobs:
                n += 1
                dest = workdir / "remote" / str(n % 16)
                if n % 2:
                    args = ["upload", winpath(src), winpath(dest) + "\\", "1"]
                else:
                    args = ["copy", winpath(src), winpath(workdir / "here" / str(n % 16)) + "\\", "0", "1"]
                proc = subprocess.Popen(["wine", str(DIST / "agentcli.exe"), "127.0.0.1", port, *args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                running.append((proc, time.monotonic() + 1.5 if n % 3 == 0 else None))
            time.sleep(0.2)
        log(f"agentd soak: {n} transfers started; waiting for the last {len(running)}")
        for proc, _ in running:
            # bounded generously: the last transfers of a run were seen to need more than 20 s
            try:
                proc.wait(timeout=45)
            except subprocess.TimeoutExpired:
                log(f"agentd soak: a transfer did not end in 45 s ({proc.args[3:]})")
                proc.kill()
        time.sleep(2 * sample_s + 1)   # the connections of the killed ones end; two reports
    finally:
        subprocess.run(["wine", str(DIST / "agentcli.exe"), "set-event", stop_event],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        try:
            agentd.wait(timeout=60)
        except subprocess.TimeoutExpired:
            agentd.kill()
    samples = []
    for i, m in enumerate(AGENTD_LINE.finditer(out_path.read_bytes().decode("utf-8", "replace"))):
        known = [None if v == "-" else int(v) for v in m.groups()[:4]]
        samples.append(Sample(i * sample_s, *known, 0, 0, 0, int(m.group(5)), 0))
    arrived = sum(1 for p in workdir.rglob("big.bin") if p.parent != src and p.stat().st_size == 512 * 1024)
    shutil.rmtree(workdir, ignore_errors=True)
    verdict = judge(samples + samples[-1:], warmup_s, [])   # no report after a stop: the last counts twice
    if samples and samples[-1].sendq:
        verdict.findings.append(f"LEAK connections: {samples[-1].sendq} still alive at the end")
        verdict.ok = False
    # the transfers take turns over 16 folders (8 each way), so a whole copy stands in each at most
    verdict.findings.append(f"{n} transfers, {n // 3} of them killed midway; a whole copy stands in "
                            f"{arrived} of the 16 destination folders")
    return samples, verdict


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("minutes", nargs="?", type=float, default=30)
    ap.add_argument("--sample", type=float, default=60, help="seconds between samples")
    ap.add_argument("--warmup", type=float, default=None,
                    help="seconds left out of the slopes (default 10 minutes, a third of short runs)")
    ap.add_argument("--client", help="a client.exe to run instead of the dist's")
    ap.add_argument("--activities", "--only", dest="only", default=",".join(ACTIVITIES),
                    help="the client's activities, comma-separated (default: all of "
                         + ", ".join(ACTIVITIES) + "); to find which one a growth comes with")
    ap.add_argument("--without", default="",
                    help="activities left out of the default or given list, comma-separated")
    ap.add_argument("--agentd", action="store_true",
                    help="also soak agentd.exe: concurrent file transfers, some dropped midway")
    args = ap.parse_args(argv)
    seconds = args.minutes * 60
    warmup = args.warmup if args.warmup is not None else min(600, seconds / 3)
    ok = True
    if args.agentd:
        samples, verdict = run_agentd(seconds, args.sample, warmup)
        print("agentd (the sendq column: its live connections)")
        print(table(samples))
        for f in verdict.findings:
            print(f)
        print("agentd verdict:", "PASS" if verdict.ok else "FAIL")
        ok = verdict.ok
    left_out = set(a for a in args.without.split(",") if a)
    samples, verdict = run(seconds, args.sample, warmup, args.client,
                           activities=tuple(a for a in args.only.split(",") if a and a not in left_out))
    if os.environ.get("ZN_SOAK_SAMPLES"):   # the figures, for a closing note or a plot
        pathlib.Path(os.environ["ZN_SOAK_SAMPLES"]).write_text(
            "\n".join(",".join(str(v) for v in dataclasses.astuple(x)) for x in samples) + "\n")
    print(table(samples))
    print(count_table(verdict.counts))
    for name, k in verdict.slopes.items():
        print(f"slope after {warmup:.0f} s: {name} {k:+.1f} per hour")
    for f in verdict.findings:
        print(f)
    print("verdict:", "PASS" if verdict.ok else "FAIL")
    return 0 if verdict.ok and ok else 1


if __name__ == "__main__":
    sys.exit(main())
