"""The socket kit's proxy layer against real proxy servers on 127.0.0.1 (tests/system/proxies.py:
dante and microsocks for SOCKS 5, tinyproxy for HTTP CONNECT), each with and without
authentication. asyncsock-probe.exe connects through them to an echo target here, takes the
socket over and exchanges bytes; the target greets first, so its greeting may arrive with the
proxy's answer and must survive the hand-over."""
import socket
import threading

import pytest

from conftest import TIMEOUT, WIN_BUILD, run_wine
from proxies import PASSWORD, USER, free_port, start_proxies

PROBE = WIN_BUILD / "tests" / "unit" / "asyncsock" / "asyncsock-probe.exe"
BANNER = "banner from the target"

# Winsock codes the kit reports
OK, AUTH_REFUSED, REFUSED = 0, 10013, 10061


class EchoTarget:
    """Greets each connection with a line, then echoes what it gets."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.echoed = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

    def _echo(self, conn):
        with conn:
            conn.settimeout(TIMEOUT)
            try:
                conn.sendall((BANNER + "\n").encode())
                while True:
                    data = conn.recv(4096)
                    if not data:
                        return
                    self.echoed.append(data)
                    conn.sendall(data)
            except OSError:
                return

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=TIMEOUT)
        self.sock.close()


@pytest.fixture(scope="module")
def probe(wine_session):
    if not PROBE.exists():
        pytest.fail(f"{PROBE} is not built")
    return PROBE


@pytest.fixture(scope="module")
def target():
    t = EchoTarget()
    yield t
    t.stop()


@pytest.fixture(scope="module")
def closed_port():
    return free_port()


@pytest.fixture(scope="module")
def proxies(tmp_path_factory, target):
    started = start_proxies(tmp_path_factory.mktemp("proxies"), [target.port])
    try:
        yield {name: s.port for name, s in started.items()}
    finally:
        for s in started.values():
            s.stop()


def run_probe(probe, kind, proxy_port, host, port, *credentials):
    out = run_wine(probe, kind, proxy_port, host, port, *credentials, timeout=60).stdout
    return dict(line.split(" ", 1) if " " in line else (line, "") for line in out.split("\n") if line)


# name, probe kind, proxy (None: a closed port), target ("echo" or "closed"), credentials,
# expected connect code
CASES = [
    ("socks5_open", "socks5", "socks5", "echo", (), OK),
    ("socks5_user_password", "socks5", "socks5-auth", "echo", (USER, PASSWORD), OK),
    ("socks5_wrong_password", "socks5", "socks5-auth", "echo", (USER, "wrong"), AUTH_REFUSED),
    ("socks5_no_credentials_for_auth_proxy", "socks5", "socks5-auth", "echo", (), AUTH_REFUSED),
    ("socks5_credentials_offered_to_open_proxy", "socks5", "socks5", "echo", (USER, PASSWORD), OK),
    ("socks5_target_closed", "socks5", "socks5", "closed", (), REFUSED),
    ("socks5_connect_refused_by_rules", "socks5", "socks5-refuses", "echo", (), REFUSED),
    ("socks5_proxy_not_running", "socks5", None, "echo", (), REFUSED),
    ("http_open", "http", "http", "echo", (), OK),
    ("http_basic", "http", "http-auth", "echo", (USER, PASSWORD), OK),
    ("http_wrong_password", "http", "http-auth", "echo", (USER, "wrong"), AUTH_REFUSED),
    ("http_no_credentials_for_auth_proxy", "http", "http-auth", "echo", (), AUTH_REFUSED),
    # tinyproxy allows CONNECT to the listed ports only and answers 403 otherwise
    ("http_port_not_allowed", "http", "http", "closed", (), REFUSED),
    ("http_proxy_not_running", "http", None, "echo", (), REFUSED),
    ("direct", "direct", "socks5", "echo", (), OK),
]


@pytest.mark.parametrize("kind,proxy,target_kind,credentials,expected",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_connect_through_real_proxy(probe, proxies, target, closed_port, kind, proxy,
                                    target_kind, credentials, expected):
    proxy_port = proxies[proxy] if proxy else closed_port
    target_port = target.port if target_kind == "echo" else closed_port
    before = len(target.echoed)
    lines = run_probe(probe, kind, proxy_port, "127.0.0.1", target_port, *credentials)
    assert "connect" in lines, lines
    assert int(lines["connect"]) == expected, lines
    if expected != OK:
        assert lines["reason"].strip(), lines  # a reason for the log
        return
    assert lines["reason"] == "", lines
    # The greeting arrived whole, whether it came with the proxy's answer (handed over) or
    # after it (read from the socket), and the taken-over socket carries overlapped I/O.
    assert lines["banner"] == BANNER, lines
    assert lines["echo"] == "ok", lines
    assert len(target.echoed) > before
