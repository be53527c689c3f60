#!/usr/bin/env python3
"""Draws the browser's list icons (16 and 32 pixels) with the tab strip's drawing kit.

Run it after changing a drawing; the files it writes are committed beside it:
  app.ico (273), file.ico (275), group.ico (281), group_empty.ico (363), desktop.ico (282),
  folder.ico (285), web.ico (286), client.ico (the program's own icon).
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tabs" / "art"))
import make_art as art  # noqa: E402


def group_empty(c, s):
    # the group outline only: a group that holds no application
    for dx, dy in ((8, 1), (5, 5), (2, 9)):
        c.paint(art.minus(art.rounded(dx * s, dy * s, (dx + 14) * s, (dy + 11) * s, 1.2 * s),
                          art.rect((dx + 1) * s, (dy + 1) * s, (dx + 13) * s, (dy + 10) * s)),
                (150, 158, 168))


def client(c, s):
    # the program: a window with a globe, the published application reached over the network
    art.icon_window(c, s)
    c.paint(art.circle(16.5 * s, 16.5 * s, 6 * s), (255, 255, 255))
    c.paint(art.circle(16.5 * s, 16.5 * s, 5 * s), art.GREEN)
    c.paint(art.ring(16.5 * s, 16.5 * s, 5 * s, 1 * s), (30, 100, 50))


ICONS = {
    "app": art.icon_window, "file": art.icon_file, "group": art.icon_group,
    "group_empty": group_empty, "desktop": art.icon_desktop, "folder": art.icon_folder,
    "web": art.icon_web, "client": client,
}


def main():
    for name, draw in ICONS.items():
        art.write_ico(HERE / f"{name}.ico", [art.icon_image(draw, 32), art.icon_image(draw, 16)])


if __name__ == "__main__":
    main()
