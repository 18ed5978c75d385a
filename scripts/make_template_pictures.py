#!/usr/bin/python3
"""Draws the sample pictures of the embedded templates.

Run once from the repository root (Debian's python3 with python3-pil):
    /usr/bin/python3 scripts/make_template_pictures.py
The pictures are synthetic: a colour gradient for the deck samples and a
drawn, faceless portrait for the CV. Output is deterministic.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def gradient(width=320, height=200):
    """Diagonal blend from deep blue through teal to a warm orange."""
    stops = [(0.0, (20, 52, 110)), (0.5, (30, 140, 160)), (1.0, (235, 140, 60))]
    img = Image.new("RGB", (width, height))
    px = img.load()
    for y in range(height):
        for x in range(width):
            t = (x / (width - 1)) * 0.75 + (y / (height - 1)) * 0.25
            for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
                if t0 <= t <= t1:
                    f = (t - t0) / (t1 - t0)
                    px[x, y] = tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
                    break
    return img


def portrait(size=400):
    """A stylised head-and-shoulders silhouette on a soft background."""
    img = Image.new("RGB", (size, size))
    px = img.load()
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - size * 0.5, y - size * 0.4) / size
            v = max(0.0, 1.0 - d * 1.4)
            px[x, y] = (round(200 + 40 * v), round(212 + 35 * v), round(228 + 25 * v))
    draw = ImageDraw.Draw(img)
    s = size / 400
    draw.ellipse([70 * s, 270 * s, 330 * s, 520 * s], fill=(44, 82, 130))       # shoulders
    draw.rectangle([170 * s, 230 * s, 230 * s, 290 * s], fill=(236, 200, 170))  # neck
    draw.polygon([(170 * s, 280 * s), (200 * s, 330 * s), (230 * s, 280 * s)], fill=(245, 245, 245))
    draw.ellipse([125 * s, 95 * s, 275 * s, 265 * s], fill=(240, 206, 176))    # face
    draw.chord([118 * s, 80 * s, 282 * s, 230 * s], 180, 360, fill=(52, 40, 34))  # hair
    return img.filter(ImageFilter.GaussianBlur(0.8))


def save(img, rel, **opts):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, **opts)
    print(rel)


def main():
    g = gradient()
    for tpl in ("beamer-simpleplus", "beamer-techblue-report"):
        for name in ("figure-diagram.png", "sample-photo.png"):
            save(g, f"templates/{tpl}/assets/{name}", optimize=True)
    save(portrait(), "templates/cv-curve/assets/photo.jpg", quality=85)
    return 0


if __name__ == "__main__":
    sys.exit(main())
