#!/usr/bin/env python3
"""Draws the sample wallpapers that the quick start shows before you have settings of your own.

Usage: make_sample_wallpapers.py FOLDER

Three 1920x1080 PNG files, diagonal colour gradients of our own, written with the standard
library only (zlib and struct), so nothing needs installing.
"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 1920, 1080
SAMPLES = {
    "zorv-lagoon.png": ((8, 76, 97), (12, 24, 54)),
    "zorv-ember.png": ((239, 108, 0), (74, 20, 140)),
    "zorv-meadow.png": ((38, 166, 91), (240, 200, 60)),
}


def gradient_png(start, end):
    # Colour depends on x + y only: row y is the diagonal line shifted by y pixels.
    length = WIDTH + HEIGHT
    line = bytearray()
    for i in range(length):
        t = i / (length - 1)
        line += bytes(round(a + (b - a) * t) for a, b in zip(start, end))
    rows = bytearray()
    for y in range(HEIGHT):
        rows += b"\x00" + line[y * 3:(y + WIDTH) * 3]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (start, end) in SAMPLES.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            with open(path + ".tmp", "wb") as out:
                out.write(gradient_png(start, end))
            os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
