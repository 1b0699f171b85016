#!/usr/bin/python3
"""Writes samples/sample.bmp, the picture that the demo decodes.

A 96 x 64 plasma in an 8-bit palette (a sunset ramp of 256 colours), stored
as an ordinary bottom-up Windows BMP with a resolution of 2835 pels per metre
(72 dpi), so that a host shows the picture's resolution text. Written with
Pillow, an encoder independent of the plug-in.

    /usr/bin/python3 tools/make-sample.py [OUT.bmp]
"""
import math
import sys
from pathlib import Path

from PIL import Image

WIDTH, HEIGHT = 96, 64


def SunsetPalette():
    """256 colours: deep blue through violet and red to a pale yellow."""
    stops = [(0, (10, 12, 60)), (70, (90, 30, 120)), (140, (220, 60, 70)),
             (200, (250, 150, 40)), (255, (255, 240, 170))]
    palette = []
    for i in range(256):
        for (a, ca), (b, cb) in zip(stops, stops[1:]):
            if a <= i <= b:
                t = (i - a) / (b - a)
                palette += [round(ca[k] + (cb[k] - ca[k]) * t) for k in range(3)]
                break
    return palette


def PlasmaIndex(x, y):
    v = (math.sin(x / 9.0) + math.sin(y / 7.0) + math.sin((x + y) / 13.0) +
         math.sin(math.hypot(x - 60, y - 20) / 6.0))
    return max(0, min(255, int((v + 4) / 8 * 256)))


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else
               Path(__file__).resolve().parent.parent / "samples" / "sample.bmp")
    image = Image.new("P", (WIDTH, HEIGHT))
    image.putpalette(SunsetPalette())
    image.putdata([PlasmaIndex(x, y) for y in range(HEIGHT) for x in range(WIDTH)])
    image.save(out, "BMP", dpi=(72, 72))


if __name__ == "__main__":
    main()
