#!/usr/bin/python3
"""Platform server and gateway simulator for the client's system tests and the demo.

Written from the protocol text only; it shares no code with the product.

Wire format (all integers little-endian):
  packet   = u32 length (bytes after this field) | i16 command | u32 session | record
  text     = u32 byte count | bytes in the ANSI code page (Script.encoding), no terminator
  bytes    = u32 byte count | raw bytes
  list     = u32 count | entries
  gateway preamble (client -> gateway, once): b"ZNP1" | u16 6; answer: u32 (1 = accepted)
  relay request (client -> gateway, instead of the preamble): b"AGEN" | u16 24 | agent address
                   text NUL-padded to 16 bytes | u16 port; answer: decimal text (>= 0 opens),
                   then the connection carries the agent's bytes both ways
  tunnel request (client -> gateway, instead of the preamble): b"RDPT" | u16 44 | inner
                   server text NUL-padded to 16 | u16 terminal-server port | u16 agent port
                   | network-card text NUL-padded to 18; answer: u32 (0 open, 1 unknown
                   inner server, 2 refused), then the connection carries the inner server's
                   bytes both ways

Library use (tests):

    script = Script(catalogue=sample_catalogue(), icons=sample_icons())
    with PlatformServer(script) as server, GatewayFront(server, tls=make_tls_files(d)) as gw:
        ... connect the client to server.port (direct) or gw.port (gateway) ...
        pkt = server.wait_for(CMD_LOGON, timeout=10)     # Packet: command, session, body, raw
        assert pkt.fields["user"] == "alice"
        server.wait_until(lambda: server.heartbeats, timeout=30)
        server.send(CMD_FORCE_LOGOFF)                   # push to the newest connection

Script (one per test; change it at any time, it is read when a packet arrives):
  catalogue        Catalogue of the logon reply (29) and refresh reply (30)
  logon            LogonReply: result 0 with its fields, or LogonReply.failure(result, detail),
                   .password_change(texts), .session_moved(new_session, text)
  session_number   session number given at logon (header of 29 and 110)
  version_reply    VersionReply(address_change, update, update_text, texts) for 200 -> 201
  web_logon        WebLogonReply(...) for 109 -> 110
  security_mode    u32 of 126, the answer to the gateway hello 125
  gateway_answer   u32 (or raw bytes) answering the preamble; 1 accepts; anything else is
                   sent and the connection closed (gateway_keep_open: left open until the
                   client closes it; conn.client_closed)
  relay_answers    the texts answering a relay request, in turn (default [b"0000"]); a
                   negative last one refuses and closes the connection
  tunnel_answer    u32 answering a tunnel request (default 0: connect to the inner server
                   and its terminal-server port, pipe both ways; when that connect fails the
                   answer is 2); any other value is sent and the connection closed
  check_order      logon order per connection and the header's session number (default on)
  replies_may_be_lost  a connection starting a logon (125, 200, 109) with session 0 begins a
                   new session (a fault link between may have lost the last logon reply)
  icons            {file name: bytes} served for 31 as 32 (icon_command = 123 for 123) + 33;
                   a missing name gets 33 only
  files            {file name: bytes} served for 100 as 101
  users            None (everyone logs on) or {user: password}; a mismatch gets
                   LogonReply.failure(bad_credentials_result)
  start_app        StartAppReply for 34 -> 35 (None: no answer): a direct answer by default;
                   StartAppReply.gateway(...) for a gateway one, StartAppReply.failure(status)
                   and .incomplete() for the refusals; {entry name: StartAppReply} answers
                   per entry (a missing name gets status 2); the session password is
                   enciphered with platform_key as the server does
  platform_key     32-character key deciphering the logon password ([Security] PlatformKey
                   of resources/config/Config.ini by default)
  tls_mode         "ok", "close" (drop the TLS connection unanswered) or "other_cert"
                   (present a certificate the client does not know)
  tls_require_client_cert
  on(cmd, fn)      fn(conn, packet) -> list of frames (bytes or (cmd, body[, session])) or None
  reply(cmd, *frames)   canned answer to every cmd (no frames: stay silent)
  delay(cmd, s)    wait s seconds before answering cmd (persistent)
  split(cmd, sizes, gap)  send the answer to cmd in parts of these sizes, gap s apart
  cut(cmd, n)      answer cmd with only the first n bytes, then close (once)
  garbage(cmd, data, replace=True)  send data instead of (or before) the answer (once)
  refuse_next(n, mode="close"|"reset", via=None|"direct"|"gateway")
                   close (FIN) or reset (RST) the next n accepted connections at once
  cmd may also be CONNECT (right after accept) or PREAMBLE (the gateway's 4-byte answer).
Listeners: server.stop_listening() / server.start_listening() (same port) refuse connects.

Strictness: every client record of a known command is read to its last byte, texts must be
bytes of Script.encoding (the client's ANSI code page), and with check_order the logon order
and session numbers are checked per connection. A fault goes on the Packet (error); waits raise
AssertionError once one is recorded, and so does leaving the server's with-block;
take_errors() forgets them. logon_records() gives each 27/109 as Logon (way, user, version,
mac, password, second).

Records (PlatformServer, shared by its GatewayFront; read under no lock, wait with):
  packets (Packet: conn, via, command, session, body, raw, fields), sent (Sent: conn, raw),
  connections (Conn: id, via, peer, refused, preamble, received_bytes, error, closed),
  tls_sessions (TlsRecord: ok, error, client_cert, server_name), logons, heartbeats,
  logoffs, relays ((agent address, port) of each relay request), tunnels (Tunnel: inner
  server, ts_port, agent_port, mac, answer of each tunnel request), session
  wait_for(command, timeout, count=1, via=None) -> Packet   (count-th match)
  wait_until(predicate, timeout) -> value of predicate      (TimeoutError when it stays false)

Print jobs and reader packages (push with server.send, answer 136/138 with script.on):
  enc_print_status(w, name, state) 141; enc_print_data(w, name, document, paper_mode=...,
  form_name=..., form=(w, h), area=(top, left, bottom, right), paper_size, orientation,
  copies, file_size=None, compressed=None) 135 (the last two break the document on purpose);
  enc_pdfrd_list(w, type, language, names) 137; enc_pdfrd_file(w, name, data) 139;
  enc_pdfrd_fail(w, name) 140; make_pdf(text) a one-page PDF that pdftotext reads back.

Command line (runs until killed; one line on stdout per packet):
  python3 tests/sim/platform_sim.py [--demo] --port N [--gateway-port M] [--port-file F]
      [--security-mode 0|1] [--cert-dir D] [--config Config.ini] [--session N] [--inner-port P]
  --demo        sample catalogue and icons (else an empty catalogue)
  --inner-port  every application start is answered with a direct session on 127.0.0.1:P
  --port 0      lets the system choose; the chosen ports are printed first
                ("listening port=N gateway_port=M") and written to --port-file as
                "port=N", "gateway_port=M", "cert_dir=D" lines (written whole, at once)
  --cert-dir    where signedcert.crt and cert.key are made (openssl) for the TLS endpoint of
                the gateway port; kept when already there
"""
import argparse
import configparser
import dataclasses
import datetime
import os
import pathlib
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_CONFIG = HERE.parents[1] / "resources" / "config" / "Config.ini"

# Commands used here (others are recorded and left unanswered).
CMD_LOGON = 27
CMD_REFRESH_APPS = 28
CMD_LOGON_REP = 29
CMD_REFRESH_APPS_REP = 30
CMD_GET_ICON = 31
CMD_ICON_FILE = 32
CMD_ICON_END = 33
CMD_START_APP = 34
CMD_START_APP_REP = 35
CMD_GET_FILE = 100
CMD_FILE = 101
CMD_WEB_LOGON = 109
CMD_WEB_LOGON_REP = 110
CMD_HEARTBEAT = 111
CMD_LOGOFF = 112
CMD_ICON_FILE_2 = 123
CMD_GATEWAY_HELLO = 125
CMD_SECURITY_MODE = 126
CMD_FORCE_LOGOFF = 160
CMD_DOWNLOAD_FILE = 142
CMD_UPLOAD_FILE = 143
CMD_UPLOAD_RESULT = 155
CMD_VERSION = 200
CMD_VERSION_REP = 201

COMMAND_NAMES = {
    27: "Logon", 28: "RefreshApps", 29: "LogonRep", 30: "RefreshAppsRep", 31: "GetIcon",
    32: "IconFile", 33: "IconEnd", 34: "StartApp", 35: "StartAppRep", 48: "GetOnlineUsers",
    49: "OnlineUsers", 100: "GetFile", 101: "File", 102: "UpdateDone", 106: "ModifyPwd",
    107: "ModifyPwdFail", 108: "ModifyPwdSucc", 109: "WebLogon", 110: "WebLogonRep",
    111: "Heartbeat", 112: "Logoff", 123: "IconFile", 124: "ConnectorNotice",
    125: "GatewayHello", 126: "SecurityMode", 129: "GetNotices", 130: "Notices",
    134: "ForceLogoff", 142: "DownloadFile", 143: "UploadFile", 144: "ProxyCall",
    145: "ProxyCallRep", 146: "FingerAuth", 147: "FingerAuthRep", 148: "FingerRegister",
    149: "FingerRegisterRep", 150: "CountdownClose", 153: "DelFinger", 154: "DelFingerRep",
    155: "UploadResult",
    160: "ForceLogoff", 200: "Version", 201: "VersionRep",
}

# Pseudo commands for the fault hooks.
CONNECT = -1    # right after accept
PREAMBLE = -2   # the gateway's answer to the preamble

GATEWAY_PREAMBLE = b"ZNP1" + struct.pack("<H", 6)
RELAY_REQUEST_SIZE = 24     # "AGEN", u16 24, host text NUL-padded to 16, u16 port
TUNNEL_REQUEST = struct.Struct("<4sH16sHH18s")   # "RDPT", u16 44, host, ts port, agent, card
TUNNEL_OPEN, TUNNEL_UNKNOWN_HOST, TUNNEL_REFUSED = 0, 1, 2
HEADER = struct.Struct("<IhI")  # length, command, session
HEADER_SIZE = HEADER.size       # 10
MAX_BODY = 64 << 20             # a larger length field is treated as garbage
TLS_CERT = "signedcert.crt"
TLS_KEY = "cert.key"


# ---------------------------------------------------------------- field encoding

class RecordError(ValueError):
    """A record ended before its fields did."""


class Writer:
    def __init__(self, encoding="cp1252"):
        self.encoding = encoding
        self._parts = []

    def u8(self, v):
        self._parts.append(struct.pack("<B", v))
        return self

    def u16(self, v):
        self._parts.append(struct.pack("<H", v & 0xFFFF))
        return self

    def u32(self, v):
        self._parts.append(struct.pack("<I", v & 0xFFFFFFFF))
        return self

    def text(self, s):
        data = s if isinstance(s, bytes) else s.encode(self.encoding)
        return self.blob(data)

    def blob(self, data):
        self._parts.append(struct.pack("<I", len(data)) + bytes(data))
        return self

    def texts(self, items):
        """list of texts: u32 count, then each text."""
        self.u32(len(items))
        for s in items:
            self.text(s)
        return self

    def raw(self, data):
        self._parts.append(bytes(data))
        return self

    def value(self):
        return b"".join(self._parts)


class Reader:
    def __init__(self, data, encoding="cp1252"):
        self.data = bytes(data)
        self.pos = 0
        self.encoding = encoding

    def _take(self, n):
        if self.pos + n > len(self.data):
            raise RecordError(f"record ends at {len(self.data)}, needs {self.pos + n}")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self._take(1)[0]

    def u16(self):
        return struct.unpack("<H", self._take(2))[0]

    def u32(self):
        return struct.unpack("<I", self._take(4))[0]

    def blob(self):
        return self._take(self.u32())

    def text(self):
        return check_ansi(self.blob(), self.encoding)

    def rest(self):
        return self._take(len(self.data) - self.pos)

    def at_end(self):
        return self.pos >= len(self.data)


def check_ansi(data, encoding):
    """A text of the client must be bytes of its ANSI code page: bytes the code page cannot
    decode, or UTF-8 where the code page reads something else, fail the record."""
    try:
        value = data.decode(encoding)
    except UnicodeDecodeError as e:
        raise RecordError(f"text {data!r} is not {encoding} bytes: {e.reason}") from None
    if any(b >= 0x80 for b in data):
        try:
            as_utf8 = data.decode("utf-8")
        except UnicodeDecodeError:
            as_utf8 = None
        if as_utf8 is not None and as_utf8 != value:
            raise RecordError(f"text {data!r} is UTF-8 ({as_utf8!r}), not {encoding} bytes")
    return value


def frame(command, session=0, body=b""):
    """One packet: u32 length of what follows, i16 command, u32 session, record."""
    return HEADER.pack(HEADER_SIZE - 4 + len(body), command, session & 0xFFFFFFFF) + bytes(body)


# ---------------------------------------------------------------- the password cipher

def encipher(key, plain, iv=None):
    """AES-256-CBC, key = the 32 key characters, PKCS#7; lower-case hex of IV + blocks."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    kb = _key_bytes(key)
    iv = os.urandom(16) if iv is None else bytes(iv)
    padder = padding.PKCS7(128).padder()
    data = padder.update(bytes(plain)) + padder.finalize()
    enc = Cipher(algorithms.AES(kb), modes.CBC(iv)).encryptor()
    return (iv + enc.update(data) + enc.finalize()).hex()


def decipher(key, text):
    """Reverse of encipher; ValueError when the text is not in that form or the key is wrong."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if isinstance(text, bytes):
        text = text.decode("ascii", "replace")
    if len(text) < 64 or len(text) % 32 or text != text.lower():
        raise ValueError("cipher text is not lower-case hex of IV and whole blocks")
    raw = bytes.fromhex(text)
    dec = Cipher(algorithms.AES(_key_bytes(key)), modes.CBC(raw[:16])).decryptor()
    data = dec.update(raw[16:]) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(data) + unpadder.finalize()


def _key_bytes(key):
    kb = key.encode("ascii") if isinstance(key, str) else bytes(key)
    if len(kb) != 32 or not all(0x20 < b < 0x7F for b in kb):
        raise ValueError("the key is not 32 printable ASCII characters")
    return kb


def read_platform_key(config=DEFAULT_CONFIG):
    cp = configparser.ConfigParser()
    cp.read(config, encoding="utf-8")
    return cp.get("Security", "PlatformKey", fallback=None)


# ---------------------------------------------------------------- records (server side)

@dataclasses.dataclass
class VersionReply:
    address_change: int = 0
    update: int = 0
    update_text: str = ""
    texts: list = dataclasses.field(default_factory=list)


def enc_version_rep(w, r):
    """201: u32 address-change flag; u8 update flag; text update text; list of texts."""
    w.u32(r.address_change)
    w.u8(r.update)
    w.text(r.update_text)
    w.texts(r.texts)


@dataclasses.dataclass
class LogonReply:
    result: int = 0
    # result 0
    flags: tuple = (1, 0, 1, 0)          # A, B, C, D
    value: int = 0                       # kept for connector launch and tray
    idle_limit_ms: int = 0
    session_options: tuple = (0, 0, 0)
    display_text: str = "Demo user"
    blob: bytes = b""
    # other results
    detail: int = 0                      # any result but 0, 11, 17
    texts: list = dataclasses.field(default_factory=list)  # result 11
    new_session: int = 0                 # result 17
    text: str = ""                       # result 17

    @classmethod
    def failure(cls, result, detail=0):
        return cls(result=result, detail=detail)

    @classmethod
    def password_change(cls, texts=()):
        return cls(result=11, texts=list(texts))

    @classmethod
    def session_moved(cls, new_session, text=""):
        return cls(result=17, new_session=new_session, text=text)


def enc_logon_rep(w, r, catalogue):
    """29: u16 result, then by result (see LogonReply)."""
    w.u16(r.result)
    if r.result == 0:
        for flag in r.flags:             # four byte flags A, B, C, D
            w.u8(flag)
        w.u32(r.value)
        w.u32(r.idle_limit_ms)
        for opt in r.session_options:    # three byte session options
            w.u8(opt)
        w.text(r.display_text)
        w.blob(r.blob)                   # bytes kept unchanged by the client
        catalogue.encode(w, logon=True)  # sections up to the end of the packet
    elif r.result == 11:
        for s in r.texts:                # optional text, then texts up to the end
            w.text(s)
    elif r.result == 17:
        w.u32(r.new_session)
        w.text(r.text)
    else:
        w.u32(r.detail)


def enc_refresh_rep(w, result, catalogue):
    """30: u16 result; for 0 the catalogue sections (no tag 6) up to the end."""
    w.u16(result)
    if result == 0:
        catalogue.encode(w, logon=False)


@dataclasses.dataclass
class WebLogonReply:
    result: int = 0
    address_change: int = 0
    value1: int = 0
    value2: int = 0
    text1: str = ""
    texts: list = dataclasses.field(default_factory=list)
    value3: int = 0
    text2: str = ""
    new_session: int = 0                 # result 17
    text: str = ""                       # result 17


@dataclasses.dataclass
class StartAppReply:
    """The launch answer (35). password is the plain session password; it travels
    enciphered with the platform key."""
    status: int = 0
    inner_server: str = "127.0.0.2"
    ts_port: int = 3389
    agent_port: int = 7000
    domain: str = "CORP"
    user: str = "ts-user"
    password: str = "ts-Secret-9"
    startup_path: str = "C:\\znstart\\start.exe"
    app_type: int = 0
    full_name: str = "C:\\Windows\\notepad.exe"
    redirect_drives: int = 1
    redirect_ports: int = 0
    redirect_printers: int = 1
    parameter: str = ""
    working_dir: str = "C:\\Windows\\"

    @classmethod
    def gateway(cls, **kw):
        kw.setdefault("inner_server", "10.20.30.40")
        return cls(**kw)

    @classmethod
    def failure(cls, status):
        return cls(status=status, inner_server="", ts_port=0, agent_port=0, domain="", user="",
                   password="", startup_path="", full_name="", working_dir="")

    @classmethod
    def incomplete(cls, **kw):
        kw.setdefault("agent_port", 0)
        return cls(**kw)


def enc_start_app_rep(w, r, key):
    """35: u16 status; text inner server; u32 terminal server port; u32 agent port; text
    domain; text user; bytes enciphered password; text start-up path; u16 application type;
    text full name; u8 u8 u8 redirection flags; text parameter; text working directory."""
    w.u16(r.status)
    w.text(r.inner_server)
    w.u32(r.ts_port)
    w.u32(r.agent_port)
    w.text(r.domain)
    w.text(r.user)
    cipher = b""
    if r.password and key:
        # the client reads it as a zero-terminated text
        cipher = encipher(key, r.password.encode("cp1252") + b"\0").encode("ascii")
    w.blob(cipher)
    w.text(r.startup_path)
    w.u16(r.app_type)
    w.text(r.full_name)
    w.u8(r.redirect_drives)
    w.u8(r.redirect_ports)
    w.u8(r.redirect_printers)
    w.text(r.parameter)
    w.text(r.working_dir)


def enc_web_logon_rep(w, r):
    """110: u16 result; u8 address-change flag; u32; u32; text; list of texts; u32; text.
    Result 17 carries the new session number and a text instead, as the logon reply does."""
    w.u16(r.result)
    if r.result == 17:
        w.u32(r.new_session)
        w.text(r.text)
        return
    w.u8(r.address_change)
    w.u32(r.value1)
    w.u32(r.value2)
    w.text(r.text1)
    w.texts(r.texts)
    w.u32(r.value3)
    w.text(r.text2)


def enc_security_mode(w, mode):
    """126: u32, non-zero asks for the certificate check."""
    w.u32(mode)


def enc_icon_file(w, name, data):
    """32 / 123: text file name; the rest of the packet is the file."""
    w.text(name)
    w.raw(data)


def enc_file(w, name, data):
    """101: text file name; the rest of the packet is the file."""
    w.text(name)
    w.raw(data)


# ---------------------------------------------------------------- records (client side)

def dec_version(r):
    """200: text client version."""
    return {"version": r.text()}


def dec_logon(r):
    """27: u16 logon way; text user; text ciphered password; text ciphered second
    credential; text MAC address; text client version."""
    return {"way": r.u16(), "user": r.text(), "password": r.blob(), "second": r.blob(),
            "mac": r.text(), "version": r.text()}


def dec_refresh_apps(r):
    """28: text user; text ciphered password; u16 logon way; text MAC address."""
    return {"user": r.text(), "password": r.blob(), "way": r.u16(), "mac": r.text()}


def dec_get_icon(r):
    """31: u8 kind (0 catalogue, 1 application start); text icon file name."""
    return {"kind": r.u8(), "name": r.text()}


def dec_start_app(r):
    """34: text entry name; u16 mode; text user; text ciphered password; bytes MAC
    address; u16 logon way; u8 flag."""
    return {"name": r.text(), "mode": r.u16(), "user": r.text(), "password": r.blob(),
            "mac": r.blob(), "way": r.u16(), "flag": r.u8()}


def dec_get_file(r):
    """100: text file name."""
    return {"name": r.text()}


def dec_web_logon(r):
    """109: u16 logon way; text user; text password; text version; text MAC address."""
    return {"way": r.u16(), "user": r.text(), "password": r.blob(), "version": r.text(),
            "mac": r.text()}


def dec_heartbeat(r):
    """111: u32 first-heartbeat flag."""
    return {"first": r.u32()}


def dec_logoff(r):
    """112: text user."""
    return {"user": r.text()}


def dec_empty(r):
    """125 and other records without fields."""
    return {}


def dec_modify_pwd(r):
    """106: text user; text ciphered old password; text ciphered new password; u16 logon
    way; text MAC address."""
    return {"user": r.text(), "old": r.blob(), "new": r.blob(), "way": r.u16(), "mac": r.text()}


def dec_text(r):
    """129 (previous notice time), 138 (package file name): one text."""
    return {"text": r.text()}


def dec_pair(r):
    """136: u32; u32."""
    return {"first": r.u32(), "second": r.u32()}


def dec_proxy_call_rep(r):
    """145: u32 request number; blocks (u32 length and bytes) to the end."""
    out = {"request": r.u32(), "blocks": []}
    while not r.at_end():
        out["blocks"].append(r.blob())
    return out


def dec_text_bytes(r):
    """146 (fingerprint data), 153 (finger codes to delete): text user; bytes."""
    return {"user": r.text(), "data": r.blob()}


def dec_finger_register(r):
    """148: text user; then samples to the end, no count: text A, u32 B, text C."""
    out = {"user": r.text(), "samples": []}
    while not r.at_end():
        out["samples"].append((r.blob(), r.u32(), r.blob()))
    return out


DECODERS = {
    CMD_VERSION: dec_version, CMD_LOGON: dec_logon, CMD_REFRESH_APPS: dec_refresh_apps,
    CMD_GET_ICON: dec_get_icon, CMD_START_APP: dec_start_app, CMD_GET_FILE: dec_get_file,
    CMD_WEB_LOGON: dec_web_logon, CMD_HEARTBEAT: dec_heartbeat, CMD_LOGOFF: dec_logoff,
    CMD_GATEWAY_HELLO: dec_empty, 48: dec_empty, 106: dec_modify_pwd, 129: dec_text,
    136: dec_pair, 138: dec_text, 145: dec_proxy_call_rep, 146: dec_text_bytes,
    148: dec_finger_register, 153: dec_text_bytes, CMD_UPLOAD_RESULT: dec_pair,
}


import assist_sim  # noqa: E402  notices and remote assistance
assist_sim.register(DECODERS, COMMAND_NAMES, RecordError)


def decode_record(command, body, encoding):
    """The fields of a client record, read to its last byte; None for a command without a
    decoder. RecordError when the record ends early, has bytes left over, or carries a text
    that is not of the code page."""
    dec = DECODERS.get(command)
    if dec is None:
        return None
    r = Reader(body, encoding)
    fields = dec(r)
    if not r.at_end():
        raise RecordError(f"{len(body) - r.pos} bytes after the last field")
    return fields


def enc_file_task(w, task_id, agent_host, agent_port, path):
    """142 and 143: task id, agent address text, agent port, the path on the host."""
    w.u32(task_id)
    w.text(agent_host)
    w.u32(agent_port)
    w.text(path)


CMD_SEND_PRINT_DATA = 135
CMD_DOWN_PDF_RD = 136
CMD_DOWN_PDF_RD_LIST = 137
CMD_DOWN_PDF_RD_FILE = 138
CMD_DOWN_PDF_RD_SUCC = 139
CMD_DOWN_PDF_RD_FAIL = 140
CMD_PRINT_STATUS = 141


def _fixed(text, size, encoding="cp1252"):
    data = text.encode(encoding) if isinstance(text, str) else text
    return data[:size].ljust(size, b"\0")


def enc_print_status(w, file_name, state):
    """141: file name in 29 NUL-padded bytes, u32 state (0 started, 1 compressing,
    2 transferring)."""
    w.raw(_fixed(file_name, 29, w.encoding))
    w.u32(state)


def enc_print_data(w, file_name, document, paper_mode=1, form_name="", form=(210000, 297000),
                   area=(0, 0, 297000, 210000), paper_size=9, orientation=1, copies=1,
                   file_size=None, compressed=None):
    """135: u32 paper mode, form name in 32 bytes, i32 width and height, i32 imageable area
    top, left, bottom, right (in that order), i16 paper size, orientation, copies, file name
    in 29 bytes, u32 size after decompression, then one zlib stream to the end. `area` is
    given as (top, left, bottom, right); `file_size` and `compressed` override the honest
    values for the broken-document cases."""
    w.u32(paper_mode)
    w.raw(_fixed(form_name, 32, w.encoding))
    w.raw(struct.pack("<ii", *form))
    w.raw(struct.pack("<iiii", *area))
    w.raw(struct.pack("<hhh", paper_size, orientation, copies))
    w.raw(_fixed(file_name, 29, w.encoding))
    w.u32(len(document) if file_size is None else file_size)
    w.raw(zlib.compress(document) if compressed is None else compressed)


def enc_pdfrd_list(w, package_type, language, names):
    """137: u32 type, u32 language, then texts to the end."""
    w.u32(package_type)
    w.u32(language)
    for n in names:
        w.text(n)


def enc_pdfrd_file(w, name, data, compressed=None):
    """139: text name, u32 size after decompression, u32 compressed length, the stream."""
    z = zlib.compress(data) if compressed is None else compressed
    w.text(name)
    w.u32(len(data))
    w.u32(len(z))
    w.raw(z)


def enc_pdfrd_fail(w, name):
    """140: text name."""
    w.text(name)


def make_pdf(text):
    """A one-page PDF document showing `text` (ASCII), with a correct cross-reference table."""
    stream = f"BT /F1 24 Tf 72 720 Td ({text}) Tj ET".encode("ascii")
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def dec_relay_request(data):
    """The 24 bytes a client sends the gateway for a relay to an agent: (host, port).
    RecordError when the form is not exact."""
    if len(data) != RELAY_REQUEST_SIZE or data[:4] != b"AGEN":
        raise RecordError(f"relay request {data.hex()}")
    (length,) = struct.unpack_from("<H", data, 4)
    if length != RELAY_REQUEST_SIZE:
        raise RecordError(f"relay request length {length}")
    host_field = data[6:22]
    host = host_field.rstrip(b"\0")
    if b"\0" in host or not all(0x30 <= b <= 0x39 or b == 0x2E for b in host):
        raise RecordError(f"relay host field {host_field!r}")
    (port,) = struct.unpack_from("<H", data, 22)
    return host.decode("ascii"), port


def _padded_text(field, what, allowed):
    """A text NUL-padded to its field: non-empty, a terminator, nothing after the first NUL
    but NULs, and only the allowed characters."""
    text, nul, rest = field.partition(b"\0")
    if not nul or rest.strip(b"\0") or not text or not all(b in allowed for b in text):
        raise RecordError(f"tunnel {what} field {field!r}")
    return text.decode("ascii")


_HOST_CHARS = frozenset(b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-")
_CARD_CHARS = frozenset(b"0123456789abcdefABCDEF-:")


def dec_tunnel_request(data):
    """The 44 bytes a tunnel sends the gateway: Tunnel (inner server, ts_port, agent_port,
    mac). RecordError when the form is not exact."""
    if len(data) != TUNNEL_REQUEST.size:
        raise RecordError(f"tunnel request of {len(data)} bytes")
    magic, length, host, ts_port, agent_port, card = TUNNEL_REQUEST.unpack(data)
    if magic != b"RDPT" or length != TUNNEL_REQUEST.size:
        raise RecordError(f"tunnel request head {data[:6].hex()}")
    if ts_port == 0:
        raise RecordError("tunnel request for terminal-server port 0")
    return Tunnel(_padded_text(host, "inner server", _HOST_CHARS), ts_port, agent_port,
                  _padded_text(card, "network card", _CARD_CHARS))


def enc_finger_register_rep(w, results):
    """149: per finger to the end, no count: text finger code, u32 result (non-zero
    registered)."""
    for code, result in results:
        w.text(code)
        w.u32(result)


# ---------------------------------------------------------------- catalogue

class Catalogue:
    """Sections of the logon and refresh replies, in the order they are added."""

    def __init__(self):
        self.sections = []   # (encoder, args)

    def application(self, name, description="", icon=""):
        self.sections.append((_sec_application, (name, description, icon)))
        return self

    def group(self, name, description="", applications=()):
        self.sections.append((_sec_group, (name, description, list(applications))))
        return self

    def file(self, name, description="", icon=""):
        self.sections.append((_sec_file, (name, description, icon)))
        return self

    def folder(self, name, description=""):
        self.sections.append((_sec_two_texts, (3, name, description)))
        return self

    def web_link(self, name, description=""):
        self.sections.append((_sec_two_texts, (4, name, description)))
        return self

    def desktop(self, name, description=""):
        self.sections.append((_sec_two_texts, (5, name, description)))
        return self

    def flag_table(self, entries):
        self.sections.append((_sec_flag_table, (list(entries),)))
        return self

    def unknown(self, tag):
        """A tag without body: the client skips it and reads the next tag."""
        self.sections.append((_sec_unknown, (tag,)))
        return self

    def icon_names(self):
        names = []
        for enc, args in self.sections:
            if enc in (_sec_application, _sec_file):
                names.append(args[2])
            elif enc is _sec_group:
                names.extend(app[2] for app in args[2])
        return [n for n in dict.fromkeys(names) if n]

    def encode(self, w, logon=True):
        for enc, args in self.sections:
            if enc is _sec_flag_table and not logon:
                continue   # tag 6 is sent in the logon reply only
            enc(w, *args)


def _sec_application(w, name, description, icon):
    """tag 0: text name; text description; text icon file name."""
    w.u16(0).text(name).text(description).text(icon)


def _sec_group(w, name, description, applications):
    """tag 1: text name; text description; u32 n; n x (text name; text description;
    text icon file name)."""
    w.u16(1).text(name).text(description).u32(len(applications))
    for app_name, app_description, icon in applications:
        w.text(app_name).text(app_description).text(icon)


def _sec_file(w, name, description, icon):
    """tag 2: text name; text description; text icon file name."""
    w.u16(2).text(name).text(description).text(icon)


def _sec_two_texts(w, tag, name, description):
    """tag 3 folder, 4 web link, 5 desktop: text name; text description."""
    w.u16(tag).text(name).text(description)


def _sec_flag_table(w, entries):
    """tag 6: u32 count; count x (text name; u8 flag)."""
    w.u16(6).u32(len(entries))
    for name, flag in entries:
        w.text(name).u8(flag)


def _sec_unknown(w, tag):
    w.u16(tag)


# ---------------------------------------------------------------- icons

def make_ico(color=(40, 120, 200), sizes=(16, 32)):
    """A valid .ico: one 32-bit image (with AND mask) per size; a square with a light
    frame and a diagonal, so icons of different colours are told apart on screen."""
    images = [_ico_image(size, color) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))           # reserved, type 1 (icon), count
    offset = 6 + 16 * len(images)
    for size, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    return out + b"".join(images)


def _ico_image(size, color):
    r, g, b = color
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(size - 1, -1, -1):                      # bottom-up rows
        row = bytearray()
        for x in range(size):
            edge = x in (0, size - 1) or y in (0, size - 1)
            diag = abs(x - y) <= max(1, size // 16)
            if edge or diag:
                row += bytes((min(255, b + 100), min(255, g + 100), min(255, r + 100), 255))
            else:
                row += bytes((b, g, r, 255))
        rows.append(bytes(row))
    mask_row = ((size + 31) // 32) * 4                     # 1 bit per pixel, 32-bit aligned
    return header + b"".join(rows) + bytes(mask_row * size)


def icon_color(name):
    h = zlib.crc32(name.encode("utf-8"))
    return (60 + h % 160, 60 + (h >> 8) % 160, 60 + (h >> 16) % 160)


def icons_for(catalogue):
    return {name: make_ico(icon_color(name)) for name in catalogue.icon_names()}


def sample_catalogue():
    return (Catalogue()
            .application("Text Editor", "Edit plain text files", "editor.ico")
            .application("Spreadsheet", "Tables and charts", "sheet.ico")
            .application("Calculator", "Desk calculator", "calc.ico")
            .group("Office", "Office programs", [
                ("Word Processor", "Letters and reports", "words.ico"),
                ("Presentation", "Slides", "slides.ico")])
            .group("Empty group", "A group without applications", [])
            .file("Quarterly report", "Finance, third quarter", "report.ico")
            .folder("Shared documents", "Team folder on the file server")
            .web_link("Intranet", "Company home page")
            .desktop("Full desktop", "A whole remote desktop")
            .flag_table([("alice", 1), ("bob", 0)]))


def sample_icons():
    return icons_for(sample_catalogue())


# ---------------------------------------------------------------- TLS files

@dataclasses.dataclass
class TlsFiles:
    cert: pathlib.Path
    key: pathlib.Path

    @property
    def folder(self):
        return self.cert.parent


def make_tls_files(folder, common_name="127.0.0.1"):
    """signedcert.crt and cert.key (PEM, self-signed, for 127.0.0.1) made with openssl in
    folder; existing files are kept."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    files = TlsFiles(folder / TLS_CERT, folder / TLS_KEY)
    if not (files.cert.exists() and files.key.exists()):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
             "-keyout", str(files.key), "-out", str(files.cert), "-subj", f"/CN={common_name}",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
            check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, timeout=60)
    return files


# ---------------------------------------------------------------- script

class Script:
    def __init__(self, catalogue=None, icons=None, **settings):
        self.catalogue = catalogue if catalogue is not None else Catalogue()
        self.icons = dict(icons or {})
        self.files = {}
        self.logon = LogonReply()
        self.session_number = 0x12345678
        self.version_reply = VersionReply()
        self.web_logon = WebLogonReply()
        self.security_mode = 0
        self.gateway_answer = 1
        self.icon_command = CMD_ICON_FILE
        self.users = None
        self.bad_credentials_result = 1
        self.refresh_result = 0
        self.encoding = "cp1252"
        self.platform_key = read_platform_key() if DEFAULT_CONFIG.exists() else None
        self.start_app = StartAppReply()
        self.tls_mode = "ok"
        self.tls_require_client_cert = False
        self.tls_timeout = 10.0
        self.check_order = True       # logon order and session numbers per connection
        self.gateway_keep_open = False  # after refusing, wait for the client to close
        # a network between may lose the logon's reply (tests/sim/fault_link): a connection
        # that starts a logon with session 0 then begins a new session instead of an error
        self.replies_may_be_lost = False
        self.relay_answers = [b"0000"]  # sent in turn to a relay request; the last one opens
        self.tunnel_answer = TUNNEL_OPEN   # u32 answer to a tunnel request
        self.devices = None   # logon_devices_sim.Devices: fingerprints and password change
        self.handlers = {}
        self.canned = {}
        self.delays = {}
        self.splits = {}
        self.cuts = {}
        self.garbages = {}
        self._refusals = []   # [mode, via, remaining]
        self._lock = threading.Lock()
        for name, value in settings.items():
            if not hasattr(self, name):
                raise AttributeError(f"Script has no setting {name!r}")
            setattr(self, name, value)

    def on(self, command, fn):
        self.handlers[command] = fn
        return self

    def reply(self, command, *frames):
        self.canned[command] = list(frames)
        return self

    def delay(self, command, seconds):
        self.delays[command] = seconds
        return self

    def split(self, command, sizes, gap=0.05):
        self.splits[command] = (list(sizes), gap)
        return self

    def cut(self, command, after_bytes):
        self.cuts[command] = after_bytes
        return self

    def garbage(self, command, data, replace=True):
        self.garbages[command] = (bytes(data), replace)
        return self

    def refuse_next(self, n, mode="close", via=None):
        if mode not in ("close", "reset"):
            raise ValueError(mode)
        with self._lock:
            self._refusals.append([mode, via, n])
        return self

    def _take_refusal(self, via):
        with self._lock:
            for entry in self._refusals:
                if entry[2] > 0 and entry[1] in (None, via):
                    entry[2] -= 1
                    return entry[0]
        return None

    def _take_once(self, table, command):
        with self._lock:
            return table.pop(command, None)


# ---------------------------------------------------------------- records

@dataclasses.dataclass
class Conn:
    id: int
    via: str
    peer: tuple
    refused: str = None
    preamble: bytes = None
    received_bytes: int = 0
    error: str = None
    closed: bool = False
    commands: list = dataclasses.field(default_factory=list)   # client packets, in order
    client_closed: bool = False   # the client ended the connection (seen after a refusal)
    relay: bool = False           # a relay to an agent, not a connection of the protocol
    tunnel: bool = False          # a tunnel to an inner server, not one of the protocol
    sock: socket.socket = dataclasses.field(default=None, repr=False)
    send_lock: threading.Lock = dataclasses.field(default_factory=threading.Lock, repr=False)


@dataclasses.dataclass
class Tunnel:
    inner_server: str
    ts_port: int
    agent_port: int
    mac: str
    answer: int = None     # what the gateway answered (None: not answered yet)


@dataclasses.dataclass
class Packet:
    conn: int
    via: str
    command: int
    session: int
    body: bytes
    raw: bytes
    fields: dict = None
    error: str = None


@dataclasses.dataclass
class Logon:
    """What a logon (27) or web logon (109) asked for, with its secrets deciphered."""
    packet: Packet
    web: bool
    way: int
    user: str
    version: str
    mac: str
    password: bytes      # deciphered for 27 (terminator cut), as sent for 109
    second: bytes        # the second credential, deciphered (27 only)


@dataclasses.dataclass
class Sent:
    conn: int
    raw: bytes


@dataclasses.dataclass
class TlsRecord:
    conn: int
    ok: bool
    error: str = None
    client_cert: bool = False
    server_name: str = None   # the name indication of the client's hello


class Framer:
    """Reassembles packets from any split of the byte stream."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data
        out = []
        while len(self.buf) >= 4:
            (length,) = struct.unpack_from("<I", self.buf)
            if length < HEADER_SIZE - 4 or length > MAX_BODY:
                raise RecordError(f"bad length field {length}")
            if len(self.buf) < 4 + length:
                break
            out.append(bytes(self.buf[:4 + length]))
            del self.buf[:4 + length]
        return out


# ---------------------------------------------------------------- servers

class _Listener:
    via = "direct"

    def __init__(self, records, host="127.0.0.1", port=0, tls=None):
        self.records = records
        self.host = host
        self.tls = tls
        self._port = port
        self._lsock = None
        self._thread = None
        self._threads = []
        self._other_tls = None

    @property
    def script(self):
        return self.records.script

    @property
    def port(self):
        return self._port

    def start(self):
        self.start_listening()
        return self

    def start_listening(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, self._port))
        s.listen(16)
        self._port = s.getsockname()[1]
        self._lsock = s
        self._thread = threading.Thread(target=self._accept_loop, args=(s,), daemon=True,
                                        name=f"{self.via}-accept")
        self._thread.start()

    def stop_listening(self):
        """Closes the listening socket: connects are refused until start_listening()."""
        s, self._lsock = self._lsock, None
        if s is not None:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        if self._thread is not None:
            self._thread.join(5)

    def stop(self):
        self.stop_listening()
        for conn in list(self.records.connections):
            if conn.via == self.via:
                _close(conn)
        for t in self._threads:
            t.join(5)
        if self._other_tls is not None:
            self._other_tls[1].cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, exc_type, *exc):
        self.stop()
        if exc_type is None and self.records is self:
            self._raise_errors()

    def _accept_loop(self, lsock):
        while True:
            try:
                sock, peer = lsock.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = self.records._new_conn(self.via, peer, sock)
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True,
                                 name=f"{self.via}-conn{conn.id}")
            self._threads.append(t)
            t.start()

    def _serve(self, conn):
        try:
            mode = self.script._take_refusal(self.via)
            if mode:
                conn.refused = mode
                self.records._log(f"#{conn.id} {self.via} refused ({mode})")
                if mode == "reset":   # linger 0 and no shutdown: RST instead of FIN
                    conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         struct.pack("ii", 1, 0))
                    conn.closed = True
                    conn.sock.close()
                return
            self.records._answer(conn, CONNECT, [])
            if self.tls is not None:
                first = conn.sock.recv(1, socket.MSG_PEEK)
                if first == b"\x16":   # a TLS handshake record
                    self._serve_tls(conn)
                    return
            if not self._before_packets(conn):
                return
            self.records._packet_loop(conn)
        except Exception as e:   # recorded, so a test sees a handler's failure
            conn.error = conn.error or f"{type(e).__name__}: {e}"
            self.records._log(f"#{conn.id} {self.via} error: {conn.error}")
        finally:
            _close(conn)
            self.records._notify()

    def _before_packets(self, conn):
        return True

    def _serve_tls(self, conn):
        script = self.script
        if script.tls_mode == "close":
            self.records._tls_done(TlsRecord(conn.id, False, "closed unanswered"))
            return
        files = self.tls if script.tls_mode == "ok" else self._other_files()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(str(files.cert), str(files.key))
        ctx.load_verify_locations(str(self.tls.cert))
        ctx.verify_mode = (ssl.CERT_REQUIRED if script.tls_require_client_cert
                           else ssl.CERT_OPTIONAL)
        names = []
        ctx.sni_callback = lambda _sock, name, _ctx: names.append(name)
        conn.sock.settimeout(script.tls_timeout)
        try:
            tls = ctx.wrap_socket(conn.sock, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.records._tls_done(TlsRecord(conn.id, False, f"{type(e).__name__}: {e}",
                                             server_name=names[0] if names else None))
            return
        self.records._tls_done(TlsRecord(conn.id, True, None, bool(tls.getpeercert()),
                                         names[0] if names else None))
        try:   # the check ends when the client closes
            while tls.recv(4096):
                pass
        except (ssl.SSLError, OSError):
            pass
        conn.sock = tls

    def _other_files(self):
        if self._other_tls is None:
            tmp = tempfile.TemporaryDirectory(prefix="zn-sim-tls-")
            self._other_tls = (make_tls_files(tmp.name), tmp)
        return self._other_tls[0]


class PlatformServer(_Listener):
    """The platform server on its direct port; also holds the records of its gateway fronts."""
    via = "direct"

    def __init__(self, script=None, host="127.0.0.1", port=0, log=None, tls=None):
        self.script_obj = script if script is not None else Script()
        self.log = log
        self._cond = threading.Condition()
        self.packets = []
        self.sent = []
        self.connections = []
        self.tls_sessions = []
        self.logons = []
        self.heartbeats = []
        self.logoffs = []
        self.relays = []      # (host, port) of each relay request the gateway served
        self.tunnels = []     # Tunnel of each tunnel request the gateway read
        self.session = 0      # the session number the client must put in its headers
        self.logged_on = False
        super().__init__(self, host, port, tls)

    @property
    def script(self):
        return self.script_obj

    @script.setter
    def script(self, value):
        self.script_obj = value

    # -- waiting

    def wait_until(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                self._raise_errors()
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"condition not met in {timeout} s; received: "
                                       f"{[(p.via, p.command) for p in self.packets]}")
                self._cond.wait(left)

    def wait_for(self, command, timeout=10, count=1, via=None):
        def match():
            hits = [p for p in self.packets
                    if p.command == command and via in (None, p.via)]
            return hits[count - 1] if len(hits) >= count else None
        return self.wait_until(match, timeout)

    def _notify(self):
        with self._cond:
            self._cond.notify_all()

    # -- faults of the client

    @property
    def errors(self):
        """(connection, command, error) of every client packet that broke the protocol."""
        return ([(p.conn, p.command, p.error) for p in self.packets if p.error] +
                [(c.id, "relay", c.error) for c in self.connections if c.relay and c.error] +
                [(c.id, "tunnel", c.error) for c in self.connections if c.tunnel and c.error])

    def take_errors(self):
        """The errors so far, forgotten (for tests that send faulty packets on purpose)."""
        with self._cond:
            out = self.errors
            for p in self.packets:
                p.error = None
            for c in self.connections:
                if c.relay or c.tunnel:
                    c.error = None
        return out

    def assert_clean(self):
        self._raise_errors()

    def _raise_errors(self):
        errs = self.errors
        if errs:
            raise AssertionError(f"the client broke the protocol: {errs}")

    def logon_records(self):
        """The logons (27 and 109) as Logon records, in order."""
        out = []
        for p in list(self.logons):
            f = p.fields or {}
            web = p.command == CMD_WEB_LOGON
            plain = f.get("password_plain")
            second = f.get("second_plain")
            out.append(Logon(p, web, f.get("way"), f.get("user"), f.get("version"), f.get("mac"),
                             f.get("password") if web else
                             (plain.split(b"\0", 1)[0] if plain is not None else None),
                             None if web or second is None else second.split(b"\0", 1)[0]))
        return out

    # -- pushing

    def send(self, command, body=b"", session=None, conn=None):
        """Sends one packet to conn (default: the newest open connection)."""
        self.send_raw(frame(command, self.session if session is None else session, body), conn)

    def send_raw(self, data, conn=None):
        if conn is None:
            open_conns = [c for c in self.connections
                          if not c.closed and not c.refused and not c.relay and not c.tunnel]
            if not open_conns:
                raise ConnectionError("no open connection")
            conn = open_conns[-1]
        self._send(conn, data)

    # -- internals

    def _log(self, line):
        if self.log:
            self.log(line)

    def _new_conn(self, via, peer, sock):
        with self._cond:
            conn = Conn(len(self.connections) + 1, via, peer, sock=sock)
            self.connections.append(conn)
            self._cond.notify_all()
        self._log(f"#{conn.id} {via} connected from {peer[0]}:{peer[1]}")
        return conn

    def _tls_done(self, rec):
        with self._cond:
            self.tls_sessions.append(rec)
            self._cond.notify_all()
        self._log(f"#{rec.conn} tls handshake {'ok' if rec.ok else 'failed: ' + rec.error}"
                  f"{' (client certificate)' if rec.client_cert else ''}")

    def _send(self, conn, data):
        with conn.send_lock:
            conn.sock.sendall(data)
        with self._cond:
            self.sent.append(Sent(conn.id, bytes(data)))
            self._cond.notify_all()

    def _packet_loop(self, conn):
        framer = Framer()
        while True:
            data = conn.sock.recv(65536)
            if not data:
                return
            with self._cond:
                conn.received_bytes += len(data)
                self._cond.notify_all()
            try:
                raws = framer.feed(data)
            except RecordError as e:
                conn.error = str(e)
                self._log(f"#{conn.id} {conn.via} garbage: {e}; closing")
                return
            for raw in raws:
                self._on_packet(conn, raw)
                if conn.closed:
                    return

    def _on_packet(self, conn, raw):
        _, command, session = HEADER.unpack_from(raw)
        body = raw[HEADER_SIZE:]
        pkt = Packet(conn.id, conn.via, command, session, body, raw)
        try:
            pkt.fields = decode_record(command, body, self.script.encoding)
        except RecordError as e:
            pkt.error = str(e)
        if command == CMD_LOGON and pkt.fields:
            pkt.fields["password_plain"] = self._decipher(pkt.fields["password"])
            pkt.fields["second_plain"] = self._decipher(pkt.fields["second"])
        if self.script.check_order and not pkt.error:
            pkt.error = self._order_error(conn, pkt)
        self._log(f"#{conn.id} {conn.via} <- {describe(pkt)}")
        with self._cond:
            conn.commands.append(command)
            self.packets.append(pkt)
            if command == CMD_HEARTBEAT:
                self.heartbeats.append(pkt)
            elif command == CMD_LOGOFF:
                self.logoffs.append(pkt)
                self.session = 0   # the session ends with the final logoff
                self.logged_on = False
            self._cond.notify_all()
        self._answer(conn, command, self._replies(conn, pkt))

    def _order_error(self, conn, pkt):
        """The logon order on this connection and the session number of the header: None
        when both are right."""
        seen = conn.commands
        c = pkt.command
        if c == CMD_GATEWAY_HELLO and (conn.via != "gateway" or seen):
            return "125 is only the first packet of a gateway connection"
        if c == CMD_VERSION:
            if conn.via == "gateway" and seen != [CMD_GATEWAY_HELLO]:
                return f"200 on the gateway must follow 125 alone, came after {seen}"
            if conn.via == "direct" and seen:
                return f"200 must be the first packet of a direct connection, came after {seen}"
        if c == CMD_LOGON and CMD_VERSION not in seen:
            return f"27 before 200 on this connection (after {seen})"
        if c == CMD_WEB_LOGON and seen:
            return f"109 must be the first packet of its connection, came after {seen}"
        if c == CMD_HEARTBEAT and not self.logged_on:
            return "heartbeat before logon"
        if self.script.replies_may_be_lost and pkt.session == 0 and \
                c in (CMD_GATEWAY_HELLO, CMD_VERSION, CMD_WEB_LOGON) and \
                not [x for x in seen if x != CMD_GATEWAY_HELLO]:
            self.session = 0
            self.logged_on = False
        if pkt.session != self.session:
            return f"session {pkt.session:#x} in the header, the server gave {self.session:#x}"
        return None

    def _decipher(self, password):
        """The deciphered bytes (the client enciphers the terminating zero too), or None."""
        key = self.script.platform_key
        if not key or not password:
            return None
        try:
            return decipher(key, password)
        except ValueError:
            return None

    def _replies(self, conn, pkt):
        script = self.script
        if pkt.command in script.handlers:
            return script.handlers[pkt.command](conn, pkt) or []
        if pkt.command in script.canned:
            return script.canned[pkt.command]
        if script.devices is not None and pkt.command in (106, 146, 148, 153) and pkt.fields is not None \
                and not pkt.error:
            return script.devices.answer(self, pkt)
        default = _DEFAULTS.get(pkt.command)
        return default(self, pkt) if default and pkt.fields is not None else []

    def _answer(self, conn, command, frames):
        """Sends the answer to command with the script's faults applied."""
        script = self.script
        data = b"".join(_as_frame(f, self.session) for f in frames)
        if command in script.delays:
            time.sleep(script.delays[command])
        g = script._take_once(script.garbages, command)
        if g:
            data = g[0] if g[1] else g[0] + data
            self._log(f"#{conn.id} {conn.via} -> garbage {len(g[0])} bytes")
        cut = script._take_once(script.cuts, command)
        if cut is not None:
            self._log(f"#{conn.id} {conn.via} -> {cut} of {len(data)} bytes, then close")
            self._send(conn, data[:cut])
            _close(conn)
            return
        if not data:
            return
        for f in frames:
            self._log(f"#{conn.id} {conn.via} -> {describe_raw(_as_frame(f, self.session))}")
        split = script.splits.get(command)
        if split is None:
            self._send(conn, data)
            return
        sizes, gap = split
        pos = 0
        for size in sizes:
            if pos >= len(data):
                break
            self._send(conn, data[pos:pos + size])
            pos += size
            time.sleep(gap)   # lets each part arrive in its own receive
        if pos < len(data):
            self._send(conn, data[pos:])


class GatewayFront(_Listener):
    """The gateway port: preamble, then the platform server's packets; TLS handshakes
    (first byte 0x16) on the same port serve the security check."""
    via = "gateway"

    def __init__(self, server, host="127.0.0.1", port=0, tls=None):
        super().__init__(server, host, port, tls)

    def _before_packets(self, conn):
        data = b""
        while len(data) < len(GATEWAY_PREAMBLE):
            part = conn.sock.recv(len(GATEWAY_PREAMBLE) - len(data))
            if not part:
                conn.error = "closed during the preamble"
                return False
            data += part
        if data.startswith(b"AGEN"):
            self._relay(conn, data)
            return False
        if data.startswith(b"RDPT"):
            self._tunnel(conn, data)
            return False
        conn.preamble = data
        with self.records._cond:
            conn.received_bytes += len(data)
            self.records._cond.notify_all()
        answer = self.script.gateway_answer
        accepted = data == GATEWAY_PREAMBLE and answer == 1
        if data != GATEWAY_PREAMBLE:
            answer = 0
        self.records._log(f"#{conn.id} gateway <- preamble {data.hex()}")
        raw = struct.pack("<I", answer) if isinstance(answer, int) else bytes(answer)
        self.records._answer(conn, PREAMBLE, [raw])
        if not accepted and self.script.gateway_keep_open and not conn.closed:
            # A gateway that refuses without closing: only the client can end it.
            conn.sock.settimeout(None)
            while conn.sock.recv(4096):
                pass
            with self.records._cond:
                conn.client_closed = True
                self.records._cond.notify_all()
            self.records._log(f"#{conn.id} gateway: the client closed after the refusal")
        return accepted and not conn.closed

    def _relay(self, conn, first):
        conn.relay = True
        try:
            _relay_to_agent(self, conn, first)
        except RecordError as e:
            conn.error = f"relay: {e}"
            self.records._log(f"#{conn.id} gateway error: {conn.error}")


    def _tunnel(self, conn, first):
        conn.tunnel = True
        try:
            _tunnel_to_inner_server(self, conn, first)
        except RecordError as e:
            conn.error = f"tunnel: {e}"
            self.records._log(f"#{conn.id} gateway error: {conn.error}")


def _read_exact(sock, n, have=b""):
    while len(have) < n:
        part = sock.recv(n - len(have))
        if not part:
            raise ConnectionError(f"closed after {len(have)} of {n} bytes of the request")
        have += part
    return have


def _pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (dst, src):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def _relay_to_agent(front, conn, first):
    """The gateway's relay: the request, the scripted answers, then bytes both ways between
    the client and the agent until either side closes."""
    data = _read_exact(conn.sock, RELAY_REQUEST_SIZE, first)
    host, port = dec_relay_request(data)
    server = front.records
    with server._cond:
        server.relays.append((host, port))
        server._cond.notify_all()
    server._log(f"#{conn.id} gateway <- relay to {host}:{port}")
    answers = list(front.script.relay_answers)
    agent = socket.create_connection((host, port), timeout=10)
    agent.settimeout(None)
    conn.sock.settimeout(None)
    for answer in answers:
        conn.sock.sendall(answer)
    if answers and answers[-1].lstrip().startswith(b"-"):
        agent.close()   # refused: the gateway ends the connection
        return
    back = threading.Thread(target=_pipe, args=(agent, conn.sock), daemon=True)
    back.start()
    _pipe(conn.sock, agent)
    back.join(timeout=30)
    agent.close()


def _tunnel_to_inner_server(front, conn, first):
    """The gateway's tunnel: the request, the scripted answer (open only when the inner
    server accepted the connection), then bytes both ways until either side closes."""
    try:
        data = _read_exact(conn.sock, TUNNEL_REQUEST.size, first)
    except ConnectionError as e:
        raise RecordError(str(e)) from None
    tunnel = dec_tunnel_request(data)
    server = front.records
    with server._cond:
        server.tunnels.append(tunnel)
        server._cond.notify_all()
    server._log(f"#{conn.id} gateway <- tunnel to {tunnel.inner_server}:{tunnel.ts_port} "
                f"agent {tunnel.agent_port} card {tunnel.mac}")
    answer = front.script.tunnel_answer
    inner = None
    if answer == TUNNEL_OPEN:
        try:
            inner = socket.create_connection((tunnel.inner_server, tunnel.ts_port), timeout=10)
        except OSError as e:
            server._log(f"#{conn.id} gateway: inner server unreachable ({e})")
            answer = TUNNEL_REFUSED
    with server._cond:
        tunnel.answer = answer
        server._cond.notify_all()
    conn.sock.settimeout(None)
    conn.sock.sendall(struct.pack("<I", answer & 0xFFFFFFFF))
    if inner is None:
        return   # refused: the gateway ends the connection
    inner.settimeout(None)
    back = threading.Thread(target=_pipe, args=(inner, conn.sock), daemon=True)
    back.start()
    _pipe(conn.sock, inner)
    back.join(timeout=30)
    inner.close()


def _as_frame(f, session):
    if isinstance(f, (bytes, bytearray)):
        return bytes(f)
    command, body, *rest = f
    return frame(command, rest[0] if rest else session, body)


def _close(conn):
    if conn.closed:
        return
    conn.closed = True
    try:
        conn.sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    conn.sock.close()


# ---------------------------------------------------------------- default answers

def _w(server):
    return Writer(server.script.encoding)


def _on_version(server, pkt):
    w = _w(server)
    enc_version_rep(w, server.script.version_reply)
    return [(CMD_VERSION_REP, w.value())]


def _on_gateway_hello(server, pkt):
    w = _w(server)
    enc_security_mode(w, server.script.security_mode)
    return [(CMD_SECURITY_MODE, w.value())]


def _on_logon(server, pkt):
    script = server.script
    reply = script.logon
    f = pkt.fields
    if script.users is not None:
        plain = f["password_plain"]
        expected = script.users.get(f["user"])
        if expected is None or plain is None or \
                plain.split(b"\0", 1)[0] != expected.encode(script.encoding):
            reply = LogonReply.failure(script.bad_credentials_result)
    session = 0
    if reply.result == 0:
        session = script.session_number
    with server._cond:
        server.logons.append(pkt)
        if reply.result == 0:
            server.session = session
            server.logged_on = True
        elif reply.result == 17:
            server.session = reply.new_session
    w = _w(server)
    enc_logon_rep(w, reply, script.catalogue)
    return [(CMD_LOGON_REP, w.value(), session)]


def _on_refresh(server, pkt):
    w = _w(server)
    enc_refresh_rep(w, server.script.refresh_result, server.script.catalogue)
    return [(CMD_REFRESH_APPS_REP, w.value())]


def _on_get_icon(server, pkt):
    script = server.script
    name = pkt.fields["name"]
    frames = []
    if name in script.icons:
        w = _w(server)
        enc_icon_file(w, name, script.icons[name])
        frames.append((script.icon_command, w.value()))
    frames.append((CMD_ICON_END, b""))   # 33 has no fields
    return frames


def _on_get_file(server, pkt):
    name = pkt.fields["name"]
    if name not in server.script.files:
        return []
    w = _w(server)
    enc_file(w, name, server.script.files[name])
    return [(CMD_FILE, w.value())]


def _on_web_logon(server, pkt):
    script = server.script
    reply = script.web_logon
    session = script.session_number if reply.result == 0 else 0
    with server._cond:
        server.logons.append(pkt)
        if reply.result == 0:
            server.session = session
            server.logged_on = True
        elif reply.result == 17:
            server.session = reply.new_session
    w = _w(server)
    enc_web_logon_rep(w, reply)
    return [(CMD_WEB_LOGON_REP, w.value(), session)]


def _on_start_app(server, pkt):
    script = server.script
    answer = script.start_app
    if isinstance(answer, dict):
        answer = answer.get(pkt.fields["name"], StartAppReply.failure(2))
    if answer is None:
        return []
    w = _w(server)
    enc_start_app_rep(w, answer, script.platform_key)
    return [(CMD_START_APP_REP, w.value())]


_DEFAULTS = {
    CMD_VERSION: _on_version, CMD_GATEWAY_HELLO: _on_gateway_hello, CMD_LOGON: _on_logon,
    CMD_REFRESH_APPS: _on_refresh, CMD_GET_ICON: _on_get_icon, CMD_GET_FILE: _on_get_file,
    CMD_WEB_LOGON: _on_web_logon, CMD_START_APP: _on_start_app,
}


# ---------------------------------------------------------------- logging

_SECRET_FIELDS = ("password", "second", "password_plain", "old", "new")


def describe(pkt):
    name = COMMAND_NAMES.get(pkt.command, "?")
    text = f"{pkt.command} {name} session={pkt.session:#x} len={len(pkt.body)}"
    if pkt.fields:
        text += " " + " ".join(
            f"{k}=<{len(v)} bytes>" if k in _SECRET_FIELDS and isinstance(v, (bytes, str))
            else f"{k}={v!r}"
            for k, v in pkt.fields.items())
    if pkt.error:
        text += f" error={pkt.error!r}"
    return text


def describe_raw(raw):
    if len(raw) < HEADER_SIZE:
        return f"raw {raw.hex()}"
    _, command, session = HEADER.unpack_from(raw)
    return (f"{command} {COMMAND_NAMES.get(command, '?')} session={session:#x} "
            f"len={len(raw) - HEADER_SIZE}")


# ---------------------------------------------------------------- command line

def main(argv=None):
    ap = argparse.ArgumentParser(description="platform server and gateway simulator")
    ap.add_argument("--demo", action="store_true", help="sample catalogue and icons")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--gateway-port", type=int)
    ap.add_argument("--port-file")
    ap.add_argument("--security-mode", type=int, default=0)
    ap.add_argument("--cert-dir")
    ap.add_argument("--config", default=str(DEFAULT_CONFIG))
    ap.add_argument("--session", type=lambda s: int(s, 0), default=0x12345678)
    ap.add_argument("--inner-port", type=int,
                    help="answer every application start with a direct session on 127.0.0.1 at this port")
    args = ap.parse_args(argv)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())

    catalogue = sample_catalogue() if args.demo else Catalogue()
    script = Script(catalogue=catalogue, icons=icons_for(catalogue),
                    security_mode=args.security_mode, session_number=args.session,
                    platform_key=read_platform_key(args.config))
    if args.inner_port:
        script.start_app = StartAppReply(inner_server="127.0.0.1", ts_port=args.inner_port)
    if args.demo:
        assist_sim.demo(script)

    def log(line):
        stamp = datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]
        print(f"{stamp} {line}", flush=True)

    tmp = None
    cert_dir = args.cert_dir
    if args.gateway_port is not None and cert_dir is None:
        tmp = tempfile.TemporaryDirectory(prefix="zn-sim-cert-")
        cert_dir = tmp.name
    server = PlatformServer(script, port=args.port, log=log).start()
    gateway = None
    if args.gateway_port is not None:
        gateway = GatewayFront(server, port=args.gateway_port,
                               tls=make_tls_files(cert_dir)).start()
    lines = [f"port={server.port}"]
    if gateway:
        lines += [f"gateway_port={gateway.port}", f"cert_dir={cert_dir}"]
    if args.port_file:   # whole at once: a reader never sees half a file
        part = args.port_file + ".part"
        pathlib.Path(part).write_text("\n".join(lines) + "\n")
        os.replace(part, args.port_file)
    print("listening " + " ".join(lines), flush=True)
    if args.demo:   # the demo asks for remote assistance when it is ready for the question
        signal.signal(signal.SIGUSR1, lambda *_: assist_sim.demo_request(server))

    while not done.wait(1):
        pass
    if gateway:
        gateway.stop()
    server.stop()
    if tmp:
        tmp.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
