#!/usr/bin/env python3
"""Draws the program's icon, testbench/MAINICON.png: a 32 x 32 ring of eight
slots, five of them filled (a ring buffer holding values), with a transparent
background. Plain Python: zlib and struct only."""
import math
import struct
import sys
import zlib

SIZE, SUPER = 32, 4                      # pixels, samples per pixel side
CX = CY = SIZE / 2
R_OUT, R_IN = 15.0, 8.5                  # ring radii
SLOTS, FILLED = 8, 5
GAP = math.radians(7)                    # gap between slots, in angle
FULL = (0x1F, 0x5F, 0xBF)                # filled slot
EMPTY = (0xD8, 0xDE, 0xE8)               # empty slot
EDGE = (0x20, 0x30, 0x50)                # outline


def sample(x, y):
    dx, dy = x - CX, y - CY
    r = math.hypot(dx, dy)
    if r > R_OUT or r < R_IN:
        return None
    a = (math.atan2(dx, -dy)) % (2 * math.pi)          # clockwise from the top
    step = 2 * math.pi / SLOTS
    k, within = divmod(a, step)
    if within < GAP / 2 or within > step - GAP / 2:
        return None
    if r > R_OUT - 1.0 or r < R_IN + 1.0:
        return EDGE
    return FULL if k < FILLED else EMPTY


def pixel(px, py):
    acc, n = [0, 0, 0, 0], SUPER * SUPER
    for i in range(SUPER):
        for j in range(SUPER):
            c = sample(px + (i + 0.5) / SUPER, py + (j + 0.5) / SUPER)
            if c:
                acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
    covered = acc[3] // 255
    if covered == 0:
        return bytes(4)
    return bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, acc[3] // n])


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b"".join(b"\x00" + b"".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE))
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9))
       + chunk(b"IEND", b""))
with open(sys.argv[1] if len(sys.argv) > 1 else "testbench/MAINICON.png", "wb") as f:
    f.write(png)
