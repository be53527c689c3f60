#!/usr/bin/python3
"""A misbehaving network between a client and its peer: a TCP relay on 127.0.0.1.

The relay listens on a port of its own and connects each accepted connection to the
upstream address (the simulator's direct or gateway port, or any other TCP service). It
forwards bytes both ways and, scripted per test, misbehaves on the way back to the client
("down", upstream -> client) or on the way to the upstream ("up"):

  plan = link.next(cut_after=2)             # the next connection: two whole packets down,
                                            # then the connection is closed (FIN)
  link.next(cut_after=2, extra=7)           # ... and 7 bytes of the third packet
  link.next(cut_after=2, reset=True)        # ... then a reset (RST) instead of a close
  link.next(length={1: 0xFFFFFFF0})         # the length field of the second packet replaced
  link.next(trickle=True)                   # every byte down in a send of its own
  link.next(stall_after=3, stall=25)        # after three packets nothing moves for 25 s
                                            # (either way); the connection stays open
                                            # (raw framing: after three bytes)
  link.refuse(3, mode="reset")              # the next three connections closed at once
  link.cut_all(reset=False)                 # every open connection ended now
  link.stall_all(seconds)                   # every open connection held now
  link.cut(conn, reset=True)                # one connection (of link.connections) ended now
  link.stall(conn, seconds)                 # one connection held now
  link.next(on_command={30: "reset"})       # reset when a packet with that command comes down

Packets are framed by their 32-bit little-endian length field alone ("packets" framing), so
the relay knows nothing of commands beyond the 16-bit value after the length. A connection
whose first down bytes are not framed this way (a gateway's 4-byte answer to the preamble)
is declared with `preamble_down=4`: those bytes are passed before packet counting starts.
With framing "raw" (a tunnel's stream) packet faults count bytes instead: cut_after=N cuts
after N bytes.

It shares no code with the product or with the platform simulator. What each connection saw
is in `link.connections` (LinkConn: bytes each way, packets down, how it ended), and
`link.wait_until(pred, timeout)` waits on it without sleeping blindly.
"""
import dataclasses
import socket
import struct
import threading
import time

MAX_SANE_LENGTH = 64 * 1024 * 1024   # beyond this the relay stops framing and just relays


@dataclasses.dataclass
class FaultPlan:
    """What to do to one connection (fields left at their default do nothing)."""
    cut_after: int = None       # whole packets (raw: bytes) passed down before the cut
    extra: int = 0              # bytes of the next packet passed before the cut
    reset: bool = False         # RST instead of FIN at the cut
    up_cut_after: int = None    # the same for the client's bytes: packets up before the cut
    up_extra: int = 0
    length: dict = dataclasses.field(default_factory=dict)   # packet index -> new length field
    trickle: bool = False       # one byte per send down
    trickle_gap: float = 0.002
    stall_after: int = None     # packets (raw: bytes) down before the stall
    stall: float = 0.0          # seconds both directions are held
    on_command: dict = dataclasses.field(default_factory=dict)  # down command -> "cut"/"reset"


@dataclasses.dataclass
class LinkConn:
    id: int
    plan: FaultPlan
    up_bytes: int = 0
    down_bytes: int = 0
    down_packets: int = 0
    up_packets: int = 0
    down_commands: list = dataclasses.field(default_factory=list)
    up_commands: list = dataclasses.field(default_factory=list)
    refused: str = None
    ended: str = None           # "cut", "reset", "client", "upstream", "error: ..."
    fault_done: bool = False    # the planned cut/stall/length change happened
    started: float = 0.0
    finished: float = None
    client: socket.socket = dataclasses.field(default=None, repr=False)
    upstream: socket.socket = dataclasses.field(default=None, repr=False)
    hold: threading.Event = dataclasses.field(default_factory=threading.Event, repr=False)
    lock: threading.Lock = dataclasses.field(default_factory=threading.Lock, repr=False)


class FaultLink:
    def __init__(self, upstream_port, upstream_host="127.0.0.1", framing="packets",
                 preamble_down=0, preamble_up=0, log=None):
        if framing not in ("packets", "raw"):
            raise ValueError(framing)
        self.upstream = (upstream_host, upstream_port)
        self.framing = framing
        self.preamble_down = preamble_down
        self.preamble_up = preamble_up
        self.log = log
        self.connections = []
        self._plans = []          # for the next connections, in order
        self._refusals = []       # [mode, remaining]
        self._cond = threading.Condition()
        self._lsock = None
        self._threads = []
        self._port = 0

    # -- life

    @property
    def port(self):
        return self._port

    def start(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self._port))
        s.listen(16)
        self._port = s.getsockname()[1]
        self._lsock = s
        t = threading.Thread(target=self._accept_loop, args=(s,), daemon=True, name="link-accept")
        t.start()
        self._threads.append(t)
        return self

    def stop(self):
        s, self._lsock = self._lsock, None
        if s is not None:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        for c in list(self.connections):
            c.hold.set()
            self._end(c, "stopped")
        for t in self._threads:
            t.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- scripting

    def next(self, **fields):
        """Faults for the next accepted connection (after any refusals)."""
        plan = FaultPlan(**fields)
        with self._cond:
            self._plans.append(plan)
        return plan

    def clear(self):
        with self._cond:
            self._plans.clear()
            self._refusals.clear()

    def refuse(self, n, mode="close"):
        """The next n connections are accepted and ended at once (FIN, or RST with "reset")."""
        if mode not in ("close", "reset"):
            raise ValueError(mode)
        with self._cond:
            self._refusals.append([mode, n])

    def cut_all(self, reset=False):
        for c in self.open_connections():
            self._cut(c, reset)

    def cut(self, conn, reset=False):
        """Ends one connection now (FIN, or RST with reset), both sides."""
        if conn.ended is None:
            self._cut(conn, reset)

    def stall_all(self, seconds):
        """Holds every open connection for `seconds` (both ways), then lets it go on."""
        for c in self.open_connections():
            self.stall(c, seconds)

    def stall(self, conn, seconds):
        """Holds one connection for `seconds` (both ways), then lets it go on."""
        conn.hold.clear()
        threading.Timer(seconds, conn.hold.set).start()

    def open_connections(self):
        return [c for c in self.connections if c.ended is None and not c.refused]

    # -- waiting

    def wait_until(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"link: condition not met in {timeout} s; "
                                       f"connections: {self.connections}")
                self._cond.wait(min(left, 0.5))

    def _notify(self):
        with self._cond:
            self._cond.notify_all()

    def _log(self, line):
        if self.log:
            self.log(line)

    # -- internals

    def _accept_loop(self, lsock):
        while True:
            try:
                sock, _ = lsock.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._cond:
                refusal = None
                for entry in self._refusals:
                    if entry[1] > 0:
                        entry[1] -= 1
                        refusal = entry[0]
                        break
                plan = FaultPlan() if refusal or not self._plans else self._plans.pop(0)
                conn = LinkConn(len(self.connections) + 1, plan, client=sock,
                                started=time.monotonic())
                conn.hold.set()
                self.connections.append(conn)
                self._cond.notify_all()
            if refusal:
                conn.refused = refusal
                self._log(f"link #{conn.id} refused ({refusal})")
                _end_socket(sock, reset=refusal == "reset")
                conn.finished = time.monotonic()
                self._notify()
                continue
            t = threading.Thread(target=self._open, args=(conn,), daemon=True,
                                 name=f"link-{conn.id}")
            t.start()
            self._threads.append(t)

    def _open(self, conn):
        try:
            up = socket.create_connection(self.upstream, timeout=10)
            up.settimeout(None)
            up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError as e:
            # the upstream does not listen: the client sees its connection closed
            self._log(f"link #{conn.id} upstream refused: {e}")
            _end_socket(conn.client, reset=False)
            conn.ended = "upstream refused"
            conn.finished = time.monotonic()
            self._notify()
            return
        conn.upstream = up
        self._log(f"link #{conn.id} open ({conn.plan})")
        down = threading.Thread(target=self._pump, args=(conn, up, conn.client, True),
                                daemon=True, name=f"link-{conn.id}-down")
        down.start()
        self._threads.append(down)
        self._pump(conn, conn.client, up, False)
        down.join(60)

    def _pump(self, conn, src, dst, is_down):
        plan = conn.plan
        framer = _Splitter(self.framing, self.preamble_down if is_down else self.preamble_up)
        index = 0
        try:
            while conn.ended is None:
                try:
                    data = src.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self._end(conn, "upstream" if is_down else "client")
                    return
                conn.hold.wait()
                for kind, piece, command in framer.feed(data):
                    if conn.ended is not None:
                        return
                    if kind == "packet-start":
                        if is_down:
                            if plan.cut_after is not None and self.framing == "packets" \
                                    and index == plan.cut_after:
                                # the packet after the last whole one: only `extra` bytes
                                self._send(conn, dst, piece[:plan.extra], True)
                                conn.fault_done = True
                                self._cut(conn, plan.reset)
                                return
                            if not self._before_down_packet(conn, index, command):
                                return
                            conn.down_commands.append(command)
                        else:
                            if plan.up_cut_after is not None and index == plan.up_cut_after:
                                self._send(conn, dst, piece[:plan.up_extra], False)
                                conn.fault_done = True
                                self._cut(conn, plan.reset)
                                return
                            conn.up_commands.append(command)
                        if is_down and index in plan.length:
                            piece = struct.pack("<I", plan.length[index] & 0xFFFFFFFF) + piece[4:]
                            conn.fault_done = True
                            self._log(f"link #{conn.id} length of packet {index} -> "
                                      f"{plan.length[index]:#x}")
                            framer.stop_framing()   # what follows is no longer framed as sent
                        index += 1
                        if is_down:
                            conn.down_packets = index
                        else:
                            conn.up_packets = index
                    elif kind == "raw" and is_down and self.framing == "raw" \
                            and plan.cut_after is not None:
                        left = plan.cut_after - conn.down_bytes
                        if len(piece) >= left:
                            self._send(conn, dst, piece[:left], True)
                            conn.fault_done = True
                            self._cut(conn, plan.reset)
                            return
                    if kind == "raw" and is_down and self.framing == "raw" \
                            and plan.stall_after is not None and plan.stall > 0 \
                            and not conn.fault_done \
                            and conn.down_bytes + len(piece) > plan.stall_after:
                        # the bytes before the stall go, the rest after it
                        left = plan.stall_after - conn.down_bytes
                        self._send(conn, dst, piece[:left], True)
                        piece = piece[left:]
                        self._log(f"link #{conn.id} stall {plan.stall} s after {plan.stall_after} bytes")
                        conn.hold.clear()
                        conn.fault_done = True
                        conn.hold.wait(plan.stall)
                        conn.hold.set()
                        if conn.ended is not None:
                            return
                    self._send(conn, dst, piece, is_down)
        except Exception as e:   # recorded on the connection; the test reads it
            self._end(conn, f"error: {type(e).__name__}: {e}")

    def _before_down_packet(self, conn, index, command):
        """Faults at a packet boundary down; False when the connection ended here."""
        plan = conn.plan
        if plan.stall_after is not None and index == plan.stall_after and plan.stall > 0:
            self._log(f"link #{conn.id} stall {plan.stall} s before packet {index}")
            conn.hold.clear()
            conn.fault_done = True
            conn.hold.wait(plan.stall)
            conn.hold.set()
            if conn.ended is not None:
                return False
        action = plan.on_command.get(command)
        if action in ("cut", "reset"):
            conn.fault_done = True
            self._cut(conn, action == "reset")
            return False
        return True

    def _send(self, conn, sock, data, is_down):
        if not data:
            return
        if is_down and conn.plan.trickle:
            for i in range(len(data)):
                conn.hold.wait()
                sock.sendall(data[i:i + 1])
                conn.down_bytes += 1
                time.sleep(conn.plan.trickle_gap)   # each byte in a receive of its own
        else:
            with conn.lock:
                sock.sendall(data)
            if is_down:
                conn.down_bytes += len(data)
            else:
                conn.up_bytes += len(data)
        self._notify()

    def _cut(self, conn, reset):
        self._log(f"link #{conn.id} cut ({'reset' if reset else 'close'})")
        if conn.ended is None:
            conn.ended = "reset" if reset else "cut"
        _end_socket(conn.client, reset=reset)
        if conn.upstream is not None:
            _end_socket(conn.upstream, reset=False)
        conn.hold.set()
        conn.finished = conn.finished or time.monotonic()
        self._notify()

    def _end(self, conn, why):
        if conn.ended in ("cut", "reset"):
            return   # the cut closed both sockets already (a second close must not send FIN)
        if conn.ended is None:
            conn.ended = why
            self._log(f"link #{conn.id} ended: {why}")
        for s in (conn.client, conn.upstream):
            if s is not None:
                _end_socket(s, reset=False)
        conn.finished = conn.finished or time.monotonic()
        self._notify()


class _Splitter:
    """Cuts a byte stream into ("packet-start", bytes of the packet from its first byte,
    command) and ("raw", bytes) pieces. The length field is read as it arrives; a packet's
    first piece is given once its 6 header bytes are there, its later bytes as "raw"."""

    def __init__(self, framing, preamble):
        self.framing = framing
        self.preamble = preamble
        self.buf = b""
        self.left = 0          # bytes of the current packet still to come
        self.framed = framing == "packets"

    def stop_framing(self):
        self.framed = False

    def feed(self, data):
        out = []
        if not self.framed:
            return [("raw", data, None)]
        if self.preamble:
            n = min(self.preamble, len(data))
            out.append(("raw", data[:n], None))
            self.preamble -= n
            data = data[n:]
        while data:
            if self.left:
                n = min(self.left, len(data))
                out.append(("raw", data[:n], None))
                self.left -= n
                data = data[n:]
                continue
            self.buf += data
            data = b""
            if len(self.buf) < 6:
                break
            length, command = struct.unpack_from("<Ih", self.buf)
            if length < 2 or length > MAX_SANE_LENGTH:   # no longer a stream we can frame
                self.framed = False
                out.append(("raw", self.buf, None))
                self.buf = b""
                break
            total = 4 + length
            piece, rest = self.buf[:total], self.buf[total:]
            self.buf = b""
            out.append(("packet-start", piece, command))
            self.left = total - len(piece)
            data = rest
        return out


def _end_socket(sock, reset):
    try:
        if reset:   # linger 0: the peer gets RST instead of FIN. Shutting the receive side
            # sends nothing but wakes a thread of ours blocked in recv on it, which would
            # otherwise keep the socket open past close()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.shutdown(socket.SHUT_RD)
        else:
            sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass
