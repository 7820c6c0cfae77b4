#!/usr/bin/env python3
"""Makes the page's images with the standard library alone (run once; the
results are committed):
  web/icon.png         128x128 RGBA icon: an ink drop on a rounded square
  web/paper-grain.webp tileable paper grain (made as PNG, turned to WebP by cwebp)
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def write_png(path, width, height, rows, rgba):
    """rows: list of bytes objects, one per line, without filter bytes."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    colour = 6 if rgba else 0
    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def inside_rounded_square(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_drop(x, y):
    # A round body centred low, narrowing to a point at the top.
    cx, cy, r = 64.0, 76.0, 27.0
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return True
    top = 26.0
    if top <= y <= cy:
        half = r * (y - top) / (cy - top)
        return abs(x - cx) <= half * 0.98
    return False


def icon(path):
    size, samples = 128, 4
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            cover = drop = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = px + (sx + 0.5) / samples
                    y = py + (sy + 0.5) / samples
                    if inside_rounded_square(x - 4, y - 4, 120, 26):
                        cover += 1
                        if inside_drop(x, y):
                            drop += 1
            n = samples * samples
            if cover == 0:
                row += bytes((0, 0, 0, 0))
                continue
            t = py / size  # deep ink blue, lighter towards the top
            base = (int(38 + 30 * (1 - t)), int(62 + 34 * (1 - t)), int(120 + 40 * (1 - t)))
            paper = (246, 241, 230)
            f = drop / cover
            rgb = tuple(int(base[i] * (1 - f) + paper[i] * f) for i in range(3))
            row += bytes(rgb + (int(255 * cover / n),))
        rows.append(bytes(row))
    write_png(path, size, size, rows, True)


def grain(path):
    size = 96
    rnd = random.Random(7)
    noise = [[rnd.random() for _ in range(size)] for _ in range(size)]
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            # A light blur that wraps around the edges keeps the tile seamless.
            v = 0.0
            for dy, dx, w in ((0, 0, 4), (0, 1, 1), (0, -1, 1), (1, 0, 1), (-1, 0, 1)):
                v += w * noise[(y + dy) % size][(x + dx) % size]
            v /= 8
            row.append(int(236 + (v - 0.5) * 40))
        rows.append(bytes(row))
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "grain.png")
        write_png(png, size, size, rows, False)
        subprocess.run(["cwebp", "-quiet", "-q", "80", "-m", "6", "-sharp_yuv", png, "-o", path], check=True)


def main():
    web = os.path.join(ROOT, "web")
    icon(os.path.join(web, "icon.png"))
    grain(os.path.join(web, "paper-grain.webp"))
    print("make-images: web/icon.png and web/paper-grain.webp written", file=sys.stderr)


if __name__ == "__main__":
    main()
