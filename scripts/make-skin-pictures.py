#!/usr/bin/env python3
"""Draws the seat client's shipped skins: the header pictures (960 x 110) into
seatclient/skins/shipped/Skin/<Dir>/Head.png and Skin.Ini (GBK, CRLF) beside them.
Plain Python, no libraries."""
import math
import os
import random

from png_file import RGB, write_png

WIDTH, HEIGHT = 960, 110
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seatclient", "skins", "shipped")


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def clamp(c):
    return [max(0, min(255, int(round(v)))) for v in c]


def draw(shade):
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            row.extend(clamp(shade(x, y)))
        rows.append(row)
    return rows


def default_blue(x, y):
    base = mix((0x2C, 0x9B, 0xD6), (0x11, 0x36, 0x53), y / (HEIGHT - 1))
    # Two soft light bands running across.
    band = 0.5 + 0.5 * math.sin((x * 0.9 - y * 2.2) / 70.0)
    return mix(base, (255, 255, 255), 0.07 * band ** 4)


def grey_classic(x, y):
    base = mix((0x6A, 0x70, 0x78), (0x2A, 0x2D, 0x32), y / (HEIGHT - 1))
    stripe = 0.04 if (x + y) % 6 < 1 else 0.0
    shine = 0.10 * max(0.0, 1.0 - y / 40.0)
    return mix(base, (255, 255, 255), stripe + shine)


def wood(x, y):
    grain = math.sin(x / 55.0 + 3.0 * math.sin(y / 23.0 + x / 260.0)) * 0.5 + 0.5
    fine = math.sin(y * 1.7 + 4.0 * math.sin(x / 90.0)) * 0.5 + 0.5
    base = mix((0x8B, 0x5A, 0x2B), (0x5C, 0x36, 0x15), 0.6 * grain + 0.25 * fine)
    return mix(base, (0x2E, 0x1A, 0x0A), 0.35 * (y / (HEIGHT - 1)) ** 2)


random.seed(20261214)
STARS = [(random.uniform(0, WIDTH), random.uniform(0, HEIGHT), random.uniform(0.4, 1.6), random.uniform(0.5, 1.0))
         for _ in range(260)]
STAR_GRID = {}
for sx, sy, r, b in STARS:
    for gx in range(int(sx - 3), int(sx + 4)):
        for gy in range(int(sy - 3), int(sy + 4)):
            STAR_GRID.setdefault((gx, gy), []).append((sx, sy, r, b))


def starry(x, y):
    t = y / (HEIGHT - 1)
    base = mix((0x24, 0x17, 0x5E), (0x08, 0x0B, 0x2A), t)
    # A faint milky band.
    glow = math.exp(-((y - 45 - 25 * math.sin(x / 180.0)) / 22.0) ** 2) * 0.22
    colour = mix(base, (0x9A, 0x7C, 0xE8), glow)
    light = 0.0
    for sx, sy, r, b in STAR_GRID.get((x, y), ()):
        d = math.hypot(x + 0.5 - sx, y + 0.5 - sy)
        light = max(light, b * math.exp(-(d / r) ** 2))
    return mix(colour, (255, 255, 240), light)


def windows_colour(rgb):
    r, g, b = rgb
    return r | (g << 8) | (b << 16)


SKINS = [
    ("Default", "默认皮肤", "Default", default_blue,
     dict(But=(255, 255, 255), Title=(255, 255, 255), Bar=(0x11, 0x36, 0x53), Name=(255, 255, 255), Score=(255, 255, 255))),
    ("Gray", "灰色经典", "Gray", grey_classic,
     dict(But=(255, 255, 255), Title=(0xF2, 0xF2, 0xF2), Bar=(0x33, 0x33, 0x33), Name=(255, 255, 255), Score=(0xFF, 0xD8, 0x66))),
    ("Wood", "木质纹理", "Wood", wood,
     dict(But=(0xFF, 0xF3, 0xD6), Title=(0xFF, 0xF3, 0xD6), Bar=(0x5A, 0x3A, 0x1A), Name=(0xFF, 0xF3, 0xD6), Score=(0xFF, 0xE0, 0x8A))),
    ("Stars", "梦幻星空", "Stars", starry,
     dict(But=(255, 255, 255), Title=(255, 255, 255), Bar=(0x24, 0x17, 0x5E), Name=(0xE6, 0xE0, 0xFF), Score=(0xFF, 0xD8, 0x66))),
]

lines = []
for section, name, folder, shade, colours in SKINS:
    write_png(os.path.join(HERE, "Skin", folder, "Head.png"), WIDTH, HEIGHT, RGB, draw(shade))
    lines += ["[%s]" % section, "Name=%s" % name, "Dir=%s" % folder, "Body=Head.png"]
    for key in ("But", "Title", "Bar", "Name", "Score"):
        lines.append("FontColor_%s=%d" % (key, windows_colour(colours[key])))
    lines.append("")
with open(os.path.join(HERE, "Skin.Ini"), "wb") as out:
    out.write("\r\n".join(lines).encode("gbk"))
