#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24 or 32 bits per pixel, ZPixmap, as Xvfb's
24-bit screens give) to a PNG. Plain Python: zlib and struct only.

    xwd_to_png.py INPUT.xwd OUTPUT.png
"""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
(header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
 bits_per_pixel, bytes_per_line, _visual_class, red_mask, green_mask, blue_mask, _bits_per_rgb, _entries,
 ncolors, _ww, _wh, _wx, _wy, _bw) = struct.unpack(">25I", data[:100])
if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
    sys.exit("only ZPixmap dumps of 24 or 32 bits per pixel are read")
pixels = data[header_size + ncolors * 12:]
step = bits_per_pixel // 8


def shift(mask):
    return (mask & -mask).bit_length() - 1


rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
rows = []
for y in range(height):
    line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
    out = bytearray(b"\x00")
    for x in range(width):
        p = int.from_bytes(line[x * step:(x + 1) * step], "little" if byte_order == 0 else "big")
        out += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))
    rows.append(bytes(out))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


with open(sys.argv[2], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
