#!/usr/bin/env python3
"""Draws the program's icon and writes resources/app_icon.png (256 px) and resources/app_icon.ico
(16, 24, 32, 48, 64 and 256 px, PNG-compressed entries).

Our own artwork: a rounded tile with a cyan-to-blue sky, a yellow sun and dark hills, drawn from
geometry with 4x4 supersampling. Standard library only. Run from anywhere; it writes next to
itself in ../resources.
"""
import math
import os
import struct
import zlib

CYAN, BLUE = (0, 242, 255), (0, 123, 255)
SUN = (255, 214, 10)
HILL_FAR, HILL_NEAR = (32, 38, 43), (15, 17, 19)
EDGE = (42, 49, 56)


def inside_rounded_square(x, y, radius=0.2):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """RGBA of the point (x, y) of the unit tile, y downwards."""
    if not inside_rounded_square(x, y):
        return (0, 0, 0, 0)
    if not inside_rounded_square((x - 0.5) / 0.94 + 0.5, (y - 0.5) / 0.94 + 0.5):
        return EDGE + (255,)
    # Hills: the near one in front of the far one.
    if y > 0.72 + 0.10 * math.cos((x - 0.30) * 5.0):
        return HILL_NEAR + (255,)
    if y > 0.60 + 0.12 * math.cos((x - 0.75) * 4.0):
        return HILL_FAR + (255,)
    if (x - 0.36) ** 2 + (y - 0.38) ** 2 <= 0.14 ** 2:
        return SUN + (255,)
    t = min(max((x + y) / 2, 0), 1)
    return tuple(round(a + (b - a) * t) for a, b in zip(CYAN, BLUE)) + (255,)


def render(size, samples=4):
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # PNG filter: none
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = colour_at((px + (sx + 0.5) / samples) / size,
                                           (py + (sy + 0.5) / samples) / size)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3]
            if alpha == 0:
                rows += bytes(4)
            else:
                rows += bytes((round(total[0] / alpha), round(total[1] / alpha),
                               round(total[2] / alpha), round(alpha / samples ** 2)))
    return png(size, bytes(rows))


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image),
                               offset + len(data))
        data += image
    return directory + entries + data


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    os.makedirs(folder, exist_ok=True)
    images = [(size, render(size)) for size in (16, 24, 32, 48, 64, 256)]
    with open(os.path.join(folder, "app_icon.png"), "wb") as out:
        out.write(images[-1][1])
    with open(os.path.join(folder, "app_icon.ico"), "wb") as out:
        out.write(ico(images))


if __name__ == "__main__":
    main()
