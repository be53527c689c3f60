"""client.exe's server connection under Wine against the platform simulator: the logon
exchange direct and through the gateway, heartbeats with the session number, the errors shown
before logon, the bounded reconnection after logon and a packet that reconnects first.

Each test leaves the folder and the registry as a confirmed logon with automatic logon would
(client_logon.prepare_logon), so the first browser run logs on by itself; a re-created browser
shows the logon dialog, whose Connect the test clicks. "HeartbeatInterval" (ms) shortens the
send thread's wake-up period so reconnection attempts come quickly."""
import os
import pathlib
import sys
import time

import pytest

from client_logon import (BROWSER_TITLE, CLIENT_TITLE, HIDDEN, LOGON_TITLE, REFRESH_CMD, STATUS_ID,
                          ClientFolder, browser_menu, browser_rows, click_connect, client_in_copy,
                          prepare_logon)
from conftest import TIMEOUT

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

ERROR_TEXT_ID = "4101"
PASSWORD = "s3cret"


class NetClient(ClientFolder):
    def config(self, port, mode=0, heartbeat=20000, user="alice", **extra):
        prepare_logon(self.folder, port, user=user, password=PASSWORD, mode=mode,
                      zn_client={"HeartbeatInterval": heartbeat, **extra})

    def start(self, env=None):
        self.proc = self.programs.start(self.folder / "client.exe", cwd=self.folder, env=env)
        self.driver("wait", "--title", BROWSER_TITLE, *HIDDEN, "--timeout", str(TIMEOUT * 1000))
        return self.proc

    def text(self, control, title=BROWSER_TITLE):
        return self.driver("gettext", "--title", title, *HIDDEN, "--id", control,
                           check=False).stdout.replace("\r", "").strip()

    def wait_text(self, control, predicate, title=BROWSER_TITLE):
        """Reads the control until the predicate holds (bounded by TIMEOUT)."""
        deadline = time.monotonic() + TIMEOUT
        value = None
        while time.monotonic() < deadline:
            value = self.text(control, title)
            if predicate(value):
                return value
        raise AssertionError(f"control {control} of {title!r} stayed {value!r}")

    def error_view(self, title):
        """Waits for the error view with this title and returns its detail text."""
        box = ["--title", title, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
        self.driver("wait", *box)
        return self.driver("gettext", *box, "--id", ERROR_TEXT_ID).stdout.replace("\r", "").strip()

    def dismiss_until_exit(self, title):
        """Answers each error view with OK and confirms each re-created browser's logon
        dialog until the client ends; its exit code."""
        deadline = time.monotonic() + 3 * TIMEOUT
        while self.proc.proc.poll() is None and time.monotonic() < deadline:
            self.driver("click", "--title", title, "--class", "#32770", "--id", "1",
                        "--timeout", "5000", check=False, timeout=5)
            self.driver("click", "--title", LOGON_TITLE, "--id", "1",
                        "--timeout", "3000", check=False, timeout=5)
        return self.proc.proc.wait(timeout=TIMEOUT)

    def visible(self):
        return self.driver("wait", "--title", BROWSER_TITLE, "--timeout", "500",
                           check=False).returncode == 0


@pytest.fixture
def net_client(dist, workdir, programs, driver):
    yield from client_in_copy(NetClient, dist, workdir, programs, driver)


@pytest.fixture
def server():
    script = sim.Script(catalogue=sim.sample_catalogue(), icons=sim.sample_icons(),
                        users={"alice": PASSWORD}, session_number=0x0BADF00D)
    with sim.PlatformServer(script) as s:
        yield s


def wait_rows(client, page, predicate=bool):
    """The rows of a browser page once the predicate holds (bounded by TIMEOUT)."""
    deadline = time.monotonic() + TIMEOUT
    rows = None
    while time.monotonic() < deadline:
        rows = browser_rows(client.driver, page, timeout_ms=2000) if client.visible() else None
        if rows is not None and predicate(rows):
            return rows
    raise AssertionError(f"page {page} stayed {rows!r}")


def expect_catalogue(client):
    """The sample catalogue on the browser's pages, the browser on screen."""
    names = lambda page: [r[0] for r in wait_rows(client, page)]
    assert names(0) == ["Text Editor", "Spreadsheet", "Calculator"]
    assert names(1) == ["Empty group", "Office"]
    assert names(2) == ["Quarterly report"]
    assert names(3) == ["Shared documents"]
    assert names(4) == ["Intranet"]
    assert names(5) == ["Full desktop"]


def drop_connections(server):
    for conn in list(server.connections):
        sim._close(conn)


# --- tests ------------------------------------------------------------------------------

def test_direct_logon_shows_catalogue_and_heartbeats_carry_the_session(net_client, server):
    net_client.config(server.port, heartbeat=300)
    net_client.start()

    version = server.wait_for(sim.CMD_VERSION, timeout=TIMEOUT)
    assert version.fields == {"version": "6.1"} and version.session == 0
    logon = server.wait_for(sim.CMD_LOGON, timeout=TIMEOUT)
    assert logon.fields["user"] == "alice"
    assert logon.fields["password_plain"].split(b"\0", 1)[0] == PASSWORD.encode()
    assert len(logon.fields["mac"].split("-")) == 6
    expect_catalogue(net_client)

    server.wait_until(lambda: len(server.heartbeats) >= 2, timeout=TIMEOUT)
    first, second = server.heartbeats[:2]
    assert (first.session, first.fields["first"]) == (0x0BADF00D, 1)
    assert (second.session, second.fields["first"]) == (0x0BADF00D, 0)
    assert PASSWORD not in net_client.log()


def test_gateway_logon_sends_preamble_then_hello(net_client, server):
    with sim.GatewayFront(server) as gw:
        net_client.config(gw.port, mode=1)
        net_client.start()
        hello = server.wait_for(sim.CMD_GATEWAY_HELLO, timeout=TIMEOUT, via="gateway")
        assert hello.session == 0
        conn = next(c for c in server.connections if c.id == hello.conn)
        assert conn.preamble == sim.GATEWAY_PREAMBLE
        server.wait_for(sim.CMD_VERSION, timeout=TIMEOUT, via="gateway")
        server.wait_for(sim.CMD_LOGON, timeout=TIMEOUT, via="gateway")
        expect_catalogue(net_client)


def test_gateway_refusal_shows_the_error_view_on_each_re_created_browser(net_client, server):
    with sim.GatewayFront(server) as gw:
        server.script.gateway_answer = 0
        net_client.config(gw.port, mode=1)
        net_client.start()
        title = "Error sending data to the server."
        assert net_client.error_view(title) == "Gateway can not connect to the VANT server!"
        # each close re-creates the browser, which connects again, three times; then the end
        assert net_client.dismiss_until_exit(title) == 0
        assert len([c for c in server.connections if c.via == "gateway"]) == 4
        assert not server.packets


def test_server_closing_mid_packet_before_logon(net_client, server):
    server.script.cut(sim.CMD_VERSION, 7)  # the length field and part of the header, once
    net_client.config(server.port)
    net_client.start()
    assert net_client.error_view("Network error") == "WSAGetOverlappedResult error!"
    net_client.driver("click", "--title", "Network error", "--class", "#32770", "--id", "1")
    # the re-created browser shows the logon dialog (no automatic logon the second time)
    click_connect(net_client.driver)
    expect_catalogue(net_client)
    assert len(server.logons) == 1


def test_connect_refused_before_logon_names_the_error(net_client, server):
    port = server.port
    server.stop_listening()
    net_client.config(port)
    net_client.start()
    title = "Cannot connect to the server."
    text = net_client.error_view(title)
    assert "refused" in text.lower()
    assert net_client.dismiss_until_exit(title) == 0


def test_ten_failed_attempts_after_logon_then_no_more(net_client, server):
    net_client.config(server.port, heartbeat=300)
    net_client.start()
    expect_catalogue(net_client)
    server.stop_listening()
    drop_connections(server)
    status = net_client.wait_text(STATUS_ID, lambda t: "attempt 10 of 10" in t)
    assert status == "Connection lost. Reconnecting (attempt 10 of 10)..."

    # The send thread has ended: a listening server gets no 11th attempt.
    before = len(server.connections)
    server.start_listening()
    with pytest.raises(TimeoutError):
        server.wait_until(lambda: len(server.connections) > before, timeout=3)
    assert net_client.proc.proc.poll() is None  # nothing shown, the browser stays


NOTICES_CMD = "2382"


def not_connected_boxes(client):
    """The visible not-connected boxes (client title, stop icon, ERROR_2000 text)."""
    out = client.driver("windows").stdout
    return [line for line in out.splitlines()
            if line.split("\t")[2:4] == ["#32770", CLIENT_TITLE]]


def test_refresh_while_disconnected_shows_one_box_then_goes_on_the_new_connection(net_client, server):
    net_client.config(server.port)  # 20 s heartbeat: one reconnection attempt every 20 s
    net_client.start()
    expect_catalogue(net_client)
    first_conn = server.wait_for(sim.CMD_LOGON, timeout=TIMEOUT).conn
    server.stop_listening()
    drop_connections(server)
    net_client.wait_text(STATUS_ID, lambda t: "attempt" in t)

    # not connected: one box however often the user asks, and nothing is sent
    box = ["--title", CLIENT_TITLE, "--class", "#32770", "--timeout", str(TIMEOUT * 1000)]
    browser_menu(net_client.driver, REFRESH_CMD)
    assert net_client.driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == \
        "Not connected to the server. Please try again later."
    browser_menu(net_client.driver, REFRESH_CMD)
    browser_menu(net_client.driver, NOTICES_CMD)   # the notices ask the same way
    assert len(not_connected_boxes(net_client)) == 1
    net_client.driver("click", *box, "--id", "1")
    browser_menu(net_client.driver, NOTICES_CMD)
    assert net_client.driver("gettext", *box, "--id", "0xFFFF").stdout.strip() == \
        "Not connected to the server. Please try again later."
    net_client.driver("click", *box, "--id", "1")
    assert not any(p.command == sim.CMD_REFRESH_APPS for p in server.packets)
    assert len([p for p in server.packets if p.command == 129]) == 1   # only the one after logon

    # reconnected (without a second logon), a refresh goes out on the new connection
    server.start_listening()
    net_client.wait_text(STATUS_ID, lambda t: "attempt" not in t)
    browser_menu(net_client.driver, REFRESH_CMD)
    refresh = server.wait_for(sim.CMD_REFRESH_APPS, timeout=TIMEOUT)
    assert refresh.conn != first_conn
    assert refresh.session == 0x0BADF00D
    assert refresh.fields["user"] == "alice"
    # restored: the status line shows the display text again
    net_client.wait_text(STATUS_ID, lambda t: "attempt" not in t)
    assert server.wait_for(sim.CMD_LOGON, timeout=1, count=1).conn == first_conn
    assert len(server.logons) == 1  # a reconnection after logon logs on again never


def test_version_reply_with_several_texts_then_the_logon(net_client, server):
    server.script.version_reply = sim.VersionReply(update_text="", texts=["eth0", "", "wlan 2"])
    net_client.config(server.port)
    net_client.start()
    expect_catalogue(net_client)
    logon, = server.logon_records()
    assert (logon.web, logon.way, logon.user, logon.version) == (False, 0, "alice", "6.0")
    assert logon.password == PASSWORD.encode()
    assert not logon.second   # no second credential with logon way 0
    server.assert_clean()


def test_chinese_user_name_goes_out_in_code_page_936(net_client, server):
    user = "张三"
    server.script.encoding = "cp936"
    server.script.users = {user: PASSWORD}
    net_client.config(server.port, user=user)
    net_client.start(env=dict(os.environ, LC_ALL="zh_CN.UTF-8"))
    expect_catalogue(net_client)
    logon, = server.logon_records()
    assert logon.user == user and logon.packet.body[2:6] == (4).to_bytes(4, "little")
    server.assert_clean()


def test_gateway_refusing_without_closing_does_not_stall_reconnection(net_client, server):
    with sim.GatewayFront(server) as gw:
        net_client.config(gw.port, mode=1, heartbeat=1000)
        net_client.start()
        expect_catalogue(net_client)
        server.script.gateway_answer = 0
        server.script.gateway_keep_open = True
        drop_connections(server)
        # each refused connection is closed by the client, and the next attempt follows
        server.wait_until(lambda: len([c for c in server.connections if c.client_closed]) >= 2,
                          timeout=TIMEOUT)
        server.script.gateway_answer = 1
        net_client.wait_text(STATUS_ID, lambda t: t and "attempt" not in t)
        server.wait_until(lambda: any(p.via == "gateway" and p.command == sim.CMD_HEARTBEAT
                                      and p.conn == server.connections[-1].id
                                      for p in server.heartbeats), timeout=TIMEOUT)
        assert len(server.logons) == 1


def test_moved_session_is_carried_by_the_next_logon(net_client, server):
    server.script.logon = sim.LogonReply.session_moved(0x4242, "moved")
    net_client.config(server.port)
    net_client.start()
    net_client.driver("wait", "--title", "Error", "--class", "#32770",
                      "--timeout", str(TIMEOUT * 1000))
    server.script.logon = sim.LogonReply()
    net_client.driver("click", "--title", "Error", "--class", "#32770", "--id", "1")
    click_connect(net_client.driver)
    expect_catalogue(net_client)
    try:
        version = server.wait_for(sim.CMD_VERSION, timeout=TIMEOUT, count=2)
        assert version.session == 0x4242
    finally:
        errors = server.take_errors()   # reported here, not again when the server stops
    assert not errors
