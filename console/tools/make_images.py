#!/usr/bin/env python3
"""Draws the console's images (PNG) into the folder given as the argument.

The images are simple flat icons made of circles, rectangles, polygons and
strokes, drawn with 4x4 supersampling. Run by the build; no input files.
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4

# Palette
GREEN = (22, 163, 74)
RED = (220, 38, 38)
BLUE = (37, 99, 235)
AMBER = (217, 119, 6)
GRAY = (100, 116, 139)
INDIGO = (67, 56, 202)
TEAL = (13, 148, 136)
WHITE = (255, 255, 255)
PAPER = (248, 250, 252)
INK = (71, 85, 105)
FOLDER = (245, 158, 11)
FOLDER_BACK = (217, 119, 6)
BOX = (180, 118, 60)
BOX_DARK = (146, 90, 40)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        nx = min(max(x, x0 + r), x1 - r)
        ny = min(max(y, y0 + r), y1 - r)
        return (x - nx) ** 2 + (y - ny) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            if (y1 > y) != (y2 > y):
                if x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                    result = not result
        return result
    return inside


def stroke(points, width):
    half = width / 2.0

    def inside(x, y):
        for (x1, y1), (x2, y2) in zip(points, points[1:]):
            dx, dy = x2 - x1, y2 - y1
            length = dx * dx + dy * dy
            t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length))
            px, py = x1 + t * dx, y1 + t * dy
            if (x - px) ** 2 + (y - py) ** 2 <= half * half:
                return True
        return False
    return inside


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def render(width, height, layers):
    pixels = [[(0.0, 0.0, 0.0, 0.0) for _ in range(width)] for _ in range(height)]
    step = 1.0 / SAMPLES
    for shape, color, opacity in layers:
        for py in range(height):
            for px in range(width):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if shape(px + (sx + 0.5) * step, py + (sy + 0.5) * step):
                            hits += 1
                if not hits:
                    continue
                a = opacity * hits / (SAMPLES * SAMPLES)
                r, g, b, da = pixels[py][px]
                out_a = a + da * (1 - a)
                mix = lambda c, d: (c * a + d * da * (1 - a)) / out_a
                pixels[py][px] = (mix(color[0], r), mix(color[1], g), mix(color[2], b), out_a)
    return pixels


def write_png(path, pixels):
    height = len(pixels)
    width = len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw.extend((int(round(r)), int(round(g)), int(round(b)), int(round(a * 255))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + \
        chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def badge(color, marks):
    return [(circle(10, 10, 9), color, 1.0)] + [(m, WHITE, 1.0) for m in marks]


def images():
    yield "C.png", 20, 20, badge(GREEN, [stroke([(5.5, 10.5), (8.5, 13.5), (14.5, 6.8)], 2.2)])
    yield "E.png", 20, 20, badge(RED, [stroke([(6.5, 6.5), (13.5, 13.5)], 2.2),
                                       stroke([(13.5, 6.5), (6.5, 13.5)], 2.2)])
    yield "R.png", 20, 20, badge(BLUE, [polygon([(7.5, 5.5), (15, 10), (7.5, 14.5)])])
    yield "P.png", 20, 20, badge(AMBER, [stroke([(10, 5.5), (10, 10), (13.5, 12)], 2.0)])
    yield "A.png", 20, 20, badge(GRAY, [rect(6, 9, 14, 11)])
    yield "Information.png", 20, 20, badge(BLUE, [circle(10, 5.8, 1.4), rect(9, 8.2, 11, 14.8)])
    yield "Error.png", 20, 20, badge(RED, [rect(9, 4.8, 11, 11.6), circle(10, 14.4, 1.3)])
    yield "Warning.png", 20, 20, [
        (polygon([(10, 1.5), (19, 18), (1, 18)]), AMBER, 1.0),
        (rect(9, 7, 11, 12.8), WHITE, 1.0),
        (circle(10, 15.2, 1.2), WHITE, 1.0),
    ]
    yield "script.png", 20, 20, [
        (polygon([(4, 1.5), (12.5, 1.5), (16.5, 5.5), (16.5, 18.5), (4, 18.5)]), INK, 1.0),
        (polygon([(5.2, 2.7), (12, 2.7), (15.3, 6), (15.3, 17.3), (5.2, 17.3)]), PAPER, 1.0),
        (polygon([(12, 2.7), (15.3, 6), (12, 6)]), INK, 0.5),
        (rect(7, 8, 13.5, 9), INK, 1.0),
        (rect(7, 10.8, 13.5, 11.8), INK, 1.0),
        (rect(7, 13.6, 11.5, 14.6), INK, 1.0),
    ]
    yield "1.png", 20, 20, [
        (rounded(1.5, 3.5, 9, 8, 1.2), FOLDER_BACK, 1.0),
        (rounded(1.5, 5.5, 18.5, 16.5, 1.5), FOLDER_BACK, 1.0),
        (rounded(1.5, 7.5, 18.5, 16.5, 1.5), FOLDER, 1.0),
    ]
    yield "300.png", 20, 20, [
        (polygon([(10, 2), (18, 5.5), (10, 9), (2, 5.5)]), BOX, 1.0),
        (polygon([(2, 5.5), (10, 9), (10, 18), (2, 14.5)]), BOX_DARK, 1.0),
        (polygon([(18, 5.5), (10, 9), (10, 18), (18, 14.5)]), BOX, 1.0),
        (polygon([(5.5, 4), (13.5, 7.5), (13.5, 9.5), (5.5, 6)]), PAPER, 0.8),
    ]
    yield "320.png", 20, 20, [
        (rect(4, 4.5, 16, 15.5), TEAL, 1.0),
        (ellipse(10, 15.5, 6, 2.5), TEAL, 1.0),
        (ellipse(10, 4.5, 6, 2.5), (94, 234, 212), 1.0),
        (stroke([(4.5, 9.5), (10, 11.2), (15.5, 9.5)], 0.9), WHITE, 0.8),
    ]
    # The console's mark: a rounded indigo square with a white "T" whose stem
    # flows into a teal stream.
    yield "logo.png", 48, 48, [
        (rounded(2, 2, 46, 46, 11), INDIGO, 1.0),
        (rounded(11, 11, 37, 17, 2.5), WHITE, 1.0),
        (rounded(21, 11, 27, 36, 2.5), WHITE, 1.0),
        (stroke([(9, 39), (16, 35), (24, 39), (32, 35), (39, 39)], 2.6), (94, 234, 212), 1.0),
    ]


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_images.py OUTPUT_FOLDER\n")
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, width, height, layers in images():
        write_png(os.path.join(folder, name), render(width, height, layers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
