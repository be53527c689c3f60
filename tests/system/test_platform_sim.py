"""Self-tests of the platform server simulator (tests/sim/platform_sim.py), natively: a small
client written here speaks the framing, and expected bytes are assembled here field by field,
so the simulator's encoders are checked against a second reading of the wire format."""
import pathlib
import queue
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "sim"))
import platform_sim as sim  # noqa: E402

TIMEOUT = 10
KEY = "0123456789abcdefghijklmnopqrstuv"


# -- expected bytes, written independently of the simulator's encoders

def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def text(s):
    b = s.encode("cp1252") if isinstance(s, str) else s
    return u32(len(b)) + b


def packet(command, session, body=b""):
    return u32(6 + len(body)) + struct.pack("<h", command) + u32(session) + body


class Client:
    """Speaks the packet framing over one TCP connection; every read is bounded."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, command, body=b"", session=0):
        self.sock.sendall(packet(command, session, body))

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise EOFError(f"closed after {len(data)} of {n} bytes")
            data += part
        return data

    def recv_packet(self):
        head = self.recv_exact(4)
        return head + self.recv_exact(struct.unpack("<I", head)[0])

    def recv_to_eof(self):
        data = b""
        while True:
            part = self.sock.recv(4096)
            if not part:
                return data
            data += part

    def close(self):
        self.sock.close()


@pytest.fixture
def server():
    # The raw client here sends records out of the logon order on purpose; the order checks
    # have their own tests (strict_server).
    script = sim.Script(platform_key=KEY, check_order=False)
    with sim.PlatformServer(script) as srv:
        yield srv


@pytest.fixture
def strict_server():
    script = sim.Script(platform_key=KEY)
    with sim.PlatformServer(script) as srv:
        yield srv


@pytest.fixture(scope="module")
def tls_files(tmp_path_factory):
    return sim.make_tls_files(tmp_path_factory.mktemp("tls"))


def test_packets_split_across_sends_and_several_in_one_send(server):
    c = Client(server.port)
    version = packet(200, 0, text("6.1"))
    # the length field in two parts, then the rest byte by byte; each part is seen first
    cuts = [2, 4] + list(range(5, len(version) + 1))
    conn = server.wait_until(lambda: server.connections, TIMEOUT)[0]
    pos = 0
    for end in cuts:
        c.sock.sendall(version[pos:end])
        pos = end
        server.wait_until(lambda: conn.received_bytes >= end, TIMEOUT)
    pkt = server.wait_for(200, TIMEOUT)
    assert (pkt.raw, pkt.fields) == (version, {"version": "6.1"})
    assert c.recv_packet() == packet(201, 0, u32(0) + u8(0) + text("") + u32(0))

    # three packets in one send arrive as three records, in order
    c.sock.sendall(packet(111, 7, u32(1)) + packet(125, 7) + packet(112, 7, text("alice")))
    server.wait_for(112, TIMEOUT)
    assert [(p.command, p.session) for p in server.packets[1:]] == [(111, 7), (125, 7), (112, 7)]
    assert server.heartbeats[0].fields == {"first": 1}
    assert server.logoffs[0].fields == {"user": "alice"}
    c.close()


def test_answers_are_split_or_joined_as_scripted(server):
    server.script.split(200, [2, 3], gap=0.02)
    server.script.icons = {"a.ico": b"ICON"}
    c = Client(server.port)
    c.send(200, text("6.1"))
    assert c.recv_packet() == packet(201, 0, u32(0) + u8(0) + text("") + u32(0))
    # icon file and icon end leave in one send: both are whole in the first receive
    c.send(31, u8(0) + text("a.ico"))
    expected = packet(32, 0, text("a.ico") + b"ICON") + packet(33, 0)
    server.wait_until(lambda: len(server.sent) == 4, TIMEOUT)
    assert server.sent[-1].raw == expected
    assert c.recv_exact(len(expected)) == expected
    c.close()


@pytest.mark.parametrize("reply", [
    sim.VersionReply(),
    sim.VersionReply(address_change=1),
    sim.VersionReply(update=1, update_text="A new version", texts=["ZNSmartUpdate.exe", "x"]),
])
def test_version_reply_variants(server, reply):
    server.script.version_reply = reply
    c = Client(server.port)
    c.send(200, text("6.1"))
    body = u32(reply.address_change) + u8(reply.update) + text(reply.update_text)
    body += u32(len(reply.texts)) + b"".join(text(t) for t in reply.texts)
    assert c.recv_packet() == packet(201, 0, body)
    c.close()


def test_logon_exchange_bytes(server):
    cat = (sim.Catalogue()
           .application("Editor", "Edit text", "ed.ico")
           .group("Office", "", [("Words", "Letters", "w.ico")])
           .file("Report", "Q3", "r.ico")
           .folder("Shared", "Files")
           .web_link("Intranet", "Home")
           .desktop("Desktop", "Whole")
           .unknown(99)
           .flag_table([("bob", 1)]))
    server.script.catalogue = cat
    server.script.session_number = 0x0A0B0C0D
    server.script.logon = sim.LogonReply(flags=(1, 0, 1, 1), value=5, idle_limit_ms=60000,
                                         session_options=(1, 2, 3), display_text="Alice A.",
                                         blob=b"\x01\x02")
    server.script.users = {"alice": "s3cret"}
    assert cat.icon_names() == ["ed.ico", "w.ico", "r.ico"]

    c = Client(server.port)
    c.send(200, text("6.1"))
    c.recv_packet()
    cipher = sim.encipher(KEY, b"s3cret\0")
    logon = u16(0) + text("alice") + text(cipher) + text("") + text("00-11-22-33-44-55")
    logon += text("6.0")
    c.send(27, logon)

    sections = (u16(0) + text("Editor") + text("Edit text") + text("ed.ico")
                + u16(1) + text("Office") + text("") + u32(1)
                + text("Words") + text("Letters") + text("w.ico")
                + u16(2) + text("Report") + text("Q3") + text("r.ico")
                + u16(3) + text("Shared") + text("Files")
                + u16(4) + text("Intranet") + text("Home")
                + u16(5) + text("Desktop") + text("Whole")
                + u16(99))
    success = (u16(0) + u8(1) + u8(0) + u8(1) + u8(1) + u32(5) + u32(60000)
               + u8(1) + u8(2) + u8(3) + text("Alice A.") + u32(2) + b"\x01\x02")
    assert c.recv_packet() == packet(29, 0x0A0B0C0D,
                                     success + sections + u16(6) + u32(1) + text("bob") + u8(1))
    f = server.wait_for(27, TIMEOUT).fields
    assert (f["way"], f["user"], f["mac"], f["version"]) == (0, "alice", "00-11-22-33-44-55",
                                                            "6.0")
    assert f["password_plain"] == b"s3cret\0"
    assert server.session == 0x0A0B0C0D

    # the refresh reply carries the same sections without the name-to-flag table
    c.send(28, text("alice") + text(cipher) + u16(0) + text("00-11-22-33-44-55"),
           session=0x0A0B0C0D)
    assert c.recv_packet() == packet(30, 0x0A0B0C0D, u16(0) + sections)

    c.send(111, u32(1), session=0x0A0B0C0D)
    c.send(112, text("alice"), session=0x0A0B0C0D)
    server.wait_for(112, TIMEOUT)
    assert [(p.session, p.fields["first"]) for p in server.heartbeats] == [(0x0A0B0C0D, 1)]
    c.close()


@pytest.mark.parametrize("reply,body", [
    (sim.LogonReply.failure(4, detail=0x1234), u16(4) + u32(0x1234)),
    (sim.LogonReply.password_change(["Expired", "Now"]), u16(11) + text("Expired") + text("Now")),
    (sim.LogonReply.session_moved(0x55, "moved"), u16(17) + u32(0x55) + text("moved")),
])
def test_logon_failures(server, reply, body):
    server.script.logon = reply
    c = Client(server.port)
    c.send(27, u16(0) + text("u") + text("") + text("") + text("m") + text("6.0"))
    assert c.recv_packet() == packet(29, 0, body)
    c.close()


def test_wrong_password_is_refused(server):
    server.script.users = {"alice": "right"}
    c = Client(server.port)
    c.send(27, u16(0) + text("alice") + text(sim.encipher(KEY, b"wrong\0")) + text("")
           + text("m") + text("6.0"))
    assert c.recv_packet() == packet(29, 0, u16(1) + u32(0))
    c.close()


def test_web_logon(server):
    server.script.web_logon = sim.WebLogonReply(0, 1, 2, 3, "t1", ["a", "b"], 4, "t2")
    c = Client(server.port)
    c.send(109, u16(3) + text("bob") + text("pw") + text("6.0") + text("m"))
    assert c.recv_packet() == packet(110, 0x12345678, u16(0) + u8(1) + u32(2) + u32(3)
                                     + text("t1") + u32(2) + text("a") + text("b")
                                     + u32(4) + text("t2"))
    assert server.wait_for(109, TIMEOUT).fields == {
        "way": 3, "user": "bob", "password": b"pw", "version": "6.0", "mac": "m"}
    c.close()


def test_icons_are_valid_ico_files(server):
    server.script.catalogue = sim.sample_catalogue()
    server.script.icons = sim.sample_icons()
    server.script.icon_command = 123
    name = server.script.catalogue.icon_names()[0]
    c = Client(server.port)
    c.send(31, u8(1) + text(name))
    pkt = c.recv_packet()
    assert pkt[4:6] == struct.pack("<h", 123)
    assert pkt[10:10 + len(text(name))] == text(name)
    ico = pkt[10 + len(text(name)):]
    assert c.recv_packet() == packet(33, 0)
    reserved, kind, count = struct.unpack_from("<HHH", ico)
    assert (reserved, kind, count) == (0, 1, 2)
    for i, size in enumerate((16, 32)):
        w, h, _, _, planes, bits, nbytes, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        assert (w, h, planes, bits) == (size, size, 1, 32)
        hdr = struct.unpack_from("<IiiHH", ico, offset)
        assert hdr == (40, size, 2 * size, 1, 32)
        assert nbytes == 40 + size * size * 4 + ((size + 31) // 32) * 4 * size
        assert offset + nbytes <= len(ico)
    # a missing icon gets only the end mark
    c.send(31, u8(0) + text("missing.ico"))
    assert c.recv_packet() == packet(33, 0)
    c.close()


def test_gateway_preamble_hello_and_security_mode(server):
    server.script.security_mode = 0
    with sim.GatewayFront(server) as gw:
        c = Client(gw.port)
        c.sock.sendall(b"ZNP1" + u16(6))
        assert c.recv_exact(4) == u32(1)
        c.send(125)
        assert c.recv_packet() == packet(126, 0, u32(0))
        c.send(200, text("6.1"))
        assert c.recv_packet()[4:6] == struct.pack("<h", 201)
        assert server.connections[0].preamble == b"ZNP1\x06\x00"
        assert [p.via for p in server.packets] == ["gateway", "gateway"]
        c.close()


@pytest.mark.parametrize("answer,preamble", [(0, b"ZNP1" + u16(6)), (1, b"ZNP2" + u16(6))])
def test_gateway_refuses(server, answer, preamble):
    server.script.gateway_answer = answer
    with sim.GatewayFront(server) as gw:
        c = Client(gw.port)
        c.sock.sendall(preamble)
        assert c.recv_exact(4) == u32(0)
        assert c.recv_to_eof() == b""
        assert server.wait_until(lambda: server.connections[0].closed, TIMEOUT)
        c.close()


def test_tls_endpoint_on_the_gateway_port(server, tls_files):
    server.script.security_mode = 1
    server.script.tls_require_client_cert = True
    with sim.GatewayFront(server, tls=tls_files) as gw:
        c = Client(gw.port)
        c.sock.sendall(b"ZNP1" + u16(6))
        assert c.recv_exact(4) == u32(1)
        c.send(125)
        assert c.recv_packet() == packet(126, 0, u32(1))

        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.load_verify_locations(str(tls_files.cert))
        ctx.load_cert_chain(str(tls_files.cert), str(tls_files.key))
        raw = socket.create_connection(("127.0.0.1", gw.port), timeout=TIMEOUT)
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as t:
            assert t.version() in ("TLSv1.2", "TLSv1.3")
        rec = server.wait_until(lambda: server.tls_sessions, TIMEOUT)[0]
        assert (rec.ok, rec.client_cert) == (True, True)

        # a server certificate the client does not know fails the check
        server.script.tls_mode = "other_cert"
        server.script.tls_require_client_cert = False
        raw = socket.create_connection(("127.0.0.1", gw.port), timeout=TIMEOUT)
        with pytest.raises(ssl.SSLCertVerificationError):
            ctx.wrap_socket(raw, server_hostname="127.0.0.1")
        raw.close()
        server.wait_until(lambda: len(server.tls_sessions) == 2, TIMEOUT)
        c.close()


def test_close_mid_packet(server):
    server.script.cut(200, 7)
    c = Client(server.port)
    c.send(200, text("6.1"))
    assert c.recv_to_eof() == packet(201, 0, u32(0) + u8(0) + text("") + u32(0))[:7]
    c.close()


def test_garbage_bytes(server):
    server.script.garbage(200, b"\xff" * 9)
    server.script.garbage(sim.CONNECT, b"junk", replace=False)
    c = Client(server.port)
    assert c.recv_exact(4) == b"junk"
    c.send(200, text("6.1"))
    assert c.recv_exact(9) == b"\xff" * 9
    # garbage from the client: a length field below 6 closes the connection
    c.sock.sendall(u32(2) + b"\0\0")
    assert c.recv_to_eof() == b""
    assert "bad length" in server.wait_until(lambda: server.connections[0].error, TIMEOUT)
    c.close()


def test_delayed_answer_and_push(server):
    server.script.delay(200, 0.3)
    c = Client(server.port)
    start = time.monotonic()
    c.send(200, text("6.1"))
    c.recv_packet()
    assert time.monotonic() - start >= 0.3
    server.send(160)
    assert c.recv_packet() == packet(160, 0)
    c.close()


def test_refusing_connections(server):
    server.script.refuse_next(2, mode="close")
    server.script.refuse_next(1, mode="reset")
    for _ in range(2):
        c = Client(server.port)
        assert c.recv_to_eof() == b""
        c.close()
    # the reset may already be seen while connect() completes
    with pytest.raises(ConnectionResetError):
        Client(server.port).recv_to_eof()
    c = Client(server.port)
    c.send(200, text("6.1"))
    assert c.recv_packet()[4:6] == struct.pack("<h", 201)
    c.close()
    assert [x.refused for x in server.connections] == ["close", "close", "reset", None]

    port = server.port
    server.stop_listening()
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    server.start_listening()
    assert server.port == port
    Client(port).close()
    server.wait_until(lambda: len(server.connections) == 5, TIMEOUT)


def test_cipher_matches_openssl():
    iv = bytes(range(16))
    ours = sim.encipher(KEY, b"pass\0", iv=iv)
    theirs = subprocess.run(
        ["openssl", "enc", "-aes-256-cbc", "-K", KEY.encode().hex(), "-iv", iv.hex()],
        input=b"pass\0", capture_output=True, check=True, timeout=TIMEOUT).stdout
    assert ours == (iv + theirs).hex()
    assert sim.decipher(KEY, ours) == b"pass\0"
    with pytest.raises(ValueError):
        sim.decipher("x" * 32, ours)


def test_demo_command_line(tmp_path):
    port_file = tmp_path / "ports"
    proc = subprocess.Popen(
        [sys.executable, str(ROOT / "tests" / "sim" / "platform_sim.py"), "--demo",
         "--port", "0", "--gateway-port", "0", "--port-file", str(port_file),
         "--cert-dir", str(tmp_path / "certs")],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(x.rstrip("\n")) for x in proc.stdout],
                     daemon=True).start()
    try:
        first = lines.get(timeout=TIMEOUT)
        assert first.startswith("listening port=")
        values = dict(line.split("=", 1) for line in port_file.read_text().split())
        assert (tmp_path / "certs" / "signedcert.crt").exists()
        c = Client(int(values["port"]))
        c.send(200, text("6.1"))
        c.recv_packet()
        c.send(27, u16(0) + text("alice") + text("") + text("") + text("m") + text("6.0"))
        rep = c.recv_packet()
        assert rep[4:6] == struct.pack("<h", 29) and rep[10:12] == u16(0)
        for name in sim.sample_catalogue().icon_names():
            assert text(name) in rep
        c.close()
        while True:   # each packet is one line; passwords appear only as a length
            line = lines.get(timeout=TIMEOUT)
            if " <- 27 Logon " in line:
                assert "user='alice'" in line and "password=<0 bytes>" in line
                break
    finally:
        proc.terminate()
        assert proc.wait(timeout=TIMEOUT) == 0



# -- the checks that catch a faulty client

def logon_body(user=b"alice", way=0, second=b"", version="6.0", encoding="cp1252"):
    u = user.encode(encoding) if isinstance(user, str) else user
    return (u16(way) + u32(len(u)) + u + text(sim.encipher(KEY, b"s3cret\0"))
            + text(sim.encipher(KEY, second + b"\0") if second else "")
            + text("00-11-22-33-44-55") + text(version))


@pytest.mark.parametrize("encoding,command,body,error", [
    ("cp1252", 200, text("6.1") + b"\0", "1 bytes after the last field"),
    ("cp1252", 200, u32(5) + b"6.1", "record ends"),
    ("cp1252", 111, u32(1) + u16(0), "2 bytes after the last field"),
    ("cp1252", 112, text(b"\x81"), "not cp1252 bytes"),
    ("cp1252", 112, text("Zoë".encode("utf-8")), "is UTF-8"),
    ("cp936", 112, text("张三".encode("utf-8")), "not cp936"),
    ("cp936", 27, logon_body("张三".encode("utf-8")), "not cp936"),
], ids=["bytes-after-version", "version-cut", "bytes-after-user-query", "not-cp1252",
        "utf8-as-cp1252", "utf8-as-cp936", "logon-utf8-as-cp936"])  # the logon's cipher text is random
def test_faulty_client_records_are_errors(server, encoding, command, body, error):
    server.script.encoding = encoding
    c = Client(server.port)
    c.send(command, body)
    with pytest.raises(AssertionError, match="broke the protocol"):
        server.wait_for(command, TIMEOUT)
    (conn, cmd, message), = server.take_errors()
    assert cmd == command and error in message
    c.close()


def test_code_page_texts_decode_and_the_logon_is_exposed(strict_server):
    server = strict_server
    server.script.encoding = "cp936"
    server.script.users = {"张三": "s3cret"}
    c = Client(server.port)
    c.send(200, text("6.1"))
    c.recv_packet()
    c.send(27, logon_body("张三", way=3, second=b"pin", version="6.2", encoding="cp936"))
    assert c.recv_packet()[10:12] == u16(0)
    logon, = server.logon_records()
    assert (logon.web, logon.way, logon.user, logon.version) == (False, 3, "张三", "6.2")
    assert (logon.password, logon.second) == (b"s3cret", b"pin")
    server.assert_clean()
    c.close()


def test_logon_order_and_session_per_connection(strict_server):
    server = strict_server
    server.script.session_number = 0x77
    good = Client(server.port)
    good.send(200, text("6.1"))
    good.recv_packet()
    good.send(27, logon_body())
    good.recv_packet()
    good.send(111, u32(1), session=0x77)
    server.wait_for(111, TIMEOUT)
    server.assert_clean()

    # each of these breaks a rule on a fresh connection of the same client
    cases = [
        ([(27, logon_body(), 0x77)], "27 before 200"),
        ([(125, b"", 0x77)], "125 is only the first packet"),
        ([(111, u32(0), 0x77), (200, text("6.1"), 0x77)], "200 must be the first packet"),
        ([(28, text("alice") + text("p") + u16(0) + text("m"), 0)], "session 0x0"),
        ([(111, u32(0), 0x78)], "session 0x78"),
    ]
    for packets, error in cases:
        c = Client(server.port)
        for command, body, session in packets:
            c.send(command, body, session=session)
        with pytest.raises(AssertionError, match=error):
            server.wait_until(lambda: False, TIMEOUT)
        server.take_errors()
        c.close()


def test_heartbeat_before_logon_and_the_moved_session(strict_server):
    server = strict_server
    c = Client(server.port)
    c.send(111, u32(1))
    with pytest.raises(AssertionError, match="heartbeat before logon"):
        server.wait_for(111, TIMEOUT)
    server.take_errors()
    c.close()

    # result 17 moves the session: the client's next packets carry the new number
    server.script.logon = sim.LogonReply.session_moved(0x99, "moved")
    c = Client(server.port)
    c.send(200, text("6.1"))
    c.recv_packet()
    c.send(27, logon_body())
    assert c.recv_packet()[10:16] == u16(17) + u32(0x99)
    c.close()
    c = Client(server.port)
    c.send(200, text("6.1"), session=0x99)
    server.wait_for(200, TIMEOUT, count=2)
    server.assert_clean()
    c.send(27, logon_body(), session=0)
    with pytest.raises(AssertionError, match="session 0x0 in the header, the server gave 0x99"):
        server.wait_for(27, TIMEOUT, count=2)
    server.take_errors()
    c.close()


def test_gateway_order_hello_first(strict_server):
    server = strict_server
    with sim.GatewayFront(server) as gw:
        c = Client(gw.port)
        c.sock.sendall(sim.GATEWAY_PREAMBLE)
        assert c.recv_exact(4) == u32(1)
        c.send(200, text("6.1"))
        with pytest.raises(AssertionError, match="200 on the gateway must follow 125"):
            server.wait_for(200, TIMEOUT)
        server.take_errors()
        c.close()


def test_refusing_gateway_keeps_the_connection_until_the_client_closes(server):
    server.script.gateway_answer = 0
    server.script.gateway_keep_open = True
    with sim.GatewayFront(server) as gw:
        c = Client(gw.port)
        c.sock.sendall(sim.GATEWAY_PREAMBLE)
        assert c.recv_exact(4) == u32(0)
        conn = server.wait_until(lambda: server.connections, TIMEOUT)[0]
        c.sock.settimeout(0.3)
        with pytest.raises(socket.timeout):   # still open: nothing, not the end of the stream
            c.sock.recv(1)
        assert not conn.client_closed
        c.close()
        server.wait_until(lambda: conn.client_closed, TIMEOUT)


def test_fingerprint_registration_records():
    w = sim.Writer()
    sim.enc_finger_register_rep(w, [("L1", 1), ("R3", 0)])
    assert w.value() == text("L1") + u32(1) + text("R3") + u32(0)
    body = text("ann") + text("a") + u32(7) + text("c") + text("") + u32(0) + text("d")
    assert sim.decode_record(148, body, "cp1252") == {
        "user": "ann", "samples": [(b"a", 7, b"c"), (b"", 0, b"d")]}
    with pytest.raises(sim.RecordError):
        sim.decode_record(148, body + u32(1), "cp1252")


# -- the gateway's tunnel to an inner server

def tunnel_request(host=b"127.0.0.1", ts_port=3389, agent_port=9001, card=b"00-11-22-33-44-55"):
    """Written field by field: magic, total length, padded host, two ports, padded card."""
    return (b"RDPT" + u16(44) + host.ljust(16, b"\0") + u16(ts_port) + u16(agent_port) +
            card.ljust(18, b"\0"))


class InnerServer:
    """Accepts one connection, says who it is, then echoes until the peer closes."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.sock.settimeout(TIMEOUT)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(TIMEOUT)
            conn.sendall(b"inner here")
            while data := conn.recv(4096):
                conn.sendall(data)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)   # wakes a waiting accept
        except OSError:
            pass
        self.sock.close()
        self.thread.join(TIMEOUT)


def test_tunnel_opens_and_pipes_both_ways(server):
    inner = InnerServer()
    with sim.GatewayFront(server) as gw:
        c = Client(gw.port)
        c.sock.sendall(tunnel_request(ts_port=inner.port, agent_port=9002))
        assert c.recv_exact(4) == u32(0)
        assert c.recv_exact(10) == b"inner here"
        c.sock.sendall(b"ping")
        assert c.recv_exact(4) == b"ping"
        assert server.tunnels == [sim.Tunnel("127.0.0.1", inner.port, 9002,
                                             "00-11-22-33-44-55", 0)]
        c.sock.shutdown(socket.SHUT_WR)
        assert c.recv_to_eof() == b""
        c.close()
        assert server.errors == []
    inner.close()


@pytest.mark.parametrize("answer,inner_running,expected", [
    (1, True, 1),     # unknown inner server
    (2, True, 2),     # refused
    (7, True, 7),     # any other value is sent as it is
    (0, False, 2),    # nothing listens at the inner server: refused, not opened
], ids=["unknown_host", "refused", "other_value", "inner_server_down"])
def test_tunnel_refusals_answer_and_close(server, answer, inner_running, expected):
    inner = InnerServer() if inner_running else None
    if inner:
        port = inner.port
    else:
        with socket.create_server(("127.0.0.1", 0)) as closed:
            port = closed.getsockname()[1]
    server.script.tunnel_answer = answer
    with sim.GatewayFront(server) as gw:
        c = Client(gw.port)
        c.sock.sendall(tunnel_request(ts_port=port))
        assert c.recv_exact(4) == u32(expected)
        assert c.recv_to_eof() == b""
        c.close()
        server.wait_until(lambda: server.tunnels and server.tunnels[0].answer is not None,
                          TIMEOUT)
        assert server.tunnels[0].answer == expected
        assert server.errors == []
    if inner:
        inner.close()


@pytest.mark.parametrize("data,error", [
    (tunnel_request()[:20], "20 of 44 bytes"),                             # cut short, then closed
    (tunnel_request()[:4] + u16(46) + tunnel_request()[6:], "head"),   # wrong total length
    (tunnel_request(host=b"1" * 16), "inner server field"),           # no terminator
    (tunnel_request(host=b""), "inner server field"),                 # empty
    (tunnel_request(host=b"10.0.0.1\0x"), "inner server field"),      # bytes after the NUL
    (tunnel_request(host=b"10.0.0.1 "), "inner server field"),        # not a host character
    (tunnel_request(card=b"00-11\0junk"), "network card field"),
    (tunnel_request(card=b"M" * 18), "network card field"),
    (tunnel_request(ts_port=0), "port 0"),
], ids=["short", "length", "host_unterminated", "host_empty", "host_trailing_bytes",
        "host_character", "card_trailing_bytes", "card_unterminated", "ts_port_zero"])
def test_faulty_tunnel_requests_are_errors(server, data, error):
    with sim.GatewayFront(server) as gw:
        c = Client(gw.port)
        c.sock.sendall(data)
        c.sock.shutdown(socket.SHUT_WR)
        assert c.recv_to_eof() == b""   # no answer to a request the gateway cannot read
        c.close()
        with pytest.raises(AssertionError, match="tunnel"):   # raised once it is recorded
            server.wait_until(lambda: False, TIMEOUT)
        errors = server.take_errors()
        assert len(errors) == 1 and errors[0][1] == "tunnel" and error in errors[0][2], errors
        assert server.tunnels == []
