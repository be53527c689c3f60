"""client.exe against the platform simulator through a misbehaving network (tests/sim/fault_link):
connections cut at packet boundaries and inside packets, reset instead of closed, stalled
beyond the heartbeat, fed one byte at a time, refused for a while, and length fields made huge
or negative. Before logon the client shows the error view and offers the logon again; after
logon it reconnects with its waits and carries on under the same session, which the simulator
checks packet by packet (no second logon, the session number in every header).

The faults after logon run as a table in one client session: each case arms the link for the
next connection, cuts the current one, and makes the client fetch the catalogue on the new one.
"ResourceReport" has the client log its figures, which the soak reads too."""
import pathlib
import re
import sys
import time

import pytest

from client_logon import LOGON_TITLE, REFRESH_CMD, STATUS_ID, browser_menu, click_connect, \
    client_in_copy
from conftest import TIMEOUT
from test_client_net import NetClient, expect_catalogue

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import fault_link  # noqa: E402
import platform_sim as sim  # noqa: E402

PASSWORD = "s3cret"
HEARTBEAT_MS = 1000
# what each fault after logon may take, from the fault to the catalogue on a new connection
RECOVERY_BOUND = 20


@pytest.fixture
def server():
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x5EED0001,
                        replies_may_be_lost=True)
    with sim.PlatformServer(script) as s:
        yield s


@pytest.fixture
def link(server):
    with fault_link.FaultLink(server.port) as l:
        yield l


class LinkClient(NetClient):
    def status(self):
        return self.text(STATUS_ID)

    def wait_status(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.status()
            if predicate(value):
                return value
        raise AssertionError(f"status bar stayed {value!r}")


@pytest.fixture
def client(dist, workdir, programs, driver):
    yield from client_in_copy(LinkClient, dist, workdir, programs, driver)


def refresh_through(client, server, link, since_conns):
    """Asks for the catalogue until the server answered on a connection newer than
    `since_conns` and the link passed the answer whole; the seconds it took."""
    start = time.monotonic()
    deadline = start + RECOVERY_BOUND
    while time.monotonic() < deadline:
        before = len(server.packets)
        browser_menu(client.driver, REFRESH_CMD, check=False)
        # the "not connected" box of a refresh asked for between connections
        client.driver("click", "--title", "VANT Client", "--class", "#32770", "--id", "1",
                      "--timeout", "300", check=False, timeout=5)
        try:
            server.wait_until(lambda: any(p.command == sim.CMD_REFRESH_APPS
                                          for p in server.packets[before:]), timeout=3)
        except TimeoutError:
            continue
        newest = link.connections[-1]
        if newest.id > since_conns and newest.ended is None and \
                sim.CMD_REFRESH_APPS_REP in newest.down_commands:
            return time.monotonic() - start
    raise AssertionError(f"no whole catalogue on a new connection in {RECOVERY_BOUND} s; "
                         f"link: {link.connections[since_conns - 1:]}")


# every fault the link makes to the new connection after logon, each answered the same way:
# the connection is dropped (reconnected at the next wake-up) and the session goes on
AFTER_LOGON = [
    ("cut before the catalogue", dict(cut_after=0)),
    ("cut inside the length field", dict(cut_after=0, extra=3)),
    ("cut inside the header", dict(cut_after=0, extra=8)),
    ("cut inside the catalogue", dict(cut_after=0, extra=40)),
    ("reset inside the catalogue", dict(cut_after=0, extra=40, reset=True)),
    ("length field huge", dict(length={0: 0x7FFFFFF0})),
    ("length field negative", dict(length={0: -16})),
    ("length field below a header", dict(length={0: 1})),
]


def test_faults_after_logon_reconnect_and_keep_the_session(client, server, link):
    client.config(link.port, heartbeat=HEARTBEAT_MS, ResourceReport=500)
    client.start()
    expect_catalogue(client)
    logon_conn = server.logons[0].conn
    client.wait_log("resources|handles:")
    took = {}
    for name, plan in AFTER_LOGON:
        conns = len(link.connections)
        link.next(**plan)
        link.cut_all()
        # the armed connection comes, its catalogue is broken, the one after carries it whole
        link.wait_until(lambda: len(link.connections) > conns, timeout=RECOVERY_BOUND)
        armed = link.connections[conns]
        took[name] = refresh_through(client, server, link, armed.id)
        assert armed.fault_done, f"{name}: the fault never happened ({armed})"
        assert armed.ended is not None, f"{name}: the client kept the broken connection"
        assert client.proc.proc.poll() is None, f"{name}: the client ended"
    expect_catalogue(client)
    client.wait_status(lambda t: t and "attempt" not in t, TIMEOUT)
    # one logon for the whole run; every packet read and in order (the server checks)
    assert [p.conn for p in server.logons] == [logon_conn]
    server.assert_clean()
    assert all(t < RECOVERY_BOUND for t in took.values()), took
    report = [l for l in client.log().splitlines() if "resources|" in l][-1]
    assert re.search(r"buckets:\d+/\d+/\d+\|io:\d+/\d+/\d+\|sendq:\d+\|mailbox:\d+", report), report


def test_refused_connections_after_logon_count_the_attempts_then_restore(client, server, link):
    client.config(link.port, heartbeat=HEARTBEAT_MS)
    client.start()
    expect_catalogue(client)
    link.refuse(2, mode="close")
    link.refuse(2, mode="reset")
    link.cut_all(reset=True)
    client.wait_status(lambda t: "attempt" in t, TIMEOUT)
    link.wait_until(lambda: sum(1 for c in link.connections if c.refused) == 4, timeout=TIMEOUT)
    client.wait_status(lambda t: t and "attempt" not in t, TIMEOUT)
    conns = len(link.connections)
    refresh_through(client, server, link, conns - 1)
    assert len(server.logons) == 1
    server.assert_clean()


def test_stall_longer_than_the_heartbeat_does_not_hang_the_client(client, server, link):
    client.config(link.port, heartbeat=HEARTBEAT_MS)
    client.start()
    expect_catalogue(client)
    before = len(server.heartbeats)
    link.stall_all(3 * HEARTBEAT_MS / 1000)
    # the window answers while its connection is stalled
    start = time.monotonic()
    browser_menu(client.driver, REFRESH_CMD)
    assert time.monotonic() - start < 5
    # once the link moves again the heartbeats sent meanwhile and the refresh arrive
    server.wait_until(lambda: len(server.heartbeats) >= before + 2, timeout=TIMEOUT)
    server.wait_for(sim.CMD_REFRESH_APPS, timeout=TIMEOUT)
    assert len(server.logons) == 1
    server.assert_clean()


def test_logon_one_byte_at_a_time(client, server, link):
    link.next(trickle=True, trickle_gap=0.0005)
    client.config(link.port, heartbeat=HEARTBEAT_MS)
    client.start()
    expect_catalogue(client)
    assert link.connections[0].down_bytes > 1000
    server.assert_clean()


# cuts at the packet boundaries of the logon (down: 201, 29, the icon files and their 33s)
# and inside its packets; a browser is re-created three times at most, so three per process
LOGON_CUTS = [
    [("before the version reply", dict(cut_after=0)),
     ("inside the version reply", dict(cut_after=0, extra=9)),
     ("after the version reply", dict(cut_after=1))],
    [("inside the logon reply", dict(cut_after=1, extra=30)),
     ("after the logon reply", dict(cut_after=2)),
     ("between the icon files", dict(cut_after=3, extra=0, reset=True))],
]


@pytest.mark.parametrize("cuts", LOGON_CUTS, ids=["version", "logon"])
def test_cuts_during_logon_show_the_error_view_then_the_logon_works(client, server, link, cuts):
    link.next(**cuts[0][1])
    client.config(link.port, heartbeat=HEARTBEAT_MS)
    client.start()
    seen = []
    for name, _ in cuts:
        start = time.monotonic()
        titles = ["Network error", "Error receiving data from the server.",
                  "Error sending data to the server."]
        shown = None
        while shown is None and time.monotonic() - start < TIMEOUT:
            for title in titles:
                if client.driver("wait", "--title", title, "--class", "#32770", "--timeout", "500",
                                 check=False).returncode == 0:
                    shown = title
                    break
        assert shown, f"{name}: no error view; log:\n{client.log()[-2000:]}"
        seen.append((name, shown, round(time.monotonic() - start, 1)))
        client.driver("click", "--title", shown, "--class", "#32770", "--id", "1")
        # the ending browser may connect once more for its logoff; the next cut is for the
        # next logon, armed once the logon dialog is back
        client.driver("wait", "--title", LOGON_TITLE, "--timeout", str(TIMEOUT * 1000))
        if len(seen) < len(cuts):
            link.next(**cuts[len(seen)][1])
        click_connect(client.driver)
    expect_catalogue(client)
    assert sum(1 for c in link.connections if c.fault_done) == len(cuts), link.connections
    assert client.proc.proc.poll() is None
    server.assert_clean()
