#!/usr/bin/env python3
"""Draws the launcher's program icon and writes it as a Windows .ico file.

    make_icon.py OUTPUT.ico

Images of 256, 128, 48, 32 and 16 pixels square, 32 bits per pixel with
alpha: the 256-pixel image is stored as PNG, the others as bitmaps with their
AND mask, as the Windows shell expects. The picture is a rounded tile with a
ring and a downward arrow (an update coming in), drawn from signed distances
so that every size is anti-aliased without a drawing library.
"""
import math
import struct
import sys
import zlib

SIZES = (256, 128, 48, 32, 16)

TOP = (0x1D, 0x35, 0x57)     # tile colour at the top
BOTTOM = (0x2A, 0x9D, 0x8F)  # tile colour at the bottom
INK = (0xF1, 0xFA, 0xEE)     # ring and arrow


def rounded_box(x, y, half, radius):
    """Signed distance to a square of half-width `half` with round corners."""
    qx = abs(x) - half + radius
    qy = abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_box(x, y, x0, y0, x1, y1):
    """Signed distance to an axis-aligned rectangle."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2, (y1 - y0) / 2
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0)


def triangle_down(x, y, top, bottom, half):
    """Signed distance (approximate, exact enough for edges) to a downward
    triangle with its base at `top`, its tip at `bottom`."""
    height = bottom - top
    slope = half / height
    # Distance to the two slanted sides and the base, as half-planes.
    norm = math.hypot(1.0, slope)
    side = (abs(x) - slope * (bottom - y)) / norm
    base = top - y
    return max(side, base)


def coverage(distance, pixel):
    """Area of a pixel covered by a shape, from its centre's distance."""
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def render(size):
    """RGBA rows, top to bottom, each a list of (r, g, b, a) tuples."""
    pixel = 2.0 / size  # the picture spans -1..1
    rows = []
    for j in range(size):
        y = -1.0 + (j + 0.5) * pixel
        t = j / max(size - 1, 1)
        tile_rgb = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
        row = []
        for i in range(size):
            x = -1.0 + (i + 0.5) * pixel
            tile = coverage(rounded_box(x, y, 0.94, 0.24), pixel)
            ring = coverage(abs(math.hypot(x, y) - 0.56) - 0.09, pixel)
            stem = coverage(segment_box(x, y, -0.08, -0.40, 0.08, 0.08), pixel)
            head = coverage(triangle_down(x, y, 0.02, 0.36, 0.24), pixel)
            ink = max(ring, stem, head)
            rgb = tuple(round(c * (1 - ink) + k * ink) for c, k in zip(tile_rgb, INK))
            row.append(rgb + (round(255 * tile),))
        rows.append(row)
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(size, rows):
    # BITMAPINFOHEADER with the height doubled (colour image plus AND mask),
    # then bottom-up BGRA rows, then the 1-bit mask, rows padded to 32 bits.
    mask_stride = ((size + 31) // 32) * 4
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def icon():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon())


if __name__ == "__main__":
    main()
