#!/usr/bin/env python3
"""Saves a part of an X display as a PNG: scripts/screenshot.py OUT.png X Y WIDTH HEIGHT.

For the README's screenshots, taken on a private Xvfb (DISPLAY). Reads the screen through
libX11 and writes the PNG with zlib: nothing beyond Python and the X library is needed.
"""
import ctypes
import struct
import sys
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def main():
    out, x, y, width, height = sys.argv[1], *map(int, sys.argv[2:6])
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.POINTER(XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    image = xlib.XGetImage(display, xlib.XDefaultRootWindow(display), x, y, width, height,
                           0xFFFFFFFF, 2).contents  # ZPixmap
    if image.bits_per_pixel != 32:
        sys.exit("only 32-bit pixels are supported")
    rows = bytearray()
    for row in range(height):
        rows.append(0)  # no filter
        line = ctypes.string_at(ctypes.addressof(image.data.contents) + row * image.bytes_per_line,
                                width * 4)
        for i in range(0, len(line), 4):  # BGRX, least significant byte first
            rows += bytes((line[i + 2], line[i + 1], line[i]))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(out, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        png.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
