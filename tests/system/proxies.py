"""Real proxy servers from Debian's packages on 127.0.0.1, for the system tests:

  socks5          dante (danted), no authentication
  socks5-refuses  dante whose rules refuse every CONNECT (SOCKS reply 2)
  socks5-auth     microsocks with a user name and password (dante checks those against the
                  machine's own accounts, which a test must not change)
  http            tinyproxy, no authentication
  http-auth       tinyproxy with Basic authentication

Both tinyproxies allow CONNECT only to the ports given, so any other port is refused (403).
A stalling proxy (accepts, reads, never answers) is a socket here: no real server does that
on purpose. Every server is stopped at teardown."""
import shutil
import socket
import subprocess
import threading
import time

from conftest import TIMEOUT

USER, PASSWORD = "alice", "s3cret"
PROGRAMS = {"danted": "dante-server", "microsocks": "microsocks", "tinyproxy": "tinyproxy"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"{proc.args[0]} exited {proc.returncode} before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on {port} after {timeout} s")


def find_programs():
    found = {name: shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
             for name in PROGRAMS}
    missing = [PROGRAMS[name] for name, path in found.items() if not path]
    if missing:
        raise AssertionError(f"missing: apt-get install {' '.join(missing)} (scripts/install-deps)")
    return found


class Server:
    """A native proxy server process with its log file."""

    def __init__(self, args, log_path):
        self.port = None
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=TIMEOUT)
        self.log.close()


DANTE_CONF = """logoutput: stderr
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
socksmethod: none
clientmethod: none
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks {verdict} {{
  from: 127.0.0.0/8 to: 0.0.0.0/0
  command: connect
  log: connect
}}
"""


def start_proxies(folder, connect_ports):
    """Starts the five proxies; `connect_ports` are the ports tinyproxy lets CONNECT reach.
    Returns {name: Server}; stop each when done."""
    exe = find_programs()
    started = {}

    def start(name, args, port):
        server = Server(args, folder / f"{name}.log")
        server.port = port
        started[name] = server
        wait_listening(port, server.proc)

    try:
        for name, verdict in (("socks5", "pass"), ("socks5-refuses", "block")):
            port = free_port()
            conf = folder / f"{name}.conf"
            conf.write_text(DANTE_CONF.format(port=port, verdict=verdict))
            start(name, [exe["danted"], "-N", "1", "-f", str(conf), "-p", str(folder / f"{name}.pid")],
                  port)
        port = free_port()
        start("socks5-auth", [exe["microsocks"], "-i", "127.0.0.1", "-p", str(port),
                              "-u", USER, "-P", PASSWORD], port)
        allowed = "".join(f"ConnectPort {p}\n" for p in connect_ports)
        for name, auth in (("http", ""), ("http-auth", f"BasicAuth {USER} {PASSWORD}\n")):
            port = free_port()
            conf = folder / f"{name}.conf"
            conf.write_text(f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                            f"LogLevel Info\n{allowed}{auth}")
            start(name, [exe["tinyproxy"], "-d", "-c", str(conf)], port)
    except BaseException:
        for s in started.values():
            s.stop()
        raise
    return started


class StallingProxy:
    """Accepts connections, reads what comes, never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.held = []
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
            self.accepted += 1
            self.held.append(conn)

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=TIMEOUT)
        for c in self.held:
            c.close()
        self.sock.close()
