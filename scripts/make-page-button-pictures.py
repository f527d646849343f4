#!/usr/bin/env python3
"""Draws the seat client's page-button pictures (36 x 36, white on transparent) into
seatclient/resources/<button name>.png. Plain Python: shapes are sampled 4 x 4 per pixel."""
import math
import os

from png_file import RGBA, write_png

SIZE = 36
SAMPLES = 4


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    return lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def poly(*points):
    return lambda x, y: inside_polygon(x, y, points)


def line(x0, y0, x1, y1, w):
    def test(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= w / 2
    return test


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def star(cx, cy, outer, inner):
    points = []
    for k in range(10):
        r = outer if k % 2 == 0 else inner
        a = -math.pi / 2 + k * math.pi / 5
        points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return poly(*points)


PICTURES = {
    # notice board: a sheet with text lines
    "But_CheckNotice": [minus(rect(7, 5, 29, 31), rect(9.5, 7.5, 26.5, 28.5)),
                        rect(12, 11, 24, 13), rect(12, 16, 24, 18), rect(12, 21, 20, 23)],
    # goods: a shopping basket with two wheels
    "But_CheckGoods": [line(3, 7, 8, 7, 2.4), poly((8, 10), (32, 10), (28, 23), (11, 23)),
                       circle(13, 28, 2.6), circle(26, 28, 2.6)],
    # films: a film frame with a play sign
    "But_CheckMovie": [minus(rect(5, 8, 31, 28), poly((15, 12), (15, 24), (24, 18))),
                       ],
    # music: a double note
    "But_CheckMusic": [circle(11, 26, 4.2), circle(25, 23, 4.2), rect(13, 7, 15.2, 26), rect(27, 5, 29.2, 23),
                       poly((13, 7), (29.2, 4), (29.2, 9), (13, 12))],
    # call: a bell
    "But_CheckCall": [poly((18, 5), (25, 9), (27, 24), (31, 27), (5, 27), (9, 24), (11, 9)), circle(18, 30, 3)],
    # message board: a speech bubble with dots
    "But_CheckBbs": [minus(poly((5, 7), (31, 7), (31, 24), (16, 24), (9, 31), (10, 24), (5, 24)),
                           lambda x, y: circle(11, 15.5, 1.8)(x, y) or circle(18, 15.5, 1.8)(x, y) or circle(25, 15.5, 1.8)(x, y))],
    # navigation: a globe
    "But_CheckNavigation": [ring(18, 18, 13, 2.2), line(5, 18, 31, 18, 2), line(18, 5, 18, 31, 2),
                            minus(ring(18, 18.0, 13, 2.2), lambda x, y: True),
                            lambda x, y: abs(((x - 18) / 6.5) ** 2 + ((y - 18) / 13) ** 2 - 1) < 0.16],
    # activities: a star
    "But_CheckActivity": [star(18, 19, 14, 6)],
}


def draw(shapes):
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if any(shape(x, y) for shape in shapes):
                        hits += 1
            row += [255, 255, 255, round(255 * hits / (SAMPLES * SAMPLES))]
        pixels.append(row)
    return pixels


if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seatclient", "resources")
    os.makedirs(folder, exist_ok=True)
    for name, shapes in PICTURES.items():
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, RGBA, draw(shapes))
