#!/usr/bin/env python3
"""Draws the icon group of SETUP.EXE: a white "Q" with a gold tail on a blue tile.

Writes a Windows .ico file with nine images (16, 32 and 48 pixels, each in 4-bit, 8-bit and 32-bit
colour), each a BMP image followed by its AND mask. Standard library only; run by the build:
    make_icon.py OUTPUT.ico
"""
import math
import struct
import sys

SIZES = (16, 32, 48)
DEPTHS = (4, 8, 32)
SUPERSAMPLE = 4  # samples per pixel along each axis

TILE_TOP = (0x2a, 0x78, 0xd0)     # tile gradient, top colour (RGB)
TILE_BOTTOM = (0x14, 0x3c, 0x82)  # tile gradient, bottom colour
TILE_EDGE = (0x0c, 0x26, 0x58)    # one-sample outline that keeps the tile apart from a blue desktop
LETTER = (0xff, 0xff, 0xff)
TAIL = (0xff, 0xc8, 0x3d)

# The 16 colours of the standard VGA palette, which every 4-bit display has.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette256():
    """VGA colours, then a 6x6x6 colour cube, then black up to 256 entries."""
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    pal = VGA16 + cube
    return pal + [(0, 0, 0)] * (256 - len(pal))


def in_rounded_square(x, y, lo, hi, radius):
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def distance_to_segment(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def sample(x, y):
    """Colour (RGB) of the picture at (x, y) in the unit square, or None outside the tile."""
    if not in_rounded_square(x, y, 0.03, 0.97, 0.18):
        return None
    if not in_rounded_square(x, y, 0.07, 0.93, 0.15):
        return TILE_EDGE
    if distance_to_segment(x, y, 0.58, 0.60, 0.80, 0.82) <= 0.07:
        return TAIL
    r = math.hypot(x - 0.47, y - 0.45)
    if 0.17 <= r <= 0.30:
        return LETTER
    t = (y - 0.03) / 0.94
    return tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))


def render(size):
    """Rows top-down of (r, g, b, a) pixels, averaged over SUPERSAMPLE x SUPERSAMPLE samples."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(n):
                for sx in range(n):
                    c = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            if covered:
                row.append(tuple(round(v / covered) for v in acc) + (round(255 * covered / (n * n)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def nearest(palette, rgb):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - rgb[k]) ** 2 for k in range(3)))


def pack_rows(rows_bottom_up, bits, pixel_values):
    """Packs rows of pixel values at `bits` per pixel, each row padded to 4 bytes."""
    out = bytearray()
    for row in rows_bottom_up:
        bitbuf = 0
        nbits = 0
        line = bytearray()
        for v in pixel_values(row):
            bitbuf = (bitbuf << bits) | v
            nbits += bits
            while nbits >= 8:
                nbits -= 8
                line.append((bitbuf >> nbits) & 0xff)
        if nbits:
            line.append((bitbuf << (8 - nbits)) & 0xff)
        while len(line) % 4:
            line.append(0)
        out += line
    return out


def image(size, depth, rows):
    """One icon image: BITMAPINFOHEADER, palette, colour bits and AND mask (bottom-up rows)."""
    bottom_up = rows[::-1]
    opaque = lambda p: p[3] >= 128
    mask = pack_rows(bottom_up, 1, lambda row: [0 if opaque(p) else 1 for p in row])
    if depth == 32:
        palette = []
        xor = bytearray()
        for row in bottom_up:
            for r, g, b, a in row:
                xor += bytes((b, g, r, a))
    else:
        palette = VGA16 if depth == 4 else palette256()
        cache = {}

        def index(p):
            if not opaque(p):
                return 0  # black under a set mask bit leaves the screen as it is
            key = p[:3]
            if key not in cache:
                cache[key] = nearest(palette, key)
            return cache[key]

        xor = pack_rows(bottom_up, depth, lambda row: [index(p) for p in row])
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, depth, 0, len(xor) + len(mask),
                         0, 0, len(palette), 0)
    pal = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + pal + bytes(xor) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_icon.py OUTPUT.ico')
    entries = []
    for depth in DEPTHS:
        for size in SIZES:
            entries.append((size, depth, image(size, depth, render(size))))
    offset = 6 + 16 * len(entries)
    directory = struct.pack('<HHH', 0, 1, len(entries))
    data = b''
    for size, depth, img in entries:
        colours = 16 if depth == 4 else 0
        directory += struct.pack('<BBBBHHII', size, size, colours, 0, 1, depth, len(img), offset)
        offset += len(img)
        data += img
    with open(sys.argv[1], 'wb') as f:
        f.write(directory + data)


if __name__ == '__main__':
    main()
