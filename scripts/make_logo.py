#!/usr/bin/python3
"""Draws the Velunora mark: a vermilion crescent holding five cream level bars.

Writes resources/velunora_transparent.png, 1254 x 1254 RGBA with a transparent background.
Shapes are signed distance fields, so every edge is anti-aliased by its exact pixel
coverage; the PNG writer uses only zlib and struct, so the output is byte-for-byte
reproducible. Needs Debian's python3-numpy.

Usage: scripts/make_logo.py [output.png]
"""

import os
import struct
import sys
import zlib

import numpy as np

SIZE = 1254
BENIRO = (0xEE, 0x6B, 0x54)  # the editor's accent colour
INK = (0xF1, 0xEA, 0xD8)  # the editor's primary text colour


def circle(x, y, cx, cy, r):
    return np.hypot(x - cx, y - cy) - r


def rounded_box(x, y, cx, cy, half_w, half_h, radius):
    qx = np.abs(x - cx) - (half_w - radius)
    qy = np.abs(y - cy) - (half_h - radius)
    outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
    inside = np.minimum(np.maximum(qx, qy), 0.0)
    return outside + inside - radius


def coverage(distance):
    # A pixel half inside an edge is half covered.
    return np.clip(0.5 - distance, 0.0, 1.0)


def draw():
    centres = np.arange(SIZE, dtype=np.float64) + 0.5
    x, y = np.meshgrid(centres, centres)
    mid = SIZE / 2.0

    # Crescent: a disc with an offset disc cut away, open to the right.
    outer = circle(x, y, mid, mid, 600.0)
    cut = circle(x, y, mid + 150.0, mid, 540.0)
    crescent = coverage(np.maximum(outer, -cut))

    # Five level bars in the crescent's hollow, tallest in the middle, like a voice peaking.
    bars = np.full_like(x, np.inf)
    heights = (300.0, 520.0, 720.0, 520.0, 300.0)
    width, gap = 64.0, 40.0
    left = mid + 73.0 - (len(heights) * width + (len(heights) - 1) * gap) / 2.0
    for i, height in enumerate(heights):
        cx = left + width / 2.0 + i * (width + gap)
        bars = np.minimum(bars, rounded_box(x, y, cx, mid, width / 2.0, height / 2.0, width / 2.0))
    bar_alpha = coverage(bars)

    # Bars over crescent, straight (not premultiplied) alpha as PNG stores it.
    alpha = bar_alpha + crescent * (1.0 - bar_alpha)
    rgba = np.zeros((SIZE, SIZE, 4), dtype=np.float64)
    safe = np.where(alpha > 0.0, alpha, 1.0)
    for channel in range(3):
        mixed = INK[channel] * bar_alpha + BENIRO[channel] * crescent * (1.0 - bar_alpha)
        rgba[..., channel] = np.where(alpha > 0.0, mixed / safe, 0.0)
    rgba[..., 3] = alpha * 255.0
    return np.rint(rgba).astype(np.uint8)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, pixels):
    height, width, _ = pixels.shape
    # Filter type 0 on every row; the large flat areas compress well enough without prediction.
    raw = b"".join(b"\x00" + pixels[row].tobytes() for row in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(png_chunk(b"IHDR", header))
        out.write(png_chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(png_chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "velunora_transparent.png")
    write_png(path, draw())
    print(f"wrote {path} ({os.path.getsize(path)} bytes)")


if __name__ == "__main__":
    main()
