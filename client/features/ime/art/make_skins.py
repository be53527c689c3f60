#!/usr/bin/env python3
"""Draws the input window's menu icon in its four skins, normal and hovered.

Run it after changing a drawing; the files it writes are committed beside it:
  skin_<index>.bmp and skin_<index>_hot.bmp, 20x20, 24-bit (resources 335-342).
A key cap with the letter-like strokes of a keyboard, in the skin's two colours.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
SIZE = 20
# index: (text colour, background colour), as the skins' table gives them
SKINS = {
    0: ((255, 255, 255), (64, 158, 220)),
    1: ((157, 206, 255), (0, 68, 136)),
    2: ((158, 253, 140), (1, 92, 11)),
    3: ((200, 200, 200), (30, 30, 30)),
}


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def draw(fg, bg, hot):
    back = mix(bg, fg, 0.25) if hot else bg
    px = [[back for _ in range(SIZE)] for _ in range(SIZE)]
    # the key cap's outline
    for i in range(3, 17):
        for j in (3, 16):
            px[j][i] = fg
            px[i][j] = fg
    # two rows of keys and a space bar
    for row, y in enumerate((6, 9)):
        for x in range(5 + row, 15, 3):
            px[y][x] = px[y][x + 1] = fg
    for x in range(6, 14):
        px[13][x] = fg
    return px


def write_bmp(path, px):
    row_bytes = (SIZE * 3 + 3) & ~3
    data = bytearray()
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        row = bytearray()
        for r, g, b in px[y]:
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    path.write_bytes(header + info + bytes(data))


for index, (fg, bg) in SKINS.items():
    write_bmp(HERE / f"skin_{index}.bmp", draw(fg, bg, False))
    write_bmp(HERE / f"skin_{index}_hot.bmp", draw(fg, bg, True))
