#!/usr/bin/env python3
"""Draws the connector's application icons (16 and 32 pixels) for the taskbar buttons of remote
windows, with the tab strip's drawing kit: a document or window in the application's colour.

Run it after changing a drawing; the files it writes are committed beside it (resource ids in
connector.rc): browser.ico 265, editor.ico 268, writer.ico 267, sheet.ico 264, database.ico 266,
slides.ico 269, files.ico 272, reader.ico 279.
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "client" / "ui" / "tabs" / "art"))
import make_art as art  # noqa: E402


def page(colour):
    # a sheet of paper with a coloured band and lines: the application's document
    def draw(c, s):
        c.paint(art.rect(6 * s, 3 * s, 26 * s, 29 * s), art.GREY)
        c.paint(art.rect(7 * s, 4 * s, 25 * s, 28 * s), art.PAPER)
        c.paint(art.rect(7 * s, 4 * s, 25 * s, 10 * s), colour)
        for y in (14, 18, 22):
            c.paint(art.rect(10 * s, y * s, 22 * s, (y + 1.5) * s), art.lerp(colour, art.PAPER, 0.4))
    return draw


def window_with(colour):
    # the program window with a coloured badge
    def draw(c, s):
        art.icon_window(c, s)
        c.paint(art.circle(20 * s, 20 * s, 6 * s), (255, 255, 255))
        c.paint(art.circle(20 * s, 20 * s, 5 * s), colour)
    return draw


ICONS = {
    "browser": art.icon_web,
    "editor": page(art.GREY),
    "writer": page(art.BLUE),
    "sheet": page(art.GREEN),
    "database": page((150, 40, 40)),
    "slides": page((210, 100, 40)),
    "files": art.icon_folder,
    "reader": window_with((190, 30, 30)),
}


def main():
    for name, draw in ICONS.items():
        art.write_ico(HERE / f"{name}.ico", [art.icon_image(draw, 32), art.icon_image(draw, 16)])


if __name__ == "__main__":
    main()
