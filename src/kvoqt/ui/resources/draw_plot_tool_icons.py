#!/usr/bin/env python3
"""Draws the plot tool bar's three icons: black shapes on a transparent
28 x 28 canvas, edges anti-aliased by 16 x 16 samples per pixel, written as
8-bit RGBA PNG files into the folder given (default: beside this script's
rc/my_ozu). Only the standard library is used.

    chart_settings_28_black.png  three sliders: the plot's parameters
    chart_resize_28_black.png    a bar chart framed by four corners: rescale
    data_export_28_black.png     an arrow rising out of a tray: export
"""

import math
import os
import struct
import sys
import zlib

SIZE = 28
SAMPLES = 16


def inside_polygon(x, y, points):
    inside = False
    n = len(points)
    for i in range(n):
        x0, y0 = points[i]
        x1, y1 = points[(i + 1) % n]
        if (y0 > y) != (y1 > y):
            if x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                inside = not inside
    return inside


def rectangle(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    return lambda x, y: inside_polygon(x, y, points)


def render(shapes):
    """Coverage of the union of `shapes` per pixel, 0..255."""
    alpha = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            hits = 0
            for sy in range(SAMPLES):
                y = py + (sy + 0.5) / SAMPLES
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    if any(shape(x, y) for shape in shapes):
                        hits += 1
            row.append(round(255 * hits / (SAMPLES * SAMPLES)))
        alpha.append(row)
    return alpha


def write_png(path, alpha):
    raw = b"".join(b"\x00" + b"".join(bytes((0, 0, 0, a)) for a in row) for row in alpha)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


def chart_settings():
    shapes = []
    # Three tracks, each with its knob somewhere else.
    for row, knob in ((8, 10.0), (14, 18.0), (20, 13.0)):
        shapes.append(rectangle(4, row - 1, 24, row + 1))
        shapes.append(circle(knob, row, 3.5))
    return shapes


def chart_resize():
    shapes = []
    stroke, reach = 3.0, 7.0
    lo, hi = 3.0, 25.0
    for cx, sx in ((lo, 1), (hi, -1)):
        for cy, sy in ((lo, 1), (hi, -1)):
            # An L in each corner, opening towards the middle.
            xa, xb = sorted((cx, cx + sx * reach))
            ya, yb = sorted((cy, cy + sy * stroke))
            shapes.append(rectangle(xa, ya, xb, yb))
            xa, xb = sorted((cx, cx + sx * stroke))
            ya, yb = sorted((cy, cy + sy * reach))
            shapes.append(rectangle(xa, ya, xb, yb))
    # Three bars of a chart inside.
    for left, top in ((7, 15), (12, 9), (17, 12)):
        shapes.append(rectangle(left, top, left + 4, 20))
    return shapes


def data_export():
    shapes = []
    # The tray: a floor and two low walls.
    shapes.append(rectangle(4, 21, 24, 24))
    shapes.append(rectangle(4, 15, 7, 24))
    shapes.append(rectangle(21, 15, 24, 24))
    # The arrow leaving it upwards.
    shapes.append(rectangle(12, 10, 16, 19))
    shapes.append(polygon([(14, 3), (21, 11), (7, 11)]))
    return shapes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "rc", "my_ozu")
    for name, shapes in (("chart_settings_28_black.png", chart_settings()),
                         ("chart_resize_28_black.png", chart_resize()),
                         ("data_export_28_black.png", data_export())):
        write_png(os.path.join(folder, name), render(shapes))


if __name__ == "__main__":
    main()
