"""Writes 8-bit PNG files from rows of bytes, in plain Python, for the picture-drawing scripts."""
import os
import struct
import zlib

RGB = 2
RGBA = 6


def write_png(path, width, height, colour_type, rows):
    """rows: height rows of width pixels, each pixel 3 (RGB) or 4 (RGBA) byte values."""
    raw = b"".join(b"\0" + bytes(row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))
