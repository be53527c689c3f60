"""A real Remote Desktop server on 127.0.0.1 for the tunnel tests: xrdp (Debian's package,
scripts/install-deps) in the foreground on a free port, with a private copy of its
configuration (listening address, log file and no forking changed; certificates and key maps
still read from /etc/xrdp).

Where xrdp cannot start here (not installed, exits, never listens), a small stand-in in
Python answers a connection request the way a server's first step does: a TPKT with an X.224
connection confirm (0xD0), with a negotiation response choosing standard security when the
request carried a negotiation request. `kind` says which one runs ("xrdp" or "double"),
`reason` why xrdp did not.

    server = start_inner_server(tmp_folder)
    ... server.port ...
    server.stop()
"""
import pathlib
import re
import shutil
import socket
import subprocess
import threading
import time

XRDP_CONFIG = pathlib.Path("/etc/xrdp/xrdp.ini")
START_TIMEOUT = 15   # seconds for xrdp to listen


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    """Whether a socket listens on 127.0.0.1:port (read from the kernel's table, so that no
    probe connection reaches the server)."""
    want = f"0100007F:{port:04X}"
    try:
        lines = pathlib.Path("/proc/net/tcp").read_text().splitlines()[1:]
    except OSError:
        return False
    return any(f[1] == want and f[3] == "0A" for f in (line.split() for line in lines))


def _private_config(folder, port):
    text = XRDP_CONFIG.read_text()
    # The [Globals] port only (the session entries further down have ports of their own).
    text, n = re.subn(r"(?m)^port=.*$", f"port=tcp://127.0.0.1:{port}", text, count=1)
    if n != 1:
        raise RuntimeError("no port line in xrdp.ini")
    for key, value in (("fork", "false"), ("LogFile", str(folder / "xrdp.log")),
                       ("EnableSyslog", "false")):
        text = re.sub(rf"(?m)^{key}=.*$", f"{key}={value}", text)
    ini = folder / "xrdp.ini"
    ini.write_text(text)
    return ini


class XrdpServer:
    kind = "xrdp"
    reason = ""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.port = free_port()
        ini = _private_config(self.folder, self.port)
        self.out = open(self.folder / "xrdp.out", "wb")
        self.proc = subprocess.Popen([shutil.which("xrdp") or "/usr/sbin/xrdp", "--nodaemon",
                                      "--config", str(ini)],
                                     cwd=self.folder, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while not _listening(self.port):
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"xrdp does not listen on {self.port} after {START_TIMEOUT} s")
            try:
                code = self.proc.wait(timeout=0.05)   # the pause, and a check that it still runs
            except subprocess.TimeoutExpired:
                continue
            self.stop()
            raise RuntimeError(f"xrdp exited {code}: {self.output()[-400:]}")

    def output(self):
        return "".join(p.read_text(errors="replace") for p in
                       (self.folder / "xrdp.out", self.folder / "xrdp.log") if p.exists())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.out.close()


class X224Double:
    """Answers each connection's first TPKT: a connection request (0xE0) gets a connection
    confirm; anything else ends the connection. Records the requests it read."""
    kind = "double"

    def __init__(self, reason=""):
        self.reason = reason
        self.requests = []
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    @staticmethod
    def _read(conn, n):
        data = b""
        while len(data) < n:
            part = conn.recv(n - len(data))
            if not part:
                raise ConnectionError("closed")
            data += part
        return data

    def _answer(self, conn):
        with conn:
            conn.settimeout(30)
            try:
                head = self._read(conn, 4)
                length = int.from_bytes(head[2:4], "big")
                if head[:2] != b"\x03\x00" or not 11 <= length <= 512:
                    return
                body = self._read(conn, length - 4)
                self.requests.append(head + body)
                if body[1] != 0xE0:
                    return
                # A negotiation request (type 1, length 8) is the request's last 8 bytes.
                negotiated = len(body) >= 15 and body[-8] == 1 and body[-6:-4] == b"\x08\x00"
                x224 = bytes([0xD0, 0, 0, 0x12, 0x34, 0])
                if negotiated:
                    x224 += bytes([2, 0, 8, 0, 0, 0, 0, 0])   # response: standard security
                pdu = bytes([len(x224)]) + x224
                conn.sendall(b"\x03\x00" + (4 + len(pdu)).to_bytes(2, "big") + pdu)
                while conn.recv(4096):
                    pass
            except OSError:
                return

    def stop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)   # wakes the waiting accept
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=10)


def start_inner_server(folder):
    """xrdp when it starts here, else the stand-in (with the reason)."""
    if not shutil.which("xrdp") and not pathlib.Path("/usr/sbin/xrdp").exists():
        return X224Double("xrdp is not installed (scripts/install-deps)")
    if not XRDP_CONFIG.exists():
        return X224Double(f"{XRDP_CONFIG} is missing")
    try:
        return XrdpServer(folder)
    except (OSError, RuntimeError) as e:
        return X224Double(f"xrdp did not start: {e}")


if __name__ == "__main__":
    # For the demo: serve until stopped, the port in the file given.
    import signal
    import sys
    folder, port_file = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    server = start_inner_server(folder)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    part = port_file.with_suffix(".part")
    part.write_text(f"port={server.port}\nkind={server.kind}\n")
    part.replace(port_file)
    done.wait()
    server.stop()
