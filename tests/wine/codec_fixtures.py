#!/usr/bin/python3
"""JPEG and PNG streams written by Pillow, with Pillow's own pixels of them,
for the codec test (codecs_test.cpp).

python3 codec_fixtures.py FOLDER writes, for each stream, NAME.stream (the
file Pillow wrote) and NAME.pixels (the picture as Pillow decodes that
same file, top row first, blue, green, red and alpha per pixel, alpha 255
where the stream has none), and FOLDER/manifest.txt, one line per stream:

  NAME KIND WIDTH HEIGHT ALPHA TOLERANCE

KIND is 4 (JPEG) or 5 (PNG), the compression values that name them; ALPHA
is 1 where the stream carries transparency; TOLERANCE is how far each
sample may lie from Pillow's: 0 for PNG, which is lossless, and a little
for JPEG, where two decoders may round the inverse transform and the
colour conversion differently.
"""
import io
import os
import random
import sys

from PIL import Image

# Pillow's libjpeg-turbo and the system's codec both use the accurate
# integer transform; their rounding parts by a step or two at most.
JPEG_TOLERANCE = 3

# Odd widths, so that the 24-bit rows need padding to 4 bytes.
W, H = 37, 23


def smooth_rgb(w, h):
    """Gradients with a few hard edges: what a photograph's detail looks
    like to JPEG, without noise that no quality keeps."""
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            r = (x * 255) // (w - 1)
            g = (y * 255) // (h - 1)
            b = 40 if x < w // 2 else 200
            px[x, y] = (r, g, b)
    return img


def noisy_rgb(w, h, rnd):
    img = Image.new("RGB", (w, h))
    img.putdata([tuple(rnd.randrange(256) for _ in range(3)) for _ in range(w * h)])
    return img


def rgba(w, h, rnd):
    # Every alpha from 0 to 255 among them, and colour where alpha is 0:
    # straight alpha keeps it, premultiplied would lose it.
    img = Image.new("RGBA", (w, h))
    data = []
    for i in range(w * h):
        a = 0 if i % 7 == 0 else 255 if i % 7 == 1 else rnd.randrange(256)
        data.append((rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), a))
    img.putdata(data)
    return img


def palette(w, h, rnd, colours):
    img = Image.new("P", (w, h))
    pal = []
    for _ in range(colours):
        pal += [rnd.randrange(256) for _ in range(3)]
    img.putpalette(pal)
    img.putdata([rnd.randrange(colours) for _ in range(w * h)])
    return img


def grey(w, h, rnd):
    img = Image.new("L", (w, h))
    img.putdata([rnd.randrange(256) for _ in range(w * h)])
    return img


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(29)
    cases = []

    def png(name, img, alpha, **params):
        buf = io.BytesIO()
        img.save(buf, "PNG", **params)
        cases.append((name, 5, buf.getvalue(), alpha, 0))

    def jpeg(name, img, **params):
        buf = io.BytesIO()
        img.save(buf, "JPEG", **params)
        cases.append((name, 4, buf.getvalue(), 0, JPEG_TOLERANCE))

    png("png_rgb", noisy_rgb(W, H, rnd), 0)
    png("png_rgba", rgba(W, H, rnd), 1)
    png("png_palette", palette(W, H, rnd, 16), 0)
    # One palette entry transparent (a tRNS chunk): the picture has alpha.
    png("png_palette_transparent", palette(W, H, rnd, 16), 1, transparency=3)
    png("png_grey", grey(W, H, rnd), 0)
    png("png_grey_alpha", rgba(W, H, rnd).convert("LA"), 1)
    # A colour key (tRNS in a truecolour picture): one colour transparent.
    keyed = noisy_rgb(W, H, rnd)
    keyed.putpixel((3, 4), (10, 20, 30))
    png("png_rgb_colour_key", keyed, 1, transparency=(10, 20, 30))
    png("png_wide", noisy_rgb(301, 5, rnd), 0)
    # Many rows of many blocks: the codecs' buffers refill, their rows pass
    # the one-row buffers of the decode.
    png("png_large", Image.frombytes("RGBA", (640, 480), rnd.randbytes(640 * 480 * 4)), 1)
    jpeg("jpeg_444", smooth_rgb(W, H), quality=95, subsampling=0)
    jpeg("jpeg_progressive", smooth_rgb(W, H), quality=95, subsampling=0, progressive=True)
    jpeg("jpeg_large", smooth_rgb(640, 480), quality=95, subsampling=0)
    jpeg("jpeg_grey", smooth_rgb(W, H).convert("L"), quality=95)

    with open(os.path.join(out, "manifest.txt"), "w") as manifest:
        for name, kind, data, alpha, tolerance in cases:
            with open(os.path.join(out, name + ".stream"), "wb") as f:
                f.write(data)
            img = Image.open(io.BytesIO(data))
            img.load()
            rgba_img = img.convert("RGBA")
            w, h = rgba_img.size
            samples = bytearray()
            for r, g, b, a in rgba_img.getdata():
                samples += bytes((b, g, r, a))
            with open(os.path.join(out, name + ".pixels"), "wb") as f:
                f.write(samples)
            manifest.write(f"{name} {kind} {w} {h} {alpha} {tolerance}\n")


if __name__ == "__main__":
    main()
