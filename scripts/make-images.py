#!/usr/bin/env python3
"""Draws the editor's bitmaps into resource/ (run by hand when the look changes; the PNGs are
committed). Plain Python: zlib for the PNG encoding, antialiasing by supersampling."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resource")


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(width, height, coverage_rgba, samples=4):
    """coverage_rgba(x, y) -> (r, g, b, a) in floats 0..1 at a sub-pixel position."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = coverage_rgba(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                px = (acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], alpha)
            else:
                px = (0, 0, 0, 0)
            row.append(tuple(int(round(max(0.0, min(1.0, c)) * 255)) for c in px))
        rows.append(row)
    return rows


ACCENT = (0x4A / 255, 0x9E / 255, 0xC8 / 255)


def spinner(size, frames, colour, path, scale=1):
    """A ring of 12 dots whose brightest dot moves one step per frame; frames stacked vertically.
    With scale 2 the same drawing at twice the pixels (the name#2x.png variant)."""
    rows = []
    for frame in range(frames):
        def px(x, y, frame=frame):
            x, y = x / scale, y / scale
            cx = cy = size / 2
            for i in range(12):
                angle = 2 * math.pi * i / 12 - math.pi / 2
                dx = cx + math.cos(angle) * size * 0.36
                dy = cy + math.sin(angle) * size * 0.36
                if (x - dx) ** 2 + (y - dy) ** 2 <= (size * 0.09) ** 2:
                    age = (frame - i) % 12
                    return (*colour, max(0.15, 1.0 - age / 12))
            return (0, 0, 0, 0)
        rows += render(size * scale, size * scale, px)
    write_png(path, size * scale, size * frames * scale, rows)


def pad(size, path, scale=1):
    """Two stacked images of a rounded pad: normal on top, pressed below."""
    rows = []
    for pressed in (False, True):
        def px(x, y, pressed=pressed):
            x, y = x / scale, y / scale
            r = size * 0.2
            inset = 2
            lo, hi = inset + r, size - inset - r
            qx = min(max(x, lo), hi)
            qy = min(max(y, lo), hi)
            d = math.hypot(x - qx, y - qy)
            if d <= r:
                if pressed:
                    return (*ACCENT, 1.0)
                edge = d >= r - 1.5 / scale and (x < lo or x > hi or y < lo or y > hi)
                return (0.75, 0.78, 0.82, 1.0) if edge else (0.22, 0.24, 0.27, 1.0)
            return (0, 0, 0, 0)
        rows += render(size * scale, size * scale, px)
    write_png(path, size * scale, size * 2 * scale, rows)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for scale, suffix in ((1, ""), (2, "#2x")):
        spinner(24, 12, ACCENT, os.path.join(OUT, f"spinner{suffix}.png"), scale)
        spinner(16, 12, (0.94, 0.94, 0.94), os.path.join(OUT, f"spinner_small{suffix}.png"), scale)
        # Light, for the Generate button's blue face.
        spinner(24, 12, (0.94, 0.94, 0.94), os.path.join(OUT, f"spinner_light{suffix}.png"), scale)
        pad(36, os.path.join(OUT, f"track_pad{suffix}.png"), scale)
