#!/usr/bin/env python3
"""Draws the tab strip's pictures and the seven tab icons, for 96 and 144 DPI.

Run it after changing a drawing; the files it writes are committed beside it:
  tab_{normal,hot,selected}.bmp, tab_{normal,hot,selected}_144.bmp  (24-bit, magenta = clear)
  tab_1.ico .. tab_7.ico  (each 24x24 and 36x36, 32-bit with alpha and an AND mask)
Pure Python (no imaging library on the build machines). Shapes are drawn 4x4 supersampled.
"""
import math
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
SS = 4  # samples per pixel and axis

MAGENTA = (255, 0, 255)
BORDER = (127, 157, 185)  # also the container's page-border colour
SHADE = (176, 196, 216)


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(fill) for _ in range(w)] for _ in range(h)]

    def paint(self, inside, colour, alpha=1.0):
        """Covers the pixels where inside(x, y) holds (x, y in pixel units, samples)."""
        for py in range(self.h):
            for px in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                            hits += 1
                if hits:
                    self.blend(px, py, colour, alpha * hits / (SS * SS))

    def blend(self, x, y, colour, a):
        r, g, b, da = self.px[y][x]
        out_a = a + da * (1 - a)
        if out_a <= 0:
            return
        mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
        self.px[y][x] = [mix(colour[0], r), mix(colour[1], g), mix(colour[2], b), out_a]


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse_ring(cx, cy, rx, ry, width):
    def inside(x, y):
        d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
        di = ((x - cx) / max(rx - width, 0.01)) ** 2 + ((y - cy) / max(ry - width, 0.01)) ** 2
        return d <= 1 and di >= 1
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    return inside


def both(a, b):
    return lambda x, y: a(x, y) and b(x, y)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


# ---- tab pictures ---------------------------------------------------------------------------

def lerp(c0, c1, t):
    return tuple(round(a + (b - a) * t) for a, b in zip(c0, c1))


def tab_picture(w, h, kind, scale):
    """kind: normal, hot or selected. Normal and hot tabs are shown h-4 rows high (the rows
    below are covered by the next tab); the selected one is shown whole."""
    radius = 3 * scale
    shown = h if kind == "selected" else h - 4
    fills = {
        "normal": ((232, 238, 245), (205, 217, 231)),
        "hot": ((255, 246, 222), (250, 222, 158)),
        "selected": ((255, 255, 255), (255, 255, 255)),
    }[kind]
    # the shape extends one corner radius past the right edge: the right side stays square
    outer = rounded(0, 0, w + radius, shown if kind == "selected" else shown + radius, radius)
    c = Canvas(w, h)
    c.paint(outer, BORDER)
    line = max(1, round(scale))
    inner = rounded(line, line, w + radius, (shown - line) if kind == "selected" else shown + radius,
                    max(radius - line, 0.5))
    c.paint(inner, (255, 255, 255))
    # a lighter line inside the top edge, then the fill running left to right
    body = rounded(line, 2 * line, w + radius,
                   (shown - line) if kind == "selected" else shown + radius, max(radius - line, 0.5))
    for x in range(w):
        colour = lerp(fills[0], fills[1], x / max(w - 1, 1))
        c.paint(both(body, rect(x, 0, x + 1, h)), colour)
    if kind != "selected":
        # a lighter last row closes the tab: above the next tab's top line it reads as a
        # bevel, and the last tab of the strip does not end open
        c.paint(both(outer, rect(0, shown - line, w, shown)), SHADE)
        # the right column is the page frame's line; the selected tab opens onto the page
        c.paint(both(outer, rect(w - line, 0, w, h)), BORDER)
    # binary transparency: a pixel is the picture where the shape covers most of it
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            r, g, b, a = c.px[y][x]
            if y >= shown or a < 0.5:
                row.append(MAGENTA)
            else:
                # edge pixels: the border colour blended on the light side
                row.append((round(r), round(g), round(b)))
        rows.append(row)
    return rows


def write_bmp(path, rows):
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    path.write_bytes(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + data)


# ---- icons ----------------------------------------------------------------------------------

BLUE = (46, 109, 180)
BLUE_LIGHT = (120, 170, 225)
GREY = (90, 100, 112)
PAPER = (252, 252, 250)
YELLOW = (240, 190, 60)
YELLOW_DARK = (196, 140, 30)
GREEN = (60, 150, 80)


def icon_window(c, s):
    # an application window: frame, blue title bar, light client area
    c.paint(rounded(2 * s, 4 * s, 22 * s, 20 * s, 1.5 * s), GREY)
    c.paint(rect(3 * s, 5 * s, 21 * s, 8.5 * s), BLUE)
    c.paint(rect(3 * s, 8.5 * s, 21 * s, 19 * s), PAPER)
    c.paint(rect(5 * s, 11 * s, 12 * s, 12.5 * s), BLUE_LIGHT)
    c.paint(rect(5 * s, 14 * s, 17 * s, 15.5 * s), BLUE_LIGHT)


def icon_group(c, s):
    # three small windows stacked: a group of applications
    for dx, dy in ((8, 1), (5, 5), (2, 9)):
        c.paint(rounded((dx) * s, (dy) * s, (dx + 14) * s, (dy + 11) * s, 1.2 * s), GREY)
        c.paint(rect((dx + 1) * s, (dy + 1) * s, (dx + 13) * s, (dy + 3.5) * s), BLUE)
        c.paint(rect((dx + 1) * s, (dy + 3.5) * s, (dx + 13) * s, (dy + 10) * s), PAPER)


def icon_file(c, s):
    page = polygon([(5 * s, 2 * s), (15 * s, 2 * s), (20 * s, 7 * s), (20 * s, 22 * s), (5 * s, 22 * s)])
    c.paint(page, GREY)
    inner = polygon([(6 * s, 3 * s), (14.5 * s, 3 * s), (19 * s, 7.5 * s), (19 * s, 21 * s), (6 * s, 21 * s)])
    c.paint(inner, PAPER)
    c.paint(polygon([(14.5 * s, 3 * s), (14.5 * s, 7.5 * s), (19 * s, 7.5 * s)]), (200, 205, 212))
    for y in (10, 13, 16):
        c.paint(rect(8 * s, y * s, 17 * s, (y + 1.2) * s), BLUE_LIGHT)


def icon_folder(c, s):
    c.paint(rounded(2 * s, 5 * s, 11 * s, 10 * s, 1.2 * s), YELLOW_DARK)
    c.paint(rounded(2 * s, 7 * s, 22 * s, 20 * s, 1.2 * s), YELLOW_DARK)
    c.paint(rounded(3 * s, 8 * s, 21 * s, 19 * s, 0.8 * s), YELLOW)
    c.paint(rect(3 * s, 8 * s, 21 * s, 9.5 * s), (250, 215, 110))


def icon_web(c, s):
    cx = cy = 12 * s
    r = 9.5 * s
    c.paint(circle(cx, cy, r), (230, 242, 252))
    c.paint(ring(cx, cy, r, 1.4 * s), BLUE)
    c.paint(ellipse_ring(cx, cy, 4.2 * s, r, 1.3 * s), BLUE)
    c.paint(both(circle(cx, cy, r), rect(cx - 0.65 * s, cy - r, cx + 0.65 * s, cy + r)), BLUE)
    for dy in (-4.5, 0, 4.5):
        c.paint(both(circle(cx, cy, r), rect(cx - r, cy + (dy - 0.6) * s, cx + r, cy + (dy + 0.6) * s)), BLUE)


def icon_desktop(c, s):
    c.paint(rounded(2 * s, 3 * s, 22 * s, 17 * s, 1.5 * s), GREY)
    c.paint(rect(3.5 * s, 4.5 * s, 20.5 * s, 15.5 * s), (80, 150, 215))
    c.paint(polygon([(3.5 * s, 15.5 * s), (10 * s, 9 * s), (14 * s, 13 * s), (16.5 * s, 11 * s),
                     (20.5 * s, 15.5 * s)]), GREEN)
    c.paint(rect(10 * s, 17 * s, 14 * s, 20 * s), GREY)
    c.paint(rounded(6 * s, 19.5 * s, 18 * s, 21.5 * s, 1 * s), GREY)


def icon_message(c, s):
    bubble = rounded(2 * s, 3 * s, 22 * s, 16 * s, 4 * s)
    tail = polygon([(6 * s, 15 * s), (11 * s, 15 * s), (5 * s, 21 * s)])
    c.paint(lambda x, y: bubble(x, y) or tail(x, y), BLUE)
    inner = rounded(3.3 * s, 4.3 * s, 20.7 * s, 14.7 * s, 3 * s)
    c.paint(inner, (235, 244, 253))
    for x in (7.5, 12, 16.5):
        c.paint(circle(x * s, 9.5 * s, 1.4 * s), BLUE)


ICONS = [icon_window, icon_group, icon_file, icon_folder, icon_web, icon_desktop, icon_message]


def icon_image(draw, size):
    c = Canvas(size, size)
    draw(c, size / 24)
    return c


def write_ico(path, images):
    entries, blobs = [], []
    for c in images:
        n = c.w
        xor = bytearray()
        for y in reversed(range(n)):
            for x in range(n):
                r, g, b, a = c.px[y][x]
                xor += bytes((round(b), round(g), round(r), round(a * 255)))
        mask_stride = ((n + 31) // 32) * 4
        andmask = bytearray()
        for y in reversed(range(n)):
            bits = bytearray(mask_stride)
            for x in range(n):
                if c.px[y][x][3] < 0.5:
                    bits[x // 8] |= 0x80 >> (x % 8)
            andmask += bits
        header = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
        blobs.append(header + xor + andmask)
        entries.append(n)
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for n, blob in zip(entries, blobs):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    path.write_bytes(bytes(out))


def main():
    for suffix, (w, h, scale) in {"": (27, 37, 1.0), "_144": (41, 56, 1.5)}.items():
        for kind in ("normal", "hot", "selected"):
            write_bmp(HERE / f"tab_{kind}{suffix}.bmp", tab_picture(w, h, kind, scale))
    for i, draw in enumerate(ICONS, start=1):
        write_ico(HERE / f"tab_{i}.ico", [icon_image(draw, 24), icon_image(draw, 36)])


if __name__ == "__main__":
    main()
