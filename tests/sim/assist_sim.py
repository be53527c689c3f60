"""Notices and remote assistance for the platform server simulator, written from the protocol
alone (no product code).

What the server sends here:
- 130 notices: records (text time, text sender, text text) to the end, no count;
- 114 assistance request: u32 target (unused), text requesting user, u32 kind (0 new, 1
  withdrawn); the header's session field carries the requesting user's id (the peer);
- 127 screen image start: u32 target, then a bitmap info header (40 bytes, any colour
  table after it) to the end; 128 screen image update: u32 target, u32 top, left, width,
  height, then the rectangle's pixels (rows top first) as one zlib stream to the end. Both
  carry the peer in the header's session field.

What it reads strictly (hooked into platform_sim's decoders): 115, the answer to a request:
u32 peer, u32 answer, which must be 2 (accepted) or 1 (refused); 129 stays platform_sim's
one-text decoder.

`Picture` is a real image with structure (bands, a gradient, a diagonal and a box, every
row and column different), so a viewer that swaps rows or shifts columns shows in a pixel
comparison; `picture.updates()` cuts it into rectangles (one at the top edge).
"""
import struct
import zlib

CMD_ASSIST_REQUEST = 114
CMD_ASSIST_ANSWER = 115
CMD_SCREEN_START = 127
CMD_SCREEN_UPDATE = 128
CMD_GET_NOTICES = 129
CMD_NOTICES = 130

ANSWER_ACCEPTED, ANSWER_REFUSED = 2, 1

NAMES = {114: "AssistRequest", 115: "AssistAnswer", 127: "ScreenStart", 128: "ScreenUpdate"}


def _text(s, encoding):
    b = s.encode(encoding) if isinstance(s, str) else bytes(s)
    return struct.pack("<I", len(b)) + b


def enc_notices(notices, encoding="cp1252"):
    """130: [(time, sender, text), ...] in the order sent."""
    return b"".join(_text(t, encoding) + _text(s, encoding) + _text(x, encoding) for t, s, x in notices)


def enc_assist_request(user, kind=0, target=0, encoding="cp1252"):
    return struct.pack("<I", target) + _text(user, encoding) + struct.pack("<I", kind)


def info_header(width, height, bits=24, size_image=None, colours=0, planes=1, compression=0):
    stride = ((width * bits + 31) // 32) * 4
    if size_image is None:
        size_image = stride * abs(height)
    return struct.pack("<IiiHHIIiiII", 40, width, height, planes, bits, compression, size_image,
                       2835, 2835, colours, 0)


def enc_screen_start(header, target=0):
    return struct.pack("<I", target) + header


def enc_screen_update(top, left, width, height, pixels, target=0, compressed=None):
    z = zlib.compress(pixels) if compressed is None else compressed
    return struct.pack("<IIIII", target, top, left, width, height) + z


class Picture:
    """A 24-bit picture; `rgb(x, y)` is the colour at display column x, row y (0 = top)."""

    def __init__(self, width=160, height=120):
        self.width, self.height = width, height

    def rgb(self, x, y):
        w, h = self.width, self.height
        if w // 4 <= x < w // 2 and h // 4 <= y < h // 2:
            return (250, 250, 250)                       # a white box
        if abs(x * h - y * w) < w:                       # the diagonal from the top left
            return (0, 0, 0)
        band = (y * 6) // h                              # six bands top to bottom
        red = (x * 255) // (w - 1)                       # red grows to the right
        green = (40 * band + (y % 20) * 3) % 256
        blue = 255 - (y * 255) // (h - 1)                # blue fades downwards
        return (red, green, blue)

    def rows(self, left, top, width, height):
        """The rectangle's pixels as the client reads them: rows top first, BGR bytes."""
        out = bytearray()
        for y in range(top, top + height):
            for x in range(left, left + width):
                r, g, b = self.rgb(x, y)
                out += bytes((b, g, r))
        return bytes(out)

    def header(self):
        return info_header(self.width, self.height, 24)

    def updates(self):
        """(top, left, width, height) rectangles covering the picture: a band at the top edge,
        then unequal pieces below it."""
        w, h = self.width, self.height
        top_band = h // 5
        rects = [(0, 0, w, top_band)]
        mid = top_band + (h - top_band) // 2
        rects += [(top_band, 0, w // 3, mid - top_band), (top_band, w // 3, w - w // 3, mid - top_band),
                  (mid, 0, w, h - mid)]
        return rects


def dec_assist_answer(r):
    peer = r.u32()
    answer = r.u32()
    if answer not in (ANSWER_ACCEPTED, ANSWER_REFUSED):
        raise ValueError(f"assistance answer {answer} is neither 2 nor 1")
    return {"peer": peer, "answer": answer}


def register(decoders, names, record_error):
    """The hook platform_sim calls: 115 decoded strictly (a bad answer is a RecordError)."""
    def strict(r):
        try:
            return dec_assist_answer(r)
        except ValueError as e:
            raise record_error(str(e)) from None
    decoders[CMD_ASSIST_ANSWER] = strict
    names.update(NAMES)


# ---------------------------------------------------------------- demo mode

DEMO_NOTICES = [
    ("2027-01-02 17:45", "IT service desk", "The file server is back after its disk change."),
    ("2027-01-04 08:30", "Administrator",
     "Maintenance on Friday from 20:00: the applications are not available for an hour."),
]
DEMO_PEER = 700


def demo(script):
    """The demo's server side: the first notice request of a connection (the one after logon)
    finds nothing new; a later one (the menu's) gets the sample notices; an accepted
    assistance request (demo_request) is followed by the helper's screen."""
    asked = {}

    def on_get_notices(conn, pkt):
        asked[conn.id] = asked.get(conn.id, 0) + 1
        if asked[conn.id] == 1:
            return [(CMD_NOTICES, b"")]
        return [(CMD_NOTICES, enc_notices(DEMO_NOTICES, script.encoding))]

    def on_answer(conn, pkt):
        if not pkt.fields or pkt.fields["answer"] != ANSWER_ACCEPTED:
            return []
        pic = Picture(480, 300)
        frames = [(CMD_SCREEN_START, enc_screen_start(pic.header()), DEMO_PEER)]
        for top, left, width, height in pic.updates():
            frames.append((CMD_SCREEN_UPDATE,
                           enc_screen_update(top, left, width, height, pic.rows(left, top, width, height)),
                           DEMO_PEER))
        return frames

    script.on(CMD_GET_NOTICES, on_get_notices)
    script.on(CMD_ASSIST_ANSWER, on_answer)


def demo_request(server):
    """The demo's assistance request (SIGUSR1 to the simulator): to the newest connection."""
    try:
        server.send(CMD_ASSIST_REQUEST, enc_assist_request("helpdesk", 0, encoding=server.script.encoding),
                    session=DEMO_PEER)
    except ConnectionError:
        pass
