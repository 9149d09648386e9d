#!/usr/bin/env python3
"""Draws an application bundle's icons (and, for the settings app, its launch images)
as PNG files, from shapes described here: nothing is downloaded or copied.

    BundleArt.py quartzkeytints|notes OUTDIR

Icons are full squares (the home screen rounds their corners), at every size and
scale iOS 7 to 10 ask an iPhone and iPad application for. Launch images show the
settings app's first screen empty: the status bar, the navigation bar, the table.
"""
import math
import os
import struct
import sys
import zlib

# name, points, scales: CFBundleIconFiles names the files without scale or extension.
ICONS = [("AppIcon29x29", 29, (1, 2, 3)), ("AppIcon40x40", 40, (1, 2, 3)),
         ("AppIcon60x60", 60, (2, 3)), ("AppIcon76x76", 76, (1, 2))]
# file, pixel width, height, points of the navigation bar's bottom, scale
LAUNCH_IMAGES = [("Default@2x.png", 640, 960, 2), ("Default-568h@2x.png", 640, 1136, 2),
                 ("Default-667h@2x.png", 750, 1334, 2), ("Default-736h@3x.png", 1242, 2208, 3)]


def png(path, width, height, rows, alpha):
    """Writes rows (bytes of RGB or RGBA pixels) as a PNG file."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                  chunk(b"IEND", b""))


def rounded_box(px, py, box, radius):
    """Signed distance from a point to a rounded rectangle (x0, y0, x1, y1), in the
    same units; negative inside."""
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    dx, dy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    return outside + min(max(dx, dy), 0) - radius


def blend(under, over, coverage):
    return tuple(u + (o - u) * coverage for u, o in zip(under, over))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def quartzkeytints_shapes():
    """The settings app: a keyboard's keys, tinted, on a violet to teal ground."""
    shapes = []
    for row, (count, top) in enumerate([(5, 0.34), (4, 0.49), (3, 0.64)]):
        width = 0.13
        gap = 0.035
        left = 0.5 - (count * width + (count - 1) * gap) / 2
        for i in range(count):
            x = left + i * (width + gap)
            shapes.append(((x, top, x + width, top + 0.11), 0.025, (1.0, 1.0, 1.0)))
    shapes.append(((0.28, 0.79, 0.72, 0.84), 0.025, (0.85, 0.95, 1.0)))
    return shapes


def quartzkeytints_ground(x, y):
    return mix((0.42, 0.25, 0.78), (0.10, 0.70, 0.72), (x + y) / 2)


def notes_shapes():
    """Notes: a yellow header over lined paper."""
    shapes = [((-0.1, -0.1, 1.1, 0.27), 0.0, (0.98, 0.80, 0.16))]
    for i in range(5):
        top = 0.42 + i * 0.115
        shapes.append(((0.12, top, 0.88, top + 0.018), 0.0, (0.78, 0.78, 0.80)))
    return shapes


def notes_ground(x, y):
    return (0.99, 0.98, 0.94)


def icon(size, ground, shapes):
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            colour = ground(x, y)
            for box, radius, fill in shapes:
                distance = rounded_box(x, y, box, radius) * size
                coverage = min(max(0.5 - distance, 0.0), 1.0)
                if coverage > 0:
                    colour = blend(colour, fill, coverage)
            row += bytes(int(round(c * 255)) for c in colour) + b"\xff"
        rows.append(bytes(row))
    return rows


def launch_image(path, width, height, scale):
    """The settings app's first screen, empty: a light navigation bar under the status
    bar, a hairline, the grouped table's grey."""
    def line(rgb):
        return bytes(int(round(c * 255)) for c in rgb) * width
    bar, hairline, table = line((0.97, 0.97, 0.97)), line((0.70, 0.70, 0.72)), line((0.94, 0.94, 0.96))
    bar_bottom = 64 * scale
    rows = [bar if j < bar_bottom else hairline if j < bar_bottom + scale // 2 + 1 else table
            for j in range(height)]
    png(path, width, height, rows, alpha=False)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("quartzkeytints", "notes"):
        sys.stderr.write("usage: BundleArt.py quartzkeytints|notes OUTDIR\n")
        return 2
    app, out = argv[1], argv[2]
    os.makedirs(out, exist_ok=True)
    ground, shapes = ((quartzkeytints_ground, quartzkeytints_shapes()) if app == "quartzkeytints"
                      else (notes_ground, notes_shapes()))
    for name, points, scales in ICONS:
        for scale in scales:
            size = points * scale
            suffix = "" if scale == 1 else "@%dx" % scale
            png(os.path.join(out, name + suffix + ".png"), size, size, icon(size, ground, shapes), alpha=True)
    if app == "quartzkeytints":
        for name, width, height, scale in LAUNCH_IMAGES:
            launch_image(os.path.join(out, name), width, height, scale)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
