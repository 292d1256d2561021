#!/usr/bin/env python3
"""Draws the program's icon and writes resources/app_icon.png (256 px), resources/app_icon.ico
(16, 24, 32, 48, 64 and 256 px, PNG-compressed entries) and the Linux icon theme files under
resources/icons/hicolor/ (PNG from 16 to 256 px, and the same drawing as SVG in scalable/).

Our own artwork: a rounded tile with a cyan-to-blue sky, a yellow sun and dark hills, drawn from
geometry with 4x4 supersampling (the SVG from the same geometry, the hills as sampled curves).
Standard library only. Run from anywhere; it writes next to itself in ../resources.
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


def hill_path(base, depth, phase, frequency, steps=64):
    """The region below y = base + depth * cos((x - phase) * frequency), as SVG path data."""
    points = []
    for i in range(steps + 1):
        x = i / steps
        points.append((x, base + depth * math.cos((x - phase) * frequency)))
    line = " ".join(f"{x * 256:.2f},{y * 256:.2f}" for x, y in points)
    return f"M0,256 L{line} L256,256 Z"


def rounded_square(scale):
    inset = (1 - scale) / 2 * 256
    size = scale * 256
    radius = 0.2 * scale * 256
    return (f'x="{inset:g}" y="{inset:g}" width="{size:g}" height="{size:g}" '
            f'rx="{radius:g}" ry="{radius:g}"')


def svg():
    hex_colour = "#{:02x}{:02x}{:02x}".format
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="256" y2="256" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="{hex_colour(*CYAN)}"/>
      <stop offset="1" stop-color="{hex_colour(*BLUE)}"/>
    </linearGradient>
    <clipPath id="tile">
      <rect {rounded_square(0.94)}/>
    </clipPath>
  </defs>
  <rect {rounded_square(1.0)} fill="{hex_colour(*EDGE)}"/>
  <g clip-path="url(#tile)">
    <rect x="0" y="0" width="256" height="256" fill="url(#sky)"/>
    <circle cx="{0.36 * 256:g}" cy="{0.38 * 256:g}" r="{0.14 * 256:g}" fill="{hex_colour(*SUN)}"/>
    <path d="{hill_path(0.60, 0.12, 0.75, 4.0)}" fill="{hex_colour(*HILL_FAR)}"/>
    <path d="{hill_path(0.72, 0.10, 0.30, 5.0)}" fill="{hex_colour(*HILL_NEAR)}"/>
  </g>
</svg>
"""


THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICON_NAME = "zorv-wallpaper-changer"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    images = {size: render(size) for size in sorted(set(THEME_SIZES) | {16, 24, 32, 48, 64, 256})}
    write(os.path.join(folder, "app_icon.png"), images[256])
    write(os.path.join(folder, "app_icon.ico"),
          ico([(size, images[size]) for size in (16, 24, 32, 48, 64, 256)]))
    theme = os.path.join(folder, "icons", "hicolor")
    for size in THEME_SIZES:
        write(os.path.join(theme, f"{size}x{size}", "apps", ICON_NAME + ".png"), images[size])
    write(os.path.join(theme, "scalable", "apps", ICON_NAME + ".svg"), svg().encode())


if __name__ == "__main__":
    main()
