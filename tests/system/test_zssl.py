"""ZSSL.dll (TLS through the system's Schannel) and the client's security check of command
126, driven by zssl-check.exe under Wine against the simulator's TLS endpoint on the gateway
port. signedcert.crt and cert.key are made per run with openssl, as the demo does."""
import pathlib
import shutil
import socket
import subprocess
import sys
import threading
import time

import pytest

from conftest import WIN_BUILD, run_wine, winpath

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

CHECK_DIR = WIN_BUILD / "tests" / "zssl"
IDS_CONNECT_ERROR_2_27_REASON = 30318

# Connect's answers (include/ZSSL.h)
OK, E_FILE, E_KEY, E_CONNECT, E_HANDSHAKE, E_TIMEOUT, E_PEER, E_STATE = 1, -2, -3, -5, -6, -7, -8, -10


@pytest.fixture(scope="module")
def check_exe(wine_session):
    exe = CHECK_DIR / "zssl-check.exe"
    if not (exe.exists() and (CHECK_DIR / "ZSSL.dll").exists()):
        pytest.fail(f"{exe} and ZSSL.dll are not built")
    return exe


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    """The pair the server holds and the client is given."""
    return sim.make_tls_files(tmp_path_factory.mktemp("pair"))


@pytest.fixture
def gateway(pair):
    script = sim.Script(security_mode=1)
    with sim.PlatformServer(script) as server, sim.GatewayFront(server, tls=pair) as gw:
        yield server, gw


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def client_dir(base, pair, cert=True, key=True, key_from=None):
    base.mkdir(parents=True, exist_ok=True)
    if cert:
        shutil.copy(pair.cert, base / sim.TLS_CERT)
    if key:
        shutil.copy(key_from or pair.key, base / sim.TLS_KEY)
    return base


def connect(exe, port, folder, timeout=60):
    out = run_wine(exe, "connect", "127.0.0.1", port, winpath(folder), timeout=timeout).stdout
    lines = dict(line.split(" ", 1) for line in out.split("\n") if " " in line)
    return int(lines["result"]), lines


# -- ZSSL.dll alone

def test_handshake_with_the_pinned_server_presents_the_client_certificate(check_exe, gateway,
                                                                          pair, tmp_path):
    server, gw = gateway
    server.script.tls_require_client_cert = True
    rc, lines = connect(check_exe, gw.port, client_dir(tmp_path, pair))
    assert rc == OK
    assert int(lines["again"]) == E_STATE  # one connection per object
    rec = server.wait_until(lambda: server.tls_sessions, 10)[0]
    assert rec.ok and rec.client_cert, rec
    assert rec.server_name == "ZSSL"  # the identity text


def test_traditional_rsa_key_form_is_read_too(check_exe, gateway, pair, tmp_path):
    server, gw = gateway
    server.script.tls_require_client_cert = True
    traditional = tmp_path / "rsa.key"
    subprocess.run(["openssl", "rsa", "-in", str(pair.key), "-traditional", "-out",
                    str(traditional)], check=True, capture_output=True, timeout=60)
    assert b"BEGIN RSA PRIVATE KEY" in traditional.read_bytes()
    rc, _ = connect(check_exe, gw.port, client_dir(tmp_path / "c", pair, key_from=traditional))
    assert rc == OK


@pytest.mark.parametrize("mode, expected", [
    ("other_cert", E_PEER),      # a server with another certificate is refused
    ("close", E_HANDSHAKE),      # the server drops the connection unanswered
])
def test_wrong_or_closing_server_is_refused(check_exe, gateway, pair, tmp_path, mode, expected):
    server, gw = gateway
    server.script.tls_mode = mode
    rc, _ = connect(check_exe, gw.port, client_dir(tmp_path, pair))
    assert rc == expected


def test_files_and_port_problems_are_negative(check_exe, gateway, pair, tmp_path,
                                              tmp_path_factory):
    _, gw = gateway
    other = sim.make_tls_files(tmp_path_factory.mktemp("other"))
    garbage = tmp_path / "garbage.key"
    garbage.write_text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
    cases = [
        ("no certificate", dict(cert=False), gw.port, E_FILE),
        ("no key", dict(key=False), gw.port, E_FILE),
        ("key of another pair", dict(key_from=other.key), gw.port, E_KEY),
        ("key file not a key", dict(key_from=garbage), gw.port, E_KEY),
        ("nothing listens", {}, free_port(), E_CONNECT),
    ]
    for i, (name, files, port, expected) in enumerate(cases):
        rc, _ = connect(check_exe, port, client_dir(tmp_path / str(i), pair, **files))
        assert rc == expected, name


def test_a_silent_server_ends_in_the_time_out(check_exe, pair, tmp_path, monkeypatch):
    """The peer accepts and never answers the client hello."""
    monkeypatch.setenv("ZN_ZSSL_TIMEOUT_MS", "2000")
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        held = []
        t = threading.Thread(target=lambda: held.append(listener.accept()[0]), daemon=True)
        t.start()
        start = time.monotonic()
        rc, _ = connect(check_exe, listener.getsockname()[1], client_dir(tmp_path, pair),
                        timeout=30)
        took = time.monotonic() - start
        for s in held:
            s.close()
    assert rc == E_TIMEOUT
    assert 1.5 < took < 25, took


# -- the client's security check (program folder: zssl-check.exe, ZSSL.dll, the pair)

def program_folder(base, pair, check_exe, library=True):
    base.mkdir(parents=True, exist_ok=True)
    shutil.copy(check_exe, base)
    if library:
        shutil.copy(CHECK_DIR / "ZSSL.dll", base)
    client_dir(base, pair)
    return base / check_exe.name


def test_security_check_outcomes_reach_the_browser_window(check_exe, gateway, pair, tmp_path):
    server, gw = gateway
    failed = f"failed wparam={IDS_CONNECT_ERROR_2_27_REASON} lparam=0 wake=0"
    cases = [
        # result field, tls mode, ZSSL.dll present, answer, TLS sessions at the server
        (1, "ok", True, "passed wake=1", 1),
        (1, "other_cert", True, failed, 1),
        (1, "close", True, failed, 1),
        (0, "ok", True, "passed wake=1", 0),   # no check asked: version message at once
        (7, "ok", False, failed, 0),           # no library: a failed check, not a crash
    ]
    for i, (result, mode, library, answer, sessions) in enumerate(cases):
        server.script.tls_mode = mode
        before = len(server.tls_sessions)
        exe = program_folder(tmp_path / str(i), pair, check_exe, library)
        out = run_wine(exe, "check", result, "127.0.0.1", gw.port).stdout.strip()
        assert out == answer, (result, mode, library)
        if sessions:
            server.wait_until(lambda: len(server.tls_sessions) == before + sessions, 10)
        assert len(server.tls_sessions) == before + sessions, (result, mode, library)


def test_security_check_outlives_its_window_and_is_joined(check_exe, gateway, pair, tmp_path):
    server, gw = gateway
    exe = program_folder(tmp_path, pair, check_exe)
    out = run_wine(exe, "abandon", "127.0.0.1", gw.port).stdout.strip()
    assert out == "joined wake=1"
    assert server.wait_until(lambda: server.tls_sessions, 10)[0].ok
