"""client.exe logging on through real proxies (tests/system/proxies.py) to the platform
simulator: the connection code hands the connect to the browser's thread (WM_USER+81), which
opens it through the proxy of the stored setting and hands the socket back. The packets the
simulator records are those of a direct logon; the proxy's own log shows the tunnel. A proxy
that refuses, is not there or never answers ends as the connection error, within the wait.

The proxy setting is stored the way the client stores it: "STProxy" in Config.ini, the user
name and password under HKEY_CURRENT_USER\\Software\\vant (the password in the old ZNl form
here, which the client still reads), and the system proxy in the Internet settings."""
import time

import pytest

from conftest import TIMEOUT, run_wine
from proxies import PASSWORD as PROXY_PASSWORD
from proxies import USER as PROXY_USER
from proxies import StallingProxy, free_port, start_proxies
from test_client_net import expect_catalogue, net_client, server, sim  # noqa: F401 (fixtures)
from znforms import znl_encrypt_str

INTERNET = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
VANT = r"HKCU\Software\vant"
CONNECT_ERROR_TITLE = "Cannot connect to the server."


def reg(*args):
    run_wine("reg", *args, "/f")


@pytest.fixture
def proxy_registry(wine_session):
    """The proxy's user and the system proxy, removed again after the test."""
    yield
    for key, name in ((VANT, "ProxyUser"), (VANT, "ProxyPwd"), (INTERNET, "ProxyServer")):
        run_wine("reg", "delete", key, "/v", name, "/f", check=False)
    reg("add", INTERNET, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0")


@pytest.fixture(scope="module")
def proxies(tmp_path_factory):
    # no ports listed: tinyproxy lets CONNECT reach the simulator's port, whichever it is
    started = start_proxies(tmp_path_factory.mktemp("proxies"), [])
    yield started
    for s in started.values():
        s.stop()


def store_proxy(client, proxy_type, address="", port="", user="", password="", delay=None):
    lines = ["[STProxy]", f"Type={proxy_type}", f"Addr={address}", f"Port={port}"]
    if delay is not None:
        lines.append(f"Delay={delay}")
    with open(client.folder / "Config.ini", "a", encoding="cp1252", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    reg("add", VANT, "/v", "ProxyUser", "/t", "REG_SZ", "/d", user)
    reg("add", VANT, "/v", "ProxyPwd", "/t", "REG_SZ", "/d", znl_encrypt_str(password))


def system_proxy(text):
    reg("add", INTERNET, "/v", "ProxyServer", "/t", "REG_SZ", "/d", text)
    reg("add", INTERNET, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1")


def logon_record(server):
    """What the client said up to the catalogue, without heartbeats and with the two
    credentials deciphered (their enciphered forms differ on every logon)."""
    record = []
    for p in server.packets:
        if p.command == sim.CMD_HEARTBEAT:
            continue
        fields = dict(p.fields or {})
        if p.command == sim.CMD_LOGON:
            del fields["password"]  # password_plain stays
            fields["second"] = sim.decipher(server.script.platform_key, fields["second"])
        record.append((p.command, p.session, sorted(fields.items())))
    return record


def logon(client, server):
    client.start()
    expect_catalogue(client)
    server.wait_for(sim.CMD_LOGON, timeout=TIMEOUT)
    return logon_record(server)


@pytest.fixture(scope="module")
def direct_record():
    """Filled by the first test of this module, the direct logon."""
    return {}


# name, "STProxy" Type, proxy name (None: the system proxy text below), user, system text
KINDS = [
    ("socks5_dante", 1, "socks5", "", None),
    ("socks5_user_password", 1, "socks5-auth", PROXY_USER, None),
    ("http_tinyproxy", 2, "http", "", None),
    ("http_basic", 2, "http-auth", PROXY_USER, None),
    ("system_socks_entry", 3, "socks5", "", "socks=127.0.0.1:{port}"),
    ("system_http_entry_among_others", 3, "http", "", "ftp=127.0.0.1:1;http=127.0.0.1:{port};https=127.0.0.1:2"),
    ("system_bare_host_port", 3, "http", "", "127.0.0.1:{port}"),
]


def test_direct_logon_record(net_client, server, direct_record):  # noqa: F811
    """The baseline the proxied logons are compared with (runs first in this module)."""
    net_client.config(server.port)
    direct_record["record"] = logon(net_client, server)
    assert direct_record["record"][0][0] == sim.CMD_VERSION


@pytest.mark.parametrize("proxy_type,proxy,user,system_text", [k[1:] for k in KINDS],
                         ids=[k[0] for k in KINDS])
def test_logon_through_proxy_is_the_same_logon(net_client, server, proxies, proxy_registry,  # noqa: F811
                                               direct_record, proxy_type, proxy, user, system_text):
    if "record" not in direct_record:
        pytest.fail("the direct logon that these are compared with did not run or failed")
    used = proxies[proxy]
    before = used.log_path.read_bytes()
    net_client.config(server.port)
    if system_text is None:
        store_proxy(net_client, proxy_type, "127.0.0.1", str(used.port), user,
                    PROXY_PASSWORD if user else "")
    else:
        # a user stored for types 1 and 2 must not reach the system proxy
        store_proxy(net_client, proxy_type, user=PROXY_USER, password=PROXY_PASSWORD)
        system_proxy(system_text.format(port=used.port))
    assert logon(net_client, server) == direct_record["record"]
    # the proxy carried it: its log names the simulator's port after the test started
    deadline = time.monotonic() + TIMEOUT
    while str(server.port) not in used.log_path.read_bytes()[len(before):].decode("latin-1"):
        assert time.monotonic() < deadline, f"{proxy}'s log does not show the tunnel"
        time.sleep(0.1)
    assert PROXY_PASSWORD not in net_client.log()


# name, "STProxy" Type, proxy name (None: a closed port, "stall": a proxy that never
# answers), password, what the client log must show
FAILURES = [
    ("wrong_password", 1, "socks5-auth", "wrong", "proxied_connection::on_connect|10013"),
    ("proxy_refuses_the_connect", 1, "socks5-refuses", "", "proxied_connection::on_connect|10061"),
    ("http_proxy_not_listening", 2, None, "", "proxied_connection::on_connect|10061"),
    ("proxy_accepts_and_stalls", 1, "stall", "", "connect_to_server|connect stproxy server fails"),
]


@pytest.mark.parametrize("proxy_type,proxy,password,logged", [f[1:] for f in FAILURES],
                         ids=[f[0] for f in FAILURES])
def test_proxy_failure_is_the_connection_error(net_client, server, proxies, proxy_registry,  # noqa: F811
                                               proxy_type, proxy, password, logged):
    stall = StallingProxy() if proxy == "stall" else None
    try:
        port = stall.port if stall else proxies[proxy].port if proxy else free_port()
        user = PROXY_USER if password else ""
        net_client.config(server.port)
        store_proxy(net_client, proxy_type, "127.0.0.1", str(port), user, password, delay=2000)
        started = time.monotonic()
        net_client.start()
        net_client.error_view(CONNECT_ERROR_TITLE)
        # each close re-creates the browser, which tries again three times; then the end
        assert net_client.dismiss_until_exit(CONNECT_ERROR_TITLE) == 0
        assert time.monotonic() - started < 4 * (2 + TIMEOUT)
        assert logged in net_client.log()
        assert not server.packets
        if stall:
            assert stall.accepted >= 1
    finally:
        if stall:
            stall.stop()
