#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

"""Draws assets/logo-mark.png: the white line-art mark on a transparent canvas.

A tuning fork standing on a short foot, with three arcs of sound on each
side.  Every stroke is a round-capped line or circular arc of one width,
anti-aliased from its distance field.  Only the standard library is used, so
the file can be redrawn anywhere:

    python3 assets/make_logo.py assets/logo-mark.png
"""

import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 322, 234
HALF_STROKE = 4.0          # strokes are 8 px wide
MAX_ALPHA = 248            # the brightest pixel is white at this alpha

CX = 161.0                 # the mark is symmetric about this column


def segment(ax, ay, bx, by):
    """Distance function of a round-capped segment."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def dist(px, py):
        t = ((px - ax) * dx + (py - ay) * dy) / length2 if length2 else 0.0
        t = min(1.0, max(0.0, t))
        return math.hypot(px - (ax + t * dx), py - (ay + t * dy))

    return dist, (min(ax, bx), min(ay, by), max(ax, bx), max(ay, by))


def arc(cx, cy, radius, start_deg, end_deg):
    """Distance function of a round-capped circular arc (angles in degrees,
    y pointing down, start < end)."""
    a0, a1 = math.radians(start_deg), math.radians(end_deg)
    ends = [(cx + radius * math.cos(a), cy + radius * math.sin(a)) for a in (a0, a1)]
    mid = 0.5 * (a0 + a1)
    half_span = 0.5 * (a1 - a0)

    def dist(px, py):
        ang = math.atan2(py - cy, px - cx)
        off = (ang - mid + math.pi) % (2.0 * math.pi) - math.pi
        if abs(off) <= half_span:
            return abs(math.hypot(px - cx, py - cy) - radius)
        return min(math.hypot(px - ex, py - ey) for ex, ey in ends)

    # Bounding box from the end points and any axis extreme inside the span.
    xs = [e[0] for e in ends]
    ys = [e[1] for e in ends]
    for k in range(-4, 5):
        a = k * math.pi / 2.0
        if a0 <= a <= a1:
            xs.append(cx + radius * math.cos(a))
            ys.append(cy + radius * math.sin(a))
    return dist, (min(xs), min(ys), max(xs), max(ys))


def build_mark():
    tine_gap = 15.0
    fork_top, fork_bend = 14.0, 118.0
    shapes = [
        # The fork: two tines joined by a half circle, the stem and the foot.
        segment(CX - tine_gap, fork_top, CX - tine_gap, fork_bend),
        segment(CX + tine_gap, fork_top, CX + tine_gap, fork_bend),
        arc(CX, fork_bend, tine_gap, 0.0, 180.0),
        segment(CX, fork_bend + tine_gap, CX, 215.0),
        segment(CX - 30.0, 215.0, CX + 30.0, 215.0),
    ]
    # Sound arcs around the tines, growing outwards on both sides.
    arc_cy = 84.0
    for radius, half_angle in ((50.0, 34.0), (96.0, 31.0), (144.0, 28.0)):
        shapes.append(arc(CX, arc_cy, radius, -half_angle, half_angle))
        shapes.append(arc(CX, arc_cy, radius, 180.0 - half_angle, 180.0 + half_angle))
    return shapes


def render():
    shapes = build_mark()
    pad = HALF_STROKE + 1.0
    alpha = bytearray(WIDTH * HEIGHT)
    for y in range(HEIGHT):
        py = y + 0.5
        for x in range(WIDTH):
            px = x + 0.5
            best = 1e9
            for dist, (x0, y0, x1, y1) in shapes:
                if x0 - pad <= px <= x1 + pad and y0 - pad <= py <= y1 + pad:
                    best = min(best, dist(px, py))
            coverage = min(1.0, max(0.0, HALF_STROKE + 0.5 - best))
            alpha[y * WIDTH + x] = int(round(coverage * MAX_ALPHA))
    return alpha


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(raw, stride, bpp):
    """Chooses per row the filter with the smallest sum of absolute values."""
    out = bytearray()
    prev = bytes(stride)
    for r in range(len(raw) // stride):
        row = raw[r * stride:(r + 1) * stride]
        candidates = []
        for ftype in range(5):
            f = bytearray(stride)
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ftype]
                f[i] = (row[i] - pred) & 0xFF
            score = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((score, ftype, f))
        _, ftype, f = min(candidates, key=lambda t: (t[0], t[1]))
        out.append(ftype)
        out += f
        prev = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(alpha):
    raw = bytearray()
    for a in alpha:
        # Fully transparent pixels stay black so they compress to nothing.
        raw += b"\xff\xff\xff" + bytes((a,)) if a else b"\x00\x00\x00\x00"
    stride = WIDTH * 4
    data = zlib.compress(filter_rows(bytes(raw), stride, 4), 9)
    split = len(data) // 2

    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    # Minimal big-endian Exif block: one IFD holding Orientation = 1 (top-left).
    exif = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) \
        + struct.pack(">HHIHH", 0x0112, 3, 1, 1, 0) + struct.pack(">I", 0)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", ihdr)
            + chunk(b"sRGB", b"\x00")
            + chunk(b"eXIf", exif)
            + chunk(b"IDAT", data[:split])
            + chunk(b"IDAT", data[split:])
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_logo.py OUTPUT.png")
    png = encode_png(render())
    with open(sys.argv[1], "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
