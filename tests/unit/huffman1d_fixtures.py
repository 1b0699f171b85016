"""Fax fixtures for the Huffman 1D decoder's tests, written by libtiff
through Pillow: each picture saved as a one-strip TIFF with compression
group3 (one-dimensional, an EOL before each row), and beside it the strip's
bytes and the rows that Pillow reads back.

    huffman1d_fixtures.py <dir>
    huffman1d_fixtures.py <dir> --page WIDTH HEIGHT   (one page, for the bench)

For each picture <name>: <name>.g3, the strip; <name>.rows, the width and
height (little-endian 32 bits each), then every row top first, (width + 7) / 8
bytes each, pixel 0 in the top bit, 1 where the code's colour is black.
Writes <dir>/list.txt with the names.
"""
import os
import random
import struct
import sys

from PIL import Image


def runs_picture():
    # Row L: a white run of L, a black run of L, white to the end; then
    # rows all black and all white, whose runs need several make-up codes.
    width = 6000
    rows = []
    for length in list(range(0, 2700)):
        rows.append([0] * length + [1] * length + [0] * (width - 2 * length))
    rows.append([1] * width)
    rows.append([0] * width)
    rows.append([1] * 2561 + [0] * 2562 + [1] * (width - 5123))
    return width, rows


def page_picture(rng, width, height):
    # Lines of text: short black strokes and blobs on a white page, with
    # blank margins, a few rules across the page and speckle.
    rows = [[0] * width for _ in range(height)]
    y = rng.randrange(0, 8)
    while y < height:
        line = rng.randrange(6, 18)
        x = rng.randrange(0, max(1, width // 10))
        while x < width * 9 // 10:
            glyph = rng.randrange(1, 14)
            top = y + rng.randrange(0, 4)
            bottom = min(height, y + line - rng.randrange(0, 4))
            for yy in range(top, bottom):
                for xx in range(x, min(width, x + glyph)):
                    if rng.random() < 0.97:
                        rows[yy][xx] = 1
            x += glyph + rng.randrange(1, 8) + (rng.randrange(8, 30) if rng.random() < 0.2 else 0)
        y += line + rng.randrange(4, 14)
    for _ in range(rng.randrange(0, 3)):
        yy = rng.randrange(0, height)
        rows[yy] = [1] * width
    for _ in range(width * height // 5000):
        rows[rng.randrange(0, height)][rng.randrange(0, width)] ^= 1
    return width, rows


def noise_picture(rng, width, height, p):
    return width, [[1 if rng.random() < p else 0 for _ in range(width)] for _ in range(height)]


def save(directory, name, width, rows):
    height = len(rows)
    # The picture's data bits as libtiff codes them: 0 white, 1 black.
    # Pillow's mode "1" is written min-is-black, where data bit 1 reads as
    # 255; the check below reads the tag back rather than trusting that.
    image = Image.new("1", (width, height))
    image.putdata([255 * v for row in rows for v in row])
    path = os.path.join(directory, name + ".tif")
    # One strip: strip_size sets the rows per strip from the bytes of the
    # uncompressed rows.
    image.save(path, "TIFF", compression="group3", strip_size=((width + 7) // 8) * height + 1)
    saved = Image.open(path)
    tags = saved.tag_v2
    assert tags[259] == 3, "not group 3"
    assert int(tags.get(292, 0)) & 1 == 0, "two-dimensional coding"
    assert len(tags[273]) == 1, "more than one strip"
    photometric = tags[262]
    assert photometric in (0, 1)
    with open(path, "rb") as f:
        data = f.read()
    offset, count = tags[273][0], tags[279][0]
    with open(os.path.join(directory, name + ".g3"), "wb") as f:
        f.write(data[offset:offset + count])
    # What Pillow reads, turned back into data bits by the file's own
    # photometric interpretation.
    pixels = list(saved.getdata())
    packed = bytearray(struct.pack("<II", width, height))
    stride = (width + 7) // 8
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            value = pixels[y * width + x]
            bit = (value != 0) if photometric == 1 else (value == 0)
            if bit:
                row[x >> 3] |= 0x80 >> (x & 7)
        packed += row
    expected = bytearray(struct.pack("<II", width, height))
    for row in rows:
        r = bytearray(stride)
        for x, v in enumerate(row):
            if v:
                r[x >> 3] |= 0x80 >> (x & 7)
        expected += r
    assert packed == expected, "Pillow does not read back what it wrote: " + name
    with open(os.path.join(directory, name + ".rows"), "wb") as f:
        f.write(packed)
    os.remove(path)
    return name


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(29)
    names = []
    if len(sys.argv) == 5 and sys.argv[2] == "--page":
        names.append(save(directory, "page", *page_picture(rng, int(sys.argv[3]), int(sys.argv[4]))))
        with open(os.path.join(directory, "list.txt"), "w") as f:
            f.write("page\n")
        return
    names.append(save(directory, "runs", *runs_picture()))
    for i, (w, h) in enumerate([(1728, 400), (2480, 160), (1728, 1), (333, 90)]):
        names.append(save(directory, "page%d" % i, *page_picture(rng, w, h)))
    for i, (w, h, p) in enumerate([(1, 20, 0.5), (8, 8, 0.5), (17, 33, 0.3), (64, 40, 0.05),
                                   (3000, 5, 0.001), (97, 61, 0.9)]):
        names.append(save(directory, "noise%d" % i, *noise_picture(rng, w, h, p)))
    with open(os.path.join(directory, "list.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
