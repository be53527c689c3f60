#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.

    python3 fuzz/make_seeds.py

Each seed follows the input layout of its target (selector bytes, bucket fill, script bytes)
and then the layout the decoder reads, so a short fuzz run starts inside the records instead
of at their first length check. The folders are rebuilt from scratch on every run and the
bytes come out the same each time: no clock, no compressor (zlib streams are stored blocks),
random numbers from a fixed seed.
"""
import os
import random
import re
import binascii
import shutil
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
MAX_SEED_BYTES = 16 * 1024

_written = {}


def seed(target, name, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    data = bytes(data)
    assert len(data) <= MAX_SEED_BYTES, (target, name, len(data))
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    assert name not in _written.setdefault(target, set()), (target, name)
    _written[target].add(name)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- byte helpers ----

def u8(v):
    return struct.pack("<B", v & 0xFF)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def ansi(s):
    # The decoders keep texts as ANSI code page bytes.
    return s.encode("cp1252")


def wide(s):
    """32-bit count of UTF-16 units, then the units (the WM_COPYDATA records)."""
    units = s.encode("utf-16-le")
    return le32(len(units) // 2) + units


def text(s):
    """32-bit byte count, then the bytes (the server records and bucket streams)."""
    b = ansi(s) if isinstance(s, str) else bytes(s)
    return le32(len(b)) + b


def stored_zlib(data):
    """A zlib stream of stored blocks, built by hand so it does not depend on the zlib build."""
    out = bytearray(b"\x78\x01")
    if not data:
        out += b"\x01\x00\x00\xff\xff"
    for at in range(0, len(data), 65535):
        piece = data[at:at + 65535]
        last = at + 65535 >= len(data)
        out += bytes([1 if last else 0]) + struct.pack("<HH", len(piece), len(piece) ^ 0xFFFF) + piece
    a, b = 1, 0
    for c in data:
        a = (a + c) % 65521
        b = (b + a) % 65521
    out += struct.pack(">I", (b << 16) | a)
    return bytes(out)


# ---- ciphers and hex ----

def hex_seeds():
    t = "fuzz_hex_decode"
    seed(t, "key-digest.txt", bytes(range(0, 256, 9)).hex())
    seed(t, "one-byte.txt", "00")
    seed(t, "all-nibbles.txt", "0123456789abcdeffedcba9876543210")
    seed(t, "upper-case-refused.txt", "DEADBEEF")
    seed(t, "odd-length.txt", "abc")
    seed(t, "not-a-digit.txt", "0g12")


ZNL_SEED = 0x2B


def znl_fold(v):
    v &= 0xFF
    return v - 127 if v > 127 else v


def znl_encrypt(plain):
    n = len(plain)
    if n == 0:
        return b""
    if n == 1:
        return bytes([znl_fold(ZNL_SEED + plain[0])])
    out = [znl_fold(plain[i] + plain[i + 1]) for i in range(n - 1)]
    out.append(znl_fold(out[0] + plain[n - 1]))
    return bytes(out)


def znl_seeds():
    t = "fuzz_znl"
    seed(t, "saved-password-cipher.bin", znl_encrypt(b"Passw0rd!"))
    seed(t, "one-byte-cipher.bin", znl_encrypt(b"a"))
    seed(t, "command-line-value-cipher.bin", znl_encrypt(b"/server:10.0.0.8 /port:36990 /user:ann.lee"))
    # plain 7-bit text: the target's round trip runs on it
    seed(t, "user-name-plain.txt", "ann.lee")
    seed(t, "high-bytes.bin", bytes([0x80, 0xC3, 0xA9, 0xFF, 0x7F, 0x41]))
    seed(t, "nul-inside.bin", b"ab\x00cd")


ZNR_TABLE = bytes([
    0x5A, 0x3C, 0x91, 0xE7, 0x2D, 0xB4, 0x68, 0x0F, 0xC3, 0x7E, 0x19, 0xA6, 0x44, 0xD8, 0x8B, 0x33,
    0xF1, 0x26, 0x9D, 0x57, 0xBE, 0x0A, 0x72, 0xEC, 0x4F, 0x95, 0x1B, 0xC9, 0x60, 0xAD, 0x38, 0xD2,
])


def znr_encrypt(plain, key):
    body = bytes(p ^ ZNR_TABLE[key[i % len(key)]] for i, p in enumerate(plain))
    return bytes([len(key)]) + bytes(key) + body


def znr_seeds():
    t = "fuzz_znr_decrypt"
    seed(t, "key4-password.bin", znr_encrypt(b"Secret#1", [3, 17, 0, 31]))
    seed(t, "key1-empty-text.bin", znr_encrypt(b"", [5]))
    seed(t, "key40-long-text.bin",
         znr_encrypt(b"user=ann.lee;domain=CORP;app=Calculator;mode=1", [(i * 7) % 32 for i in range(40)]))
    seed(t, "key-byte-32.bin", bytes([2, 4, 32]) + b"xyz")
    seed(t, "key-length-zero.bin", bytes([0]) + b"abc")
    seed(t, "shorter-than-key.bin", bytes([8, 1, 2, 3]))


# ---- agent library ----

def agentconfig_seeds():
    t = "fuzz_agentconfig"
    seed(t, "config-base-crlf.ini",
         "; agent settings\r\n"
         "Port = 1234\r\n"
         "[Base]\r\n"
         "  SSOEnabled = 1 ; on\r\n"
         "Z3SSOEnabled=0\r\n"
         "ReconnEnabled=1\r\n"
         "Root=CN=Users,DC=corp,DC=example // default\r\n"
         "[Other]\r\n"
         "Port=2\r\n"
         "Port=3\r\n")
    seed(t, "config-sections-lf.ini",
         "[Security]\n"
         "PlatformKey=0123456789abcdefghijklmnopqrstuv\n"
         "[ Log ]\n"
         "Level = 3\n"
         "File=C:\\ProgramData\\agent.log\n"
         "[X]\n"
         "after-one-char-section=kept in Log\n"
         "=no key\n"
         "no equals sign\n")
    # one line over the 1023-byte read buffer: the reader hands it on as two lines
    seed(t, "line-over-buffer.ini", "[Base]\nRoot=" + "OU=Team," * 130 + "DC=example\nSSO=1\n")
    seed(t, "nul-ends-line.ini", b"[Base]\nSSO=1\x00ignored=2\nKey=v\n")
    seed(t, "comments-only.ini", "// nothing here\n;\n[]\n[B]\n   \n")


def items(*parts):
    """Item area of an agent payload: each item a big-endian length and its bytes."""
    out = b""
    for p in parts:
        if isinstance(p, int):
            p = be32(p)  # numbers travel as 4-byte items
        elif isinstance(p, str):
            p = ansi(p)
        out += be32(len(p)) + p
    return out


def agentpayload_seeds():
    t = "fuzz_agentpayload"
    # first byte: decoder (0..12, others the bare item reader); then the item area
    seed(t, "00-string-list.bin", b"\x00" + items("Administrators", "Remote Desktop Users", "", "Sales"))
    seed(t, "02-string-triples.bin",
         b"\x02" + items("ann", "Ann Lee", "sales", "bob", "Bob Stone", "support", "left-over"))
    seed(t, "03-group-and-users.bin", b"\x03" + items("Sales", "ann", "bob", "carol"))
    seed(t, "05-session-count.bin", b"\x05" + be32(3))
    seed(t, "06-users.bin", b"\x06" + items("ann", "Ann Lee, sales", "bob", ""))
    seed(t, "08-sessions.bin",
         b"\x08" + items(2, "RDP-Tcp#0", "00-11-22-33-44-55", "Active", "10.0.0.21",
                         5, "Console", "00-11-22-33-44-66", "Disc", "10.0.0.22"))
    seed(t, "09-printers.bin", b"\x09" + items(2, "HP LaserJet (redirected 2)", 0, "Microsoft Print to PDF"))
    seed(t, "10-file-attrs-name-too-long.bin", b"\x0a" + items("report.docx", 0, "Archive", 1, "x" * 1024, 0))
    # the only name the target lets through; the folder does not exist, so nothing is written
    seed(t, "12-files-expected-name.bin", b"\x0c" + items("/nonexistent-dir/zn-fuzz/out.bin", b"%PDF-1.4\n"))
    seed(t, "13-item-length-past-end.bin", b"\x0d" + items("first") + be32(100) + b"short")


def agentproto_seeds():
    t = "fuzz_agentproto"

    def request(task, env, root, block):
        return be32(task) + be32(env) + be32(len(root)) + ansi(root) + be32(len(block)) + block

    def block(area):
        return be32(len(area)) + area

    # first byte: piece size (n % 7 + 1) the bytes are fed in
    seed(t, "request-group-members.bin",
         b"\x06" + request(16, 1, "CN=Users,DC=corp,DC=example", block(items("Sales", "ann", "bob"))))
    seed(t, "request-without-block.bin", b"\x02" + request(24, 0, "", b""))
    seed(t, "request-root-too-long.bin", b"\x00" + be32(1) + be32(0) + be32(2000) + b"CN=")
    seed(t, "request-block-too-short.bin", b"\x03" + be32(27) + be32(0) + be32(0) + be32(2) + b"\x00\x00")
    seed(t, "request-count-mismatch.bin", b"\x04" + request(28, 0, "", be32(4) + be32(4) + b"abcd"))
    # status word in little-endian order, then the result block
    seed(t, "response-result.bin", b"\x05" + le32(0) + block(items("C:\\Users\\ann", 1, "notes.txt", 0)))
    seed(t, "response-error-status.bin", b"\x01" + le32(0xE6000003))
    seed(t, "response-zero-length.bin", b"\x00" + le32(0) + be32(0))
    # file-stream records as ByteStream writes them: a word, then length+1, text and NUL
    seed(t, "bytestream-records.bin",
         b"\x06" + le32(0x10) + le32(9) + b"C:\\dl\\in\x00" + le32(0x20) + le32(11) + b"readme.txt\x00"
         + le32(5) + le32(40) + b"bad")


# ---- buffers ----

def bucket_stream_seeds():
    t = "fuzz_bucket_stream"

    def make(per_bucket, script, values):
        """values: one value per read of the script, for the four passes the target makes."""
        body = b""
        it = iter(values)
        for _ in range(4):
            for op in script:
                op %= 5
                if op == 0:
                    body += u8(next(it))
                elif op == 1:
                    body += le16(next(it))
                elif op == 2:
                    body += le32(next(it))
                elif op == 3:
                    body += text(next(it))
                else:
                    body += bytes(next(it)).ljust(700, b"\x00")[:700]
        return bytes([(per_bucket - 1) % 256, len(script)]) + bytes(script) + body

    # packet headers: length, command, session, crossing 7-byte buckets
    seed(t, "headers-fill7.bin",
         make(7, [2, 1, 2], [16, 111, 1, 22, 29, 1, 10, 112, 1, 14, 33, 1]))
    seed(t, "texts-fill3.bin",
         make(3, [3, 3, 0], ["ann", "00-11-22-33-44-55", 1, "bob", "", 0, "Calculator", "calc.ico", 2,
                             "", "x", 255]))
    seed(t, "all-reads-fill256.bin",
         make(256, [0, 1, 2, 3, 4],
              [1, 2, 3, "a.ico", b"\x00\x00\x01\x00" * 20] * 4))
    seed(t, "text-count-past-end.bin", bytes([9, 1, 3]) + le32(5000) + b"short")
    seed(t, "reads-past-end.bin", bytes([0, 3, 2, 2, 2]) + b"\x01\x02\x03\x04\x05")


def byte_buffer_seeds():
    t = "fuzz_byte_buffer"

    def make(script, strings, trailer=None, cut=0):
        """A block that satisfies the target's 64 reads for this script byte."""
        body = b""
        s_it = iter(strings)
        for i in range(64):
            op = (script + i * (script | 1)) % 5
            if op == 0:
                body += u8(i)
            elif op == 1:
                body += le16(0x100 + i)
            elif op == 2:
                body += le32(0x10000 + i)
            elif op == 3:
                body += wide(next(s_it, ""))
            else:
                body += bytes(range(i, i + 16))
        if cut:
            body = body[:-cut]
        if script & 0x80:
            body += le32(len(body) if trailer is None else trailer)
        return bytes([script]) + body

    names = ["Calculator", "C:\\Program Files\\calc.exe", "ann", "Zo\u00eb", ""] * 3
    seed(t, "script-03-reads.bin", make(0x03, names))
    seed(t, "script-0e-reads.bin", make(0x0E, names))
    seed(t, "script-a1-with-trailer.bin", make(0xA1, names))
    seed(t, "script-f3-short-block.bin", make(0xF3, names, cut=9))
    seed(t, "string-count-too-big.bin", bytes([0x03]) + le32(0x40000000) + b"ab")
    seed(t, "trailer-without-room.bin", bytes([0x80, 1, 2]))


# ---- WM_COPYDATA records ----

def record_block(type_, fields, trailer=None):
    """16-bit type, fields, 32-bit trailer holding the bytes before it."""
    b = le16(type_) + fields
    return b + le32(len(b) if trailer is None else trailer)


def cntr_seeds():
    t = "fuzz_cntr_messages"
    seed(t, "command-disconnect.bin", record_block(9, b""))
    seed(t, "value-input-language.bin", record_block(6, le32(0x04090409)))
    seed(t, "focus-message.bin",
         record_block(26, le32(0x0102) + le32(0x41) + le32(0x001E0001) + wide("A") + le16(1) + le16(0) + le16(2)))
    params = (wide("ann") + wide("00-11-22-33-44-55") + le16(1) + wide("gw.corp.example") + le32(443)
              + le32(3389) + wide("CORP") + wide("ann") + wide("Secret#1") + u8(1) + u8(0) + u8(1) + le32(24)
              + u8(1) + wide("C:\\Windows\\System32\\calc.exe") + le16(0) + wide("Calc") + wide("Calculator")
              + wide("10.0.0.8") + le32(36990) + wide("/new") + wide("C:\\Users\\ann") + wide("calc.exe")
              + wide("calc.exe") + wide("calc.ico"))
    seed(t, "params-application-with-icon.bin", record_block(36, params))
    seed(t, "register-connector.bin", record_block(37, wide("{4F2A-connector-1}") + le32(0x000A0B1C)))
    seed(t, "status-app-shown.bin", record_block(38, le32(0xFFFFFFFF)))
    seed(t, "language-list.bin",
         record_block(39, le32(0x000A0B1C) + le32(2) + u8(1)
                      + le32(0x04090409) + wide("English (United States)") + u8(1)
                      + le32(0x08040804) + wide("\u4e2d\u6587 (\u7b80\u4f53)") + u8(0)))
    seed(t, "app-start-web-link.bin",
         record_block(40, le16(4) + wide("https://intranet.corp.example/") + wide("iexplore.exe") + wide("web.ico")))
    seed(t, "ime-text.bin", record_block(131, text(b"\xc4\xe3\xba\xc3")))
    # the trailer's value is not read and bytes after the last field are left alone
    seed(t, "status-odd-trailer-extra-byte.bin", record_block(38, le32(2) + u8(0x5A), trailer=7))


def connector_args_seeds():
    t = "fuzz_connector_args"

    def line(s):
        return s.encode("utf-16-le")

    seed(t, "five-arguments.bin", line("192.168.1.7 4294967295 2 77 1"))
    seed(t, "identifier-only.bin", line("10.0.0.8"))
    seed(t, "blank-runs-and-tabs.bin", line("  srv\t 131090  0 \t 5 0 "))
    seed(t, "number-past-32-bits.bin", line("srv 4294967296 0 1 0"))
    seed(t, "six-arguments.bin", line("srv 1 0 1 0 extra"))
    seed(t, "cjk-identifier.bin", line("\u670d\u52a1\u5668 65538 1 3 1"))


def start_records_seeds():
    t = "fuzz_start_records"

    def shortcut(code, app, user, pwd, extra=b"", trailer=None):
        return record_block(41, le16(code) + wide(app) + wide(user) + wide(pwd) + extra, trailer)

    def web(server, port, conn, user, pwd, app, mac, extra=b""):
        f = (wide(server) + le32(port) + le16(conn) + le16(0) + le32(24) + wide(user) + wide(pwd) + wide(app)
             + le32(1) + le32(0) + wide("") + wide("zh-cn") + wide("") + u8(1) + u8(0) + u8(1) + wide(app)
             + le16(2))
        for i in range(6):
            f += wide("" if i % 2 else "arg%d" % (21 + i))
        f += u8(0) + u8(1) + u8(0) + wide(mac) + extra
        return record_block(42, f)

    seed(t, "shortcut-application.bin", shortcut(0, "Calculator", "ann", "Secret#1"))
    seed(t, "shortcut-desktop-empty-texts.bin", shortcut(5, "", "", ""))
    seed(t, "web-start-direct.bin", web("10.0.0.8", 36990, 0, "ann", "Secret#1", "Calculator", "00-11-22-33-44-55"))
    seed(t, "web-start-gateway.bin",
         web("gw.corp.example", 443, 1, "zo\u00eb", "p\u00e4ss", "\u8ba1\u7b97\u5668", "00-11-22-33-44-66"))
    seed(t, "shortcut-bad-trailer.bin", shortcut(0, "Calc", "ann", "x", trailer=3))
    seed(t, "web-start-extra-byte.bin", web("10.0.0.8", 1, 0, "u", "p", "a", "m", extra=b"\x00"))


def start_args_seeds():
    t = "fuzz_start_args"

    def line(debug, args, port_choice=0):
        # first byte: the "Debug" value and which "Temp" port is set; then the arguments as
        # UTF-16 units, each ended by a zero unit
        return bytes([debug | (port_choice << 2)]) + b"".join(a.encode("utf-16-le") + b"\x00\x00" for a in args)

    def hex_user(name):
        return (name + "\0").encode("utf-16-le").hex().upper()

    def web(server, port, mode, user, app, mac):
        a = ["0", "0", server, str(port), str(mode), "0", "0", user, "7a3f9c01", app, "1", "2", "", "zh-cn", "",
             "1", "0", "1", app, "2"]
        a += ["" if i % 2 else "arg%d" % (21 + i) for i in range(6)]
        return a + ["0", "1", "0", mac, "1"]

    seed(t, "interactive.bin", line(0, []))
    seed(t, "shortcut.bin", line(0, ["Calculator", "13", hex_user("ann"), "5f0e7a"]))
    seed(t, "shortcut-load-test.bin", line(2, ["Calculator", "0", "ann", "pw", "12-00-00-00-00-00"]))
    seed(t, "shortcut-hex-odd-and-signs.bin", line(0, ["Notes", " -7", hex_user("zo\u00eb")[:-1], ""]))
    seed(t, "web-start-gateway-port.bin", line(0, web("gw.corp.example", 443, 0, "ann", "Calculator",
                                                      "00-11-22-33-44-55"), port_choice=1))
    seed(t, "web-start-cjk.bin", line(1, web("10.0.0.8", 36990, 1, "\u5f20\u4e09", "\u8ba1\u7b97\u5668",
                                             "00-11-22-33-44-66"), port_choice=2))
    seed(t, "load-test-count.bin", line(2, ["+2147483648"]))


# ---- files and transfers ----

def filestream_seeds():
    t = "fuzz_filestream"

    def rec(size, attrs, block, name):
        n = ansi(name) + b"\x00"
        return le32(16 + len(n)) + le32(size) + le32(attrs) + le32(block) + le32(len(n)) + n

    def file_rec(name, content, block=1024):
        return rec(len(content), 0x20, min(len(content), block), name) + content

    end = rec(0xFFFFFFFF, 0, 0, "")
    # first byte: piece size (n % 13 + 1); names relative pass the run without a target
    seed(t, "folder-and-files.bin",
         b"\x04" + rec(0, 0x10, 0, "docs") + file_rec("docs\\readme.txt", b"hello from the agent\r\n")
         + file_rec("docs\\empty.txt", b"") + end)
    # names below C:\dl pass the run with that target
    seed(t, "target-prefixed-names.bin",
         b"\x0c" + rec(0, 0x10, 0, "C:\\dl") + rec(0, 0x10, 0, "C:\\dl\\sub")
         + file_rec("C:\\dl\\sub\\a.bin", bytes(range(256)) * 2, block=200) + end)
    seed(t, "end-record-with-code.bin", b"\x00" + rec(0xFFFFFFFF, 0, 5, ""))
    seed(t, "name-with-dotdot.bin", b"\x01" + file_rec("..\\boot.ini", b"x") + end)
    seed(t, "directory-with-size.bin", b"\x02" + rec(10, 0x10, 0, "dir") + end)
    seed(t, "bad-block-size.bin", b"\x03" + rec(10, 0x20, 2048, "a.txt") + b"0123456789" + end)
    seed(t, "name-length-mismatch.bin", b"\x05" + le32(22) + le32(0) + le32(0x10) + le32(0) + le32(9) + b"abcde\x00")
    seed(t, "truncated-content.bin", b"\x06" + rec(100, 0x20, 100, "a.txt") + b"only some")
    seed(t, "record-too-long.bin", b"\x07" + le32(5000))
    # the same bytes also go to the name check on their own
    seed(t, "plain-relative-name.txt", "\x08reports\\2024\\q3 summary.pdf")


def relay_answer_seeds():
    t = "fuzz_relay_answer"
    seed(t, "open-zero.txt", "0000")
    seed(t, "open-port.txt", "  36990")
    seed(t, "refused-minus-one.txt", "  -1")
    # the answer ends at its first NUL, so this is still too short to read
    seed(t, "nul-cuts-short.bin", b"-1\x00\x00\x00")
    seed(t, "signed-plus.txt", "+42 ok")
    seed(t, "not-a-number.txt", "busy")
    seed(t, "huge-number.txt", "123456789012345678901234567890")


def transfer_target_seeds():
    t = "fuzz_transfer_target"
    # first byte: 0 a file, 1 a folder; then the remote path the server sends
    seed(t, "file.txt", "\x00C:\\data\\report.txt")
    seed(t, "folder.txt", "\x01C:\\data\\logs\\")
    seed(t, "slash-dot-dot.txt", "\x00a/../../e.exe")
    seed(t, "dot-dot-folder.txt", "\x01C:\\x\\..\\")
    seed(t, "device-and-stream.txt", "\x00C:\\x\\nul.txt:hidden")
    seed(t, "trailing-dots.txt", "\x01C:\\x\\... \\")


def icon_file_seeds():
    t = "fuzz_icon_file"

    def group(entries, type_=1, count=None):
        g = le16(0) + le16(type_) + le16(len(entries) if count is None else count)
        for w, h, colors, planes, bits, size, id_ in entries:
            g += bytes([w, h, colors, 0]) + le16(planes) + le16(bits) + le32(size) + le16(id_)
        return g

    def bitmap(w, h, bits):
        palette = (1 << bits) * 4 if bits <= 8 else 0
        xor = ((w * bits + 31) // 32) * 4 * h
        mask = ((w + 31) // 32) * 4 * h
        header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, bits, 0, xor + mask, 0, 0, 0, 0)
        pal = bytes((i * 37) & 0xFF for i in range(palette))
        pixels = bytes((i * 13 + 1) & 0xFF for i in range(xor))
        return header + pal + pixels + b"\x00" * mask

    def png(w, h):
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", binascii.crc32(kind + data))
        raw = b"".join(b"\x00" + b"\x80\x40\x20\xff" * w for _ in range(h))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", stored_zlib(raw)) + chunk(b"IEND", b""))

    def icon(entries, images, **kw):
        g = group(entries, **kw)
        return bytes([len(g)]) + g + b"".join(images)

    b16 = bitmap(16, 16, 4)
    b32 = bitmap(16, 16, 32)
    p = png(4, 4)
    # first byte: size of the group; then the group and the images it counts
    seed(t, "bitmap-16-colours.bin", icon([(16, 16, 16, 1, 4, len(b16), 1)], [b16]))
    seed(t, "bitmap-and-png.bin",
         icon([(16, 16, 0, 1, 32, len(b32), 1), (0, 0, 0, 1, 32, len(p), 2)], [b32, p]))
    seed(t, "png-only.bin", icon([(4, 4, 0, 1, 32, len(p), 7)], [p]))
    seed(t, "group-wrong-type.bin", icon([(16, 16, 16, 1, 4, len(b16), 1)], [b16], type_=2))
    seed(t, "group-counts-too-many.bin", icon([(16, 16, 16, 1, 4, len(b16), 1)], [b16], count=3))
    seed(t, "bitmap-header-too-short.bin", icon([(16, 16, 16, 1, 4, 30, 1)], [le32(12) + b16[4:30]]))

    # icon files as the server sends them for the browser's lists
    t = "fuzz_icon_file_read"

    def ico(images, type_=1, count=None, offsets=None):
        head = le16(0) + le16(type_) + le16(len(images) if count is None else count)
        at = 6 + 16 * len(images)
        body = b""
        for i, (w, h, bits, data) in enumerate(images):
            offset = at if offsets is None else offsets[i]
            head += bytes([w, h, 0, 0]) + le16(1) + le16(bits) + le32(len(data)) + le32(offset)
            at += len(data)
            body += data
        return head + body

    b32x32 = bitmap(32, 32, 32)
    seed(t, "two-sizes.ico", ico([(32, 32, 32, b32x32), (16, 16, 32, b32)]))
    seed(t, "bitmap-and-png.ico", ico([(16, 16, 4, b16), (0, 0, 32, p)]))
    seed(t, "cursor-type.ico", ico([(16, 16, 4, b16)], type_=2))
    seed(t, "count-too-many.ico", ico([(16, 16, 4, b16)], count=4))
    seed(t, "offset-past-end.ico", ico([(16, 16, 4, b16)], offsets=[0xFFFFFFF0]))


# ---- server protocol ----

def record_index(name):
    """Position of a record in the target's list (its first byte picks one); read from the
    target's source, so the seeds follow when the list changes."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fuzz_protocol_records.cpp")) as f:
        source = f.read()
    listed = re.search(r"using all_records = std::tuple<(.*?)>;", source, re.S).group(1)
    names = [n.strip() for n in listed.split(",")]
    return names.index(name)


def catalogue_sections(with_names):
    s = (le16(0) + text("Calculator") + text("Windows calculator") + text("calc.ico")
         + le16(1) + text("Office") + text("Office suite")
         + le32(2) + text("Word") + text("Editor") + text("word.ico") + text("Sheet") + text("") + text("s.ico")
         + le16(2) + text("Q3 report.xlsx") + text("a file") + text("xls.ico")
         + le16(3) + text("Shared") + text("\\\\files\\shared")
         + le16(4) + text("Intranet") + text("https://intranet.corp.example/")
         + le16(5) + text("Desktop") + text("full desktop"))
    if with_names:
        s += le16(6) + le32(2) + text("bob") + u8(1) + text("eve") + u8(0)
    return s


def print_fields(paper_mode, form, file_name, document, file_size=None):
    """Fields of command 135 after the session number."""
    return (le32(paper_mode) + ansi(form).ljust(32, b"\x00")[:32] + le32(210000) + le32(297000)
            + le32(0) + le32(0) + le32(297000) + le32(210000) + le16(9) + le16(1) + le16(1)
            + ansi(file_name).ljust(29, b"\x00")[:29] + le32(len(document) if file_size is None else file_size)
            + stored_zlib(document))


PDF = (b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       b"2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")


def protocol_records_seeds():
    t = "fuzz_protocol_records"

    def rec(name, fill, body):
        # first byte: record; second: bucket fill (n % 1024 + 1); the target adds the header
        return bytes([record_index(name), fill]) + body

    seed(t, "logon-reply-ok.bin",
         rec("LogonRepRecord", 63, le16(0) + bytes([1, 0, 0, 1]) + le32(7) + le32(600000) + bytes([1, 0, 1])
             + text("Welcome, Ann") + text(b"\x00\xff\x10") + catalogue_sections(True)))
    seed(t, "logon-reply-change-password.bin",
         rec("LogonRepRecord", 5, le16(11) + text("Password expired") + text("") + text("at least 8 characters")))
    seed(t, "logon-request.bin",
         rec("LogonRecord", 2, le16(3) + text("ann") + text("c1") + text("c2") + text("00-11-22-33-44-55")
             + text("6.0")))
    seed(t, "start-app-reply.bin",
         rec("StartAppRepRecord", 11, le16(0) + text("10.0.0.8") + le32(443) + le32(3389) + text("CORP")
             + text("ann") + text(b"\x01\x02\x03") + text("calc.exe") + le16(0) + text("C:\\Windows")
             + bytes([1, 0, 1]) + text("Calculator") + text("")))
    seed(t, "online-users.bin",
         rec("OnlineUsersRecord", 3, le32(2) + le32(1) + text("ann") + u8(0) + le32(2) + text("bob") + u8(1)))
    seed(t, "online-users-count-too-big.bin",
         rec("OnlineUsersRecord", 255, le32(100000) + le32(1) + text("ann") + u8(0)))
    seed(t, "web-logon-reply-ok.bin",
         rec("WebLogonRepRecord", 7, le16(0) + u8(1) + le32(1) + le32(2) + text("gw.corp.example")
             + le32(2) + text("Ethernet") + text("Wi-Fi") + le32(3) + text("6.1")))
    seed(t, "notices.bin",
         rec("NoticesRecord", 9, text("2024-05-01 09:00") + text("admin") + text("Maintenance tonight")
             + text("2024-05-02 10:30") + text("") + text("Done")))
    seed(t, "print-data.bin",
         rec("SendPrintDataRecord", 40, print_fields(3, "A4 custom", "Q3 report.pdf", PDF)))
    seed(t, "download-file-task.bin",
         rec("DownloadFileRecord", 1, le32(7) + text("10.0.0.21") + le32(36990) + text("C:\\Users\\ann\\docs\\")))


def catalogue_seeds():
    t = "fuzz_protocol_catalogue"

    def cat(logon, per_bucket, body):
        # first byte: bit 0 the reply kind (1 logon), the rest the bucket fill
        return bytes([(1 if logon else 0) | (((per_bucket - 1) % 64) << 1)]) + body

    seed(t, "logon-every-section.bin", cat(True, 13, catalogue_sections(True)))
    seed(t, "refresh-every-section.bin", cat(False, 64, catalogue_sections(False)))
    seed(t, "logon-two-name-tables.bin",
         cat(True, 1, le16(6) + le32(1) + text("ann") + u8(1) + le16(4) + text("web") + text("http://x")
             + le16(6) + le32(1) + text("bob") + u8(0)))
    seed(t, "unknown-tags-between.bin",
         cat(False, 5, le16(0) + text("a") + text("") + text("") + le16(7) + le16(0xFFFF) + le16(6)
             + le16(3) + text("dir") + text("")))
    # a description longer than a bucket is read in two pieces
    seed(t, "refresh-long-description.bin",
         cat(False, 64, le16(2) + text("Handbook.pdf") + text("Chapter list: " + "intro, " * 160) + text("pdf.ico")))
    seed(t, "group-count-too-big.bin", cat(True, 8, le16(1) + text("g") + text("") + le32(70000) + text("x")))
    seed(t, "truncated-section.bin", cat(True, 4, le16(0) + text("Calculator") + le32(40) + b"cut"))


def print_data_seeds():
    t = "fuzz_print_data"
    body = le32(0x01020304) + print_fields(0, "Letter", "memo.pdf", PDF)
    # first byte: bucket fill; second bit 0: the target writes the header itself
    seed(t, "header-added-fill64.bin", bytes([63, 1]) + body)
    seed(t, "header-added-fill256.bin", bytes([255, 3]) + le32(9) + print_fields(2, "", "long name " * 5, b"abc"))
    own = le32(2 + len(body)) + le16(135) + body
    seed(t, "own-header-fill7.bin", bytes([6, 0]) + own)
    seed(t, "own-header-wrong-command.bin", bytes([6, 0]) + le32(2 + len(body)) + le16(134) + body)
    seed(t, "own-header-wrong-length.bin", bytes([0, 0]) + le32(len(body)) + le16(135) + body)
    seed(t, "shorter-than-fields.bin", bytes([10, 1]) + body[:60])


def print_rules_seeds():
    t = "fuzz_print_rules"

    def doc(expected, stream):
        # bytes 0..2: the claimed size (20 bits); the zlib stream starts at byte 3
        return bytes([expected & 0xFF, (expected >> 8) & 0xFF, (expected >> 16) & 0x0F]) + stream

    seed(t, "inflate-exact-size.bin", doc(len(PDF), stored_zlib(PDF)))
    seed(t, "inflate-shorter-than-claim.bin", doc(len(PDF) + 10, stored_zlib(PDF)))
    seed(t, "inflate-longer-than-claim.bin", doc(20, stored_zlib(PDF)))
    seed(t, "inflate-corrupt.bin", doc(16, b"\x78\x9c\xff\xff\xff\xff\x00\x00"))
    # the same bytes as the user form table: printer, form, paper number
    seed(t, "user-forms.txt",
         "HP LaserJet 4\nA4 custom\n256\r\nHP LaserJet 4\nLetter wide\nx12\nPDF\nreceipt\n257\n")
    # as a document name (first 29 bytes) and, from byte 4, a package file name; bytes 2 and 3
    # pick the language and the package kind
    seed(t, "document-name.txt", "Q3 report.pdf")
    seed(t, "package-file-name.txt", "\xff\xff\x01\x01bin\\reader.exe")
    seed(t, "package-name-escapes.txt", "\xff\xff\x00\x02..\\..\\Windows\\CON.txt")


def logon_reply_seeds():
    t = "fuzz_logon_reply"
    SEC, VER, LOGON, WEB = 0, 1, 2, 3

    def reply(which, body, control=0, session=0):
        # the target writes length and command; the body starts with the session number
        b = le32(session) + body
        return bytes([0x40 | (which << 4) | control]) + le16(len(b)) + b

    def raw(data, control=0):
        return bytes([control]) + le16(len(data)) + data

    def start(kind, way=0, macs=False):
        # bit 0 gateway, bit 1 web start, bits 2-3 the logon way's index, bit 4 two adapters
        return kind | (way << 2) | (0x10 if macs else 0)

    version_ok = le32(1) + u8(0) + text("") + le32(0)
    logon_ok = (le16(0) + bytes([1, 0, 0, 1]) + le32(7) + le32(600000) + bytes([1, 0, 1]) + text("Welcome, Ann")
                + text(b"\x00\xff\x10") + catalogue_sections(True))
    seed(t, "direct-logon.bin", bytes([start(0, macs=True), 63]) + reply(VER, version_ok) + reply(LOGON, logon_ok,
                                                                                             session=41))
    seed(t, "gateway-certificate-check.bin",
         bytes([start(1), 7]) + reply(SEC, le32(1), control=0x04) + reply(VER, le32(0) + u8(0) + text("") + le32(0))
         + reply(LOGON, le16(17) + le32(99) + text("moved")))
    seed(t, "update-question.bin",
         bytes([start(0), 200]) + reply(VER, le32(0) + u8(1) + text("6.2") + le32(1) + text("eth0"), control=0x01))
    seed(t, "usb-key-refused.bin",
         bytes([start(0, way=1), 1]) + reply(VER, version_ok, control=0x08))
    seed(t, "web-logon.bin",
         bytes([start(2, macs=True), 5]) + reply(WEB, le16(0) + u8(1) + le32(1) + le32(2) + text("gw.corp.example")
                                                 + le32(2) + text("Ethernet") + text("Wi-Fi") + le32(3) + text("6.1")))
    seed(t, "logon-reply-cut-short.bin",
         bytes([start(0), 3]) + reply(VER, version_ok) + reply(LOGON, le16(11) + le32(40)))
    # a length field that disagrees with the bytes, then the reply again after a reconnection
    seed(t, "length-disagrees-then-reconnect.bin",
         bytes([start(0), 9]) + raw(le32(500) + le16(201) + le32(0) + version_ok, control=0x80)
         + reply(VER, version_ok) + reply(LOGON, le16(3)))


def packet(command, session, body):
    return le32(6 + len(body)) + le16(command) + le32(session) + body


def first_piece_at_least(n):
    """A copying-feed mode byte (bit 6 set: large pieces) whose first piece is at least n
    bytes, by the target's own piece generator."""
    for mode in range(0x40, 0x80, 4):
        x = (mode * 2654435761 + 1) & 0xFFFFFFFF
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        if 1 + (x >> 8) % 2048 >= n:
            return mode
    raise AssertionError("no mode gives a piece of %d bytes" % n)


def download_run_seeds():
    t = "fuzz_download_run"
    LIST, FILE, FAIL = 0, 1, 2

    def msg(which, body):
        # the target writes length and command; the body starts with the session number
        b = le32(5) + body
        return bytes([0x40 | (which << 4)]) + le16(len(b)) + b

    def listed(type_, lang, *names):
        return msg(LIST, le32(type_) + le32(lang) + b"".join(text(n) for n in names))

    def file(name, data, size=None, clen=None):
        z = stored_zlib(data)
        return msg(FILE, text(name) + le32(len(data) if size is None else size) + le32(len(z) if clen is None else clen)
                   + z)

    exe = b"MZ" + bytes(range(64))
    seed(t, "foxit-complete.bin", bytes([63]) + listed(1, 0, "FoxitReader.exe", "lang\\en.xml")
         + file("foxitpdfrd_enu\\lang\\en.xml", b"<lang/>") + file("foxitpdfrd_enu\\FoxitReader.exe", exe))
    seed(t, "second-fails-third-arrives.bin", bytes([7]) + listed(2, 1, "AcroRd32.exe", "RdLang32.CHS", "a.dll")
         + file("minipdfreader\\AcroRd32.exe", exe) + msg(FAIL, text("minipdfreader\\RdLang32.CHS"))
         + file("minipdfreader\\a.dll", b"dll"))
    seed(t, "name-escapes-the-folder.bin", bytes([0]) + listed(0, 1, "..\\..\\Windows\\win.ini", "ok.txt"))
    seed(t, "not-asked-and-twice.bin", bytes([255]) + listed(0, 0, "SumatraPDF.exe")
         + file("sumatrapdfrd_enu\\other.exe", exe) + file("sumatrapdfrd_enu\\SumatraPDF.exe", exe, size=10)
         + file("sumatrapdfrd_enu\\SumatraPDF.exe", exe))
    seed(t, "new-list-mid-run.bin", bytes([31]) + listed(1, 2, "a.txt", "b.txt") + file("foxitpdfrd_enu\\a.txt", b"a")
         + listed(1, 1, "a.txt") + file("foxitpdfrd_chs\\a.txt", b"a"))
    # separators of the other kind and a duplicate listed name
    seed(t, "slashes-and-duplicates.bin", bytes([2]) + listed(1, 0, "x/y.txt", "x/y.txt")
         + file("foxitpdfrd_enu/x/y.txt", b"y") + file("foxitpdfrd_enu\\x\\y.txt", b"y"))


def packet_assembler_seeds():
    t = "fuzz_packet_assembler"
    heartbeat = packet(111, 1, le32(1))
    logoff = packet(112, 1, text("ann"))
    logon_rep = packet(29, 1, le16(0) + bytes(4) + le32(7) + le32(600000) + bytes(3) + text("Welcome")
                       + text(b"") + catalogue_sections(True))
    icon = packet(32, 1, text("calc.ico") + bytes((i * 7) & 0xFF for i in range(2600)))
    stream = heartbeat + logon_rep + logoff
    # first byte: bit 7 a 4-byte unframed answer first, bit 6 large pieces, bit 1 receives into
    # extra buckets, bit 0 in place; the rest seeds the piece sizes
    seed(t, "feed-small-pieces.bin", b"\x00" + stream)
    seed(t, "feed-whole-packets.bin", b"\x40" + heartbeat * 3 + logoff + logon_rep)
    seed(t, "in-place-receives.bin", b"\x05" + stream)
    seed(t, "scattered-large-packet.bin", b"\x42" + heartbeat + icon + heartbeat)
    seed(t, "gateway-answer-then-packets.bin", b"\x80" + b"0000" + heartbeat + logoff)
    # small packets come many to a receive: more than one sink run (64) in the first piece
    seed(t, "many-small-packets.bin", bytes([first_piece_at_least(1000)]) + heartbeat * 80)
    seed(t, "length-below-minimum.bin", b"\x00" + heartbeat + le32(2) + le16(111))
    seed(t, "length-above-maximum.bin", b"\x41" + heartbeat + le32(0x04000001) + le16(32) + b"\x00" * 8)


# ---- proxies ----

def http_connect_seeds():
    t = "fuzz_http_connect_reply"
    # first byte: bit 0 a 64-byte header bound instead of the default; it also seeds the pieces
    seed(t, "established-200.bin", b"\x00HTTP/1.1 200 Connection established\r\n\r\n")
    seed(t, "ok-headers-then-tunnel.bin",
         b"\x02HTTP/1.0 200 OK\r\nProxy-Agent: gw/2.1\r\nVia: 1.1 gw\r\n  (folded)\r\n\r\n\x16\x03\x01\x00\x05")
    seed(t, "bare-line-feeds.bin", b"\x04HTTP/1.1 204 No Content\nDate: Tue, 07 May 2024 09:00:00 GMT\n\n")
    seed(t, "auth-required-407.bin",
         b"\x06HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n")
    seed(t, "refused-403.bin", b"\x08HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
    seed(t, "bad-status-line.bin", b"\x0aHTTP/1.1 2OO OK\r\n\r\n")
    seed(t, "header-without-colon.bin", b"\x0cHTTP/1.1 200 OK\r\nNoColonHere\r\n\r\n")
    seed(t, "stray-carriage-return.bin", b"\x0eHTTP/1.1 200 OK\r\nVia: a\rb\r\n\r\n")
    seed(t, "over-small-bound.bin", b"\x01HTTP/1.1 200 OK\r\nX-Long: " + b"y" * 80 + b"\r\n\r\n")


def socks5_seeds():
    t = "fuzz_socks5_reply"
    ok_v4 = b"\x05\x00\x00\x01" + bytes([10, 0, 0, 1]) + b"\x01\xbb"
    # first byte: bit 0 a user name is offered; it also seeds the piece sizes
    seed(t, "no-auth-ipv4.bin", b"\x00" + b"\x05\x00" + ok_v4)
    seed(t, "user-password-domain.bin",
         b"\x01" + b"\x05\x02" + b"\x01\x00" + b"\x05\x00\x00\x03\x0bsrv.example\x01\xbb")
    seed(t, "ipv6-then-tunnel-data.bin",
         b"\x02" + b"\x05\x00" + b"\x05\x00\x00\x04" + bytes([0xFD] + [0] * 14 + [5]) + b"\x01\xbb"
         + b"\x16\x03\x01")
    seed(t, "auth-rejected.bin", b"\x03" + b"\x05\x02" + b"\x01\x01")
    seed(t, "no-acceptable-method.bin", b"\x04" + b"\x05\xff")
    seed(t, "reply-connection-refused.bin", b"\x06" + b"\x05\x00" + b"\x05\x05\x00\x01" + bytes(6))
    seed(t, "bad-address-type.bin", b"\x08" + b"\x05\x00" + b"\x05\x00\x00\x02")
    seed(t, "empty-bound-name.bin", b"\x0a" + b"\x05\x00" + b"\x05\x00\x00\x03\x00")
    seed(t, "not-version-5.bin", b"\x0c" + b"\x04\x5a")


def proxy_text_seeds():
    t = "fuzz_proxy_text"
    seed(t, "host-port.txt", "proxy.corp.example:8080")
    seed(t, "per-protocol-http.txt", "ftp=ftp.corp:21;http=proxy.corp:3128;https=proxy.corp:3129")
    seed(t, "socks-only.txt", "socks=10.0.0.5:1080")
    seed(t, "ipv6-bracketed.txt", " [fd00::5]:3128 ")
    seed(t, "other-protocols-only.txt", "ftp=ftp.corp:21;https=sec.corp:443")
    seed(t, "port-out-of-range.txt", "proxy:70000")
    seed(t, "no-host.txt", ":8080")
    # halves "h:0" and "8080": the dialog check passes as well
    seed(t, "dialog-halves-pass.txt", "h:08080")


def deploy_settings_seeds():
    t = "fuzz_deploy_settings"
    key = "e1lZLUIaEQcw0BHTTfOtIAv39x5XSRWJ"
    seed(t, "all-given.txt", "\n".join(["platform.example.org", "36988", "0", "1", key, key]))
    seed(t, "server-only.txt", "10.0.0.7")
    seed(t, "keys-only.txt", "\n".join(["", "", "", "", key, key[::-1]]))
    seed(t, "port-out-of-range.txt", "srv\n65536")
    seed(t, "key-with-quote.txt", "\n".join(["", "", "", "", '"' + key[1:]]))


# ---- key files ----

def der(tag, contents):
    n = len(contents)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + contents


def der_int(v):
    raw = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")  # room for the sign bit
    return der(0x02, raw)


def probable_prime(rng, bits):
    def is_prime(n):
        if n < 2:
            return False
        for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
            if n % p == 0:
                return n == p
        d, r = n - 1, 0
        while d % 2 == 0:
            d //= 2
            r += 1
        for _ in range(24):
            x = pow(rng.randrange(2, n - 2), d, n)
            if x in (1, n - 1):
                continue
            for _ in range(r - 1):
                x = pow(x, 2, n)
                if x == n - 1:
                    break
            else:
                return False
        return True

    while True:
        n = rng.getrandbits(bits) | (1 << (bits - 1)) | (1 << (bits - 2)) | 1
        if is_prime(n):
            return n


def rsa_private_key(rng, bits):
    e = 65537
    while True:
        p = probable_prime(rng, bits // 2)
        q = probable_prime(rng, bits // 2)
        phi = (p - 1) * (q - 1)
        if p != q and phi % e:
            break
    d = pow(e, -1, phi)
    fields = [0, p * q, e, d, p, q, d % (p - 1), d % (q - 1), pow(q, -1, p)]
    return der(0x30, b"".join(der_int(v) for v in fields))


RSA_OID = der(0x06, bytes([0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01]))
EC_OID = der(0x06, bytes([0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01]))


def pkcs8(key, version=0, oid=RSA_OID):
    return der(0x30, der_int(version) + der(0x30, oid + b"\x05\x00") + der(0x04, key))


def zssl_key_seeds():
    t = "fuzz_zssl_key"
    rng = random.Random(20240507)  # fixed, so the key is the same on every run
    key512 = rsa_private_key(rng, 512)
    seed(t, "rsa-512-key.der", pkcs8(key512))
    seed(t, "rsa-1024-key.der", pkcs8(rsa_private_key(rng, 1024)))
    seed(t, "version-1.der", pkcs8(key512, version=1))
    seed(t, "ec-algorithm.der", pkcs8(b"\x30\x03\x02\x01\x01", oid=EC_OID))
    seed(t, "empty-key-octets.der", pkcs8(b""))
    # four length bytes, the longest form the reader takes, claiming more than there is
    seed(t, "length-past-end.der", b"\x30\x84\x00\x01\x00\x00" + der_int(0) + b"\x30\x0d")
    seed(t, "truncated-key.der", pkcs8(key512)[:120])


# ---- the assisted user's screen and notices ----

def bmp_header(width, height, bits, compression=0, size_image=0, used=0, extra=b""):
    return (le32(40) + le32(width) + le32(height) + le16(1) + le16(bits) + le32(compression)
            + le32(size_image) + le32(0) + le32(0) + le32(used) + le32(0) + extra)


def screen_update(top, left, width, height, pixels):
    z = stored_zlib(pixels)
    return le32(top) + le32(left) + le32(width) + le32(height) + le16(len(z)) + z


def screen_image_seeds():
    def case(name, header, *updates):
        seed("fuzz_screen_image", name, le16(len(header)) + header + b"".join(updates))

    h24 = bmp_header(16, 8, 24)
    case("rgb24_top_edge", h24, screen_update(0, 0, 16, 2, bytes(range(96))),
         screen_update(6, 12, 4, 2, b"\x55" * 24))
    case("rgb32_wrong_size", bmp_header(8, 8, 32, size_image=256),
         screen_update(0, 0, 4, 4, b"\x11" * 60), screen_update(2, 2, 2, 2, b"\x22" * 16))
    case("pal8", bmp_header(8, 4, 8, used=4, extra=b"\x00\x00\xff\x00" * 4),
         screen_update(1, 1, 3, 2, bytes(6)))
    case("bitfields16", bmp_header(4, 4, 16, compression=3, extra=le32(0xF800) + le32(0x7E0) + le32(0x1F)),
         screen_update(3, 0, 4, 1, b"\xff" * 8), screen_update(0, 0, 2, 0, b""))
    case("outside", h24, screen_update(7, 15, 2, 2, bytes(12)), screen_update(0xFFFFFFFF, 0, 1, 1, bytes(3)))
    case("hostile_header", bmp_header(0x7FFFFFFF, 1, 32, size_image=0x7FFFFFFF))


def notices_seeds():
    def rec(t, s, x):
        return text(t) + text(s) + text(x)

    seed("fuzz_notices", "two", b"\x07" + le32(9) + rec("t1", "s1", "x1") + rec("t2", "s2", "x2"))
    seed("fuzz_notices", "empty", b"\x00" + le32(9))
    seed("fuzz_notices", "cut", b"\x03" + le32(9) + rec("2027-01-04 09:00", "admin", "long " * 80)[:-5])
    seed("fuzz_notices", "huge_count", b"\x10" + le32(9) + le32(0xFFFFFFF0) + b"abc")


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    for make in (hex_seeds, znl_seeds, znr_seeds, agentconfig_seeds, agentpayload_seeds, agentproto_seeds,
                 bucket_stream_seeds, byte_buffer_seeds, cntr_seeds, connector_args_seeds, start_records_seeds, filestream_seeds,
                 relay_answer_seeds, icon_file_seeds, protocol_records_seeds, catalogue_seeds, print_data_seeds,
                 print_rules_seeds, packet_assembler_seeds, http_connect_seeds, socks5_seeds, proxy_text_seeds,
                 zssl_key_seeds, start_args_seeds, logon_reply_seeds, download_run_seeds,
                 transfer_target_seeds, deploy_settings_seeds, screen_image_seeds, notices_seeds):
        make()
    for target in sorted(_written):
        n = len(_written[target])
        assert 3 <= n <= 10, (target, n)
        total = sum(os.path.getsize(os.path.join(CORPUS, target, f)) for f in _written[target])
        print("%-26s %2d seeds %6d bytes" % (target, n, total))


if __name__ == "__main__":
    main()
