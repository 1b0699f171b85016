#!/usr/bin/python3
"""Differential test of the plug-in against the pictures its inputs hold.

BMP files of every bit depth and header layout are written by tools that have
nothing to do with the plug-in (Pillow, ImageMagick's convert, and for the
variants that neither writes, the small writer and RLE encoder below), each
from a picture that the test made. The real DLL decodes them under wine, all
in one spihost process, which writes each decoded picture out as a plain BMP
file; that output, read by the test's own reader, must show the pixels of
the picture the file was written from.

Pillow and ImageMagick also read every input, as a second opinion. Where one
refuses a file or reads it otherwise, the test prints one line naming the
reader, its version and its verdict, and goes on: only the plug-in can fail
the test, never a reader that changed under it. A file that the test did not
write itself (Pillow's and ImageMagick's own BMP files) is taken to hold the
picture it was written from when at least one reader reads it so; when none
does, the first reader that reads it at all gives the pixels to match (the
line says so), and when none reads it, the case is left out with a line that
says why.

Either module: pelorin.spi through spihost.exe, or pelorin.sph through
spihost64.exe, which uses its Unicode exports; for the 64-bit module a second
run through its ANSI exports must decode every file the same. One case reads
a file whose name no ANSI code page spells.

    diff_test.py --host spihost.exe --plugin pelorin.spi --work DIR [--group raw|rle]
    diff_test.py --host spihost64.exe --plugin pelorin.sph --work DIR [--group raw|rle]

The wine runner comes from $PELORIN_WINE_RUN. Exit status 0 when every case
agrees; the report names each failing case with its input file and bytes.
"""
import argparse
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from PIL import Image

# Debian's ImageMagick; /usr/local/bin may hold something else of that name.
MAGICK = "/usr/bin/convert"

BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS = 0, 1, 2, 3


# ---------------- Pictures

def Palette(count, seed):
    rnd = random.Random(seed)
    return [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
            for _ in range(count)]


def IndexPicture(width, height, colours, seed, holes=False):
    """Rows of palette indices, top row first: runs of one colour, a two-colour
    dither, a ramp and noise, so that every kind of run appears. With holes,
    some stretches (and one whole row) are index 0, which a delta can skip."""
    rnd = random.Random(seed)
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            band = (x // 7 + y // 3) % 4
            if band == 0:
                v = (y * 5 + 1) % colours
            elif band == 1:
                v = (1 + (x + y) % 2 * 2) % colours
            elif band == 2:
                v = (x + 2 * y) % colours
            else:
                v = rnd.randrange(colours)
            row.append(v)
        rows.append(row)
    if holes:
        for y in range(height):
            for x in range(width):
                if (x // 2 + y * 3) % 11 < 3 or y == height // 2:
                    rows[y][x] = 0
    return rows


def RgbPicture(width, height, seed):
    """Rows of (r, g, b), top row first: gradients with a little noise."""
    rnd = random.Random(seed)
    return [[((x * 255 // max(1, width - 1)) ^ rnd.randrange(8),
              (y * 255 // max(1, height - 1)),
              (x * 7 + y * 13 + rnd.randrange(4)) % 256)
             for x in range(width)] for y in range(height)]


def RgbBytes(rgb_rows):
    return bytes(c for row in rgb_rows for px in row for c in px)


def ExpandIndices(rows, palette):
    return [[palette[v] for v in row] for row in rows]


def PillowImage(rgb_rows):
    im = Image.new("RGB", (len(rgb_rows[0]), len(rgb_rows)))
    im.frombytes(RgbBytes(rgb_rows))
    return im


def PillowPaletteImage(rows, palette):
    im = Image.new("P", (len(rows[0]), len(rows)))
    im.putpalette([c for rgb in palette for c in rgb])
    im.putdata([v for row in rows for v in row])
    return im


# ---------------- The test's own BMP writer
#
# Independent of the plug-in: it lays a file out as the format describes, for
# the variants that Pillow and ImageMagick do not write (OS/2 headers of every
# depth, top-down rows, V4 headers, short colour tables, 16-bit rows).

def Stride(width, bits):
    return (width * bits + 31) // 32 * 4


def PackIndices(row, bits):
    out = bytearray()
    per = 8 // bits
    for i in range(0, len(row), per):
        byte = 0
        for k in range(per):
            v = row[i + k] if i + k < len(row) else 0
            byte |= v << (8 - bits * (k + 1))
        out.append(byte)
    return bytes(out)


def PackRgb(row, bits):
    if bits == 24:
        return bytes(c for r, g, b in row for c in (b, g, r))
    if bits == 32:  # BGRX, with a nonzero X byte that no reader may show
        return bytes(c for r, g, b in row for c in (b, g, r, 0xA5))
    if bits == 16:  # x-5-5-5
        return b"".join(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                        for r, g, b in row)
    raise ValueError(bits)


def Pack565(row):
    return b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                    for r, g, b in row)


def WriteBmp(width, height, bits, data, palette=(), header=40, compression=BI_RGB,
             masks=None, top_down=False, clr_used=None):
    """A BMP file around `data` (the pixel data as it goes into the file).
    header: 12 (OS/2 core header), 40, 108 (V4) or 124 (V5)."""
    h = -height if top_down else height
    if header == 12:
        info = struct.pack("<IHhHH", 12, width, h, 1, bits)
        table = b"".join(bytes((b, g, r)) for r, g, b in palette)
    else:
        used = len(palette) if clr_used is None else clr_used
        info = struct.pack("<IiiHHIIiiII", header, width, h, 1, bits, compression,
                           len(data), 0, 0, used, 0)
        m = masks or (0, 0, 0, 0)
        if header >= 108:
            info += struct.pack("<IIII", *m) + b"BGRs" + bytes(36 + 12)
        if header == 124:
            info += struct.pack("<IIII", 4, 0, 0, 0)
        if header == 64:  # OS/2 2.x: the info header's fields, then 24 of its own
            info += bytes(24)
        if header == 40 and compression == BI_BITFIELDS:
            info += struct.pack("<III", *m[:3])
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    off = 14 + len(info) + len(table)
    return (b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + info +
            table + data)


def RawRows(packed_rows, width, bits, top_down):
    """Pixel data of uncompressed rows given top row first."""
    stride = Stride(width, bits)
    rows = [r + bytes(stride - len(r)) for r in packed_rows]
    return b"".join(rows if top_down else rows[::-1])


# ---------------- The test's own RLE encoder
#
# Writes BI_RLE8 or BI_RLE4 streams: encoded runs (in RLE4 also runs of two
# alternating colours), absolute runs (odd lengths included, padded to a
# 16-bit boundary), end-of-line and end-of-bitmap escapes, and, when asked,
# deltas over stretches of index 0 within a row and across rows.

def _AbsoluteRun(values, bits):
    n = len(values)
    body = bytes(values) if bits == 8 else PackIndices(values, 4)
    body += bytes(len(body) % 2)
    return bytes((0, n)) + body


def _EncodeSegment(values, bits, out):
    """values: the pixels of one stretch of a row, emitted without deltas."""
    i, n = 0, len(values)
    literal = []

    def FlushLiteral():
        while literal:
            chunk = literal[:255]
            del literal[:255]
            if len(chunk) >= 3:
                out.extend(_AbsoluteRun(chunk, bits))
            else:  # absolute runs need at least 3 pixels
                for v in chunk:
                    out.extend((1, v if bits == 8 else v << 4))

    while i < n:
        run = 1
        if bits == 8:
            while i + run < n and run < 255 and values[i + run] == values[i]:
                run += 1
            byte = values[i]
        else:
            # a run of pixels that alternate between two colours, a b a b ...
            while i + run < n and run < 255 and values[i + run] == values[i + run % 2]:
                run += 1
            byte = values[i] << 4 | (values[i + 1] if run > 1 else 0)
        if run >= 4:
            FlushLiteral()
            out.extend((run, byte))
            i += run
        else:
            literal.append(values[i])
            i += 1
    FlushLiteral()


def EncodeRle(rows, bits, deltas=False, early_eol=False):
    """rows: palette indices in stream order (the file's first row first).
    deltas: skip stretches of 4 or more zeros with deltas. early_eol: end a
    row with end-of-line where only zeros follow, and the bitmap with
    end-of-bitmap where only zero rows follow."""
    out = bytearray()
    width = len(rows[0])
    height = len(rows)
    cx = cy = 0
    while cy < height:
        row = rows[cy]
        if early_eol and not deltas:
            if not any(v for r in rows[cy:] for v in r):
                break
            last = max((x for x in range(width) if row[x]), default=-1)
            _EncodeSegment(row[cx:last + 1], bits, out)
            out.extend((0, 0))
            cx, cy = 0, cy + 1
            continue
        # The stretch up to the next gap of at least 4 zeros (or the row's end).
        end = cx
        while end < width:
            if deltas and row[end] == 0 and row[end:end + 4] == [0] * min(4, width - end) \
                    and end + 4 <= width:
                break
            end += 1
        _EncodeSegment(row[cx:end], bits, out)
        cx = end
        if cx >= width:
            out.extend((0, 0))  # end of line
            cx, cy = 0, cy + 1
            continue
        # A gap of zeros: find the next nonzero pixel and jump to it.
        nx, ny = cx, cy
        while ny < height and rows[ny][nx] == 0:
            nx += 1
            if nx == width:
                nx, ny = 0, ny + 1
        if ny == height:
            break
        if ny > cy and nx < cx:
            out.extend((0, 0))  # a delta cannot move left: end the line first
            cx, cy = 0, cy + 1
        while (cx, cy) != (nx, ny):
            dx, dy = min(nx - cx, 255), min(ny - cy, 255)
            out.extend((0, 2, dx, dy))
            cx, cy = cx + dx, cy + dy
    out.extend((0, 1))  # end of bitmap
    return bytes(out)


# ---------------- Cases

class Case:
    """One input file. source: the picture it was written from (RGB bytes, 8
    bits a channel, top row first); writer: "suite" for the files that this
    test lays out itself, else the tool that wrote it ("Pillow",
    "ImageMagick"), whose writing a reader must confirm. compare: "rgb", or
    "rgb5" for 16-bit pixels, which hold 5 bits a channel; a tool's own
    5-bit rounding may differ by one from the truncation of this test's
    writer."""

    def __init__(self, name, group, data, source, writer="suite", compare="rgb"):
        assert len(source) == 3 * Width(data) * Height(data), name
        self.name, self.group, self.data = name, group, data
        self.source, self.writer, self.compare = source, writer, compare
        self.tolerance = 0 if writer == "suite" else 1


def Magick(src_image, coder, work, extra=()):
    """Writes src_image through ImageMagick's convert with the given BMP coder (BMP, BMP2 or BMP3)."""
    png = work / "magick-in.png"
    src_image.save(png)
    out = work / "magick-out.bmp"
    subprocess.run([MAGICK, str(png), *extra, f"{coder}:{out}"], check=True,
                   capture_output=True)
    return out.read_bytes()


def PillowBmp(image):
    buf = io.BytesIO()
    image.save(buf, "BMP")
    return buf.getvalue()


def HeaderFacts(data):
    hs = struct.unpack_from("<I", data, 14)[0]
    if hs == 12:
        w, h, _, bits = struct.unpack_from("<HhHH", data, 18)
        return hs, w, h, bits, BI_RGB
    w, h, _, bits, comp = struct.unpack_from("<iiHHI", data, 18)
    return hs, w, h, bits, comp


def Width(data):
    return HeaderFacts(data)[1]


def Height(data):
    return abs(HeaderFacts(data)[2])


def StoredRgb(rows_bgr, width, bits):
    """The RGB bytes of uncompressed 24- or 32-bit rows (blue, green, red
    first), given top row first."""
    step = bits // 8
    return bytes(c for row in rows_bgr for x in range(width)
                 for c in (row[x * step + 2], row[x * step + 1], row[x * step]))


def PillowCases(work):
    cases = []

    def Add(name, image):
        cases.append(Case(name, "raw", PillowBmp(image), image.convert("RGB").tobytes(),
                          writer="Pillow"))

    pal = Palette(256, 1)
    Add("pillow_8bit_256", PillowPaletteImage(IndexPicture(29, 11, 256, 2), pal))
    grey = Image.new("L", (31, 5))
    grey.putdata([(x * 8 + y * 40) % 256 for y in range(5) for x in range(31)])
    Add("pillow_8bit_grey", grey)
    mono = Image.new("1", (37, 9))
    mono.putdata([255 * ((x * y + x // 3) % 2) for y in range(9) for x in range(37)])
    Add("pillow_1bit", mono)
    Add("pillow_24bit", PillowImage(RgbPicture(23, 7, 3)))
    rgba = PillowImage(RgbPicture(19, 6, 4)).convert("RGBA")
    rgba.putalpha(77)
    Add("pillow_32bit", rgba)
    # A large 24-bit picture: the file's pixel data in one read.
    Add("pillow_24bit_640x400",
        Image.frombytes("RGB", (640, 400), random.Random(5).randbytes(640 * 400 * 3)))
    return cases


def MagickCases(work):
    cases = []
    rgb = PillowImage(RgbPicture(13, 7, 6))
    rgba = rgb.convert("RGBA")
    rgba.putalpha(128)
    p2 = PillowPaletteImage(IndexPicture(45, 6, 2, 7), Palette(2, 8))
    p12 = PillowPaletteImage(IndexPicture(13, 7, 12, 9), Palette(12, 10))
    p200 = PillowPaletteImage(IndexPicture(27, 9, 200, 11), Palette(200, 12))
    # name, picture, ImageMagick's format, options; the header size, bit
    # depth and compression that it must have written.
    table = [
        ("magick_bmp3_1bit", p2, "BMP3", (), 40, 1, BI_RGB),
        ("magick_bmp3_4bit", p12, "BMP3", (), 40, 4, BI_RGB),
        ("magick_bmp3_8bit", p200, "BMP3", (), 40, 8, BI_RGB),
        ("magick_bmp3_24bit", rgb, "BMP3", (), 40, 24, BI_RGB),
        ("magick_os2_1bit", p2, "BMP2", (), 12, 1, BI_RGB),
        ("magick_os2_4bit", p12, "BMP2", (), 12, 4, BI_RGB),
        ("magick_os2_8bit", p200, "BMP2", (), 12, 8, BI_RGB),
        ("magick_os2_24bit", rgb, "BMP2", (), 12, 24, BI_RGB),
        ("magick_v5_4bit", p12, "BMP", (), 124, 4, BI_RGB),
        ("magick_v5_8bit", p200, "BMP", (), 124, 8, BI_RGB),
        ("magick_v5_24bit", rgb, "BMP", ("-type", "TrueColor"), 124, 24, BI_RGB),
        ("magick_v5_32bit_alpha", rgba, "BMP", (), 124, 32, BI_BITFIELDS),
        ("magick_v5_16bit_555", rgb, "BMP", ("-define", "bmp:subtype=RGB555"),
         124, 16, BI_BITFIELDS),
        ("magick_v5_16bit_565", rgb, "BMP", ("-define", "bmp:subtype=RGB565"),
         124, 16, BI_BITFIELDS),
    ]
    for name, image, coder, extra, header, bits, compression in table:
        data = Magick(image, coder, work, ("-compress", "None", *extra))
        facts = HeaderFacts(data)
        if (facts[0], facts[3], facts[4]) != (header, bits, compression):
            raise SystemExit(f"fixture {name}: ImageMagick wrote header {facts[0]}, "
                             f"{facts[3]} bits, compression {facts[4]}")
        # 16-bit pixels hold 5 bits a channel (5-6-5 words come back as
        # 5-5-5 ones): compared at 5 bits.
        compare = "rgb5" if bits == 16 else "rgb"
        cases.append(Case(name, "raw", data, image.convert("RGB").tobytes(),
                          writer="ImageMagick", compare=compare))
    return cases


def WriterCases(work):
    """Variants that neither Pillow nor ImageMagick writes."""
    cases = []
    for bits, width, colours in ((1, 35, 2), (4, 9, 16), (8, 11, 256)):
        pal = Palette(colours, 20 + bits)
        rows = IndexPicture(width, 5, colours, 30 + bits)
        packed = [PackIndices(r, bits) for r in rows]
        src = RgbBytes(ExpandIndices(rows, pal))
        for header in (12, 40, 108, 124):
            for top_down in (False, True):
                name = f"writer_{header}_{bits}bit{'_topdown' if top_down else ''}"
                data = WriteBmp(width, 5, bits, RawRows(packed, width, bits, top_down),
                                pal, header=header, top_down=top_down)
                cases.append(Case(name, "raw", data, src))
    # Layouts around the pixel data: an OS/2 2.x header, no declared image
    # size, and a gap between the colour table and the pixels.
    pal = Palette(256, 45)
    rows = IndexPicture(13, 5, 256, 46)
    raw = RawRows([PackIndices(r, 8) for r in rows], 13, 8, False)
    src = RgbBytes(ExpandIndices(rows, pal))
    plain = WriteBmp(13, 5, 8, raw, pal)
    no_size = plain[:34] + bytes(4) + plain[38:]
    off = struct.unpack_from("<I", plain, 10)[0]
    gap = (plain[:2] + struct.pack("<I", len(plain) + 10) + plain[6:10] +
           struct.pack("<I", off + 10) + plain[14:off] + bytes(10) + plain[off:])
    for name, data in (("writer_64_8bit", WriteBmp(13, 5, 8, raw, pal, header=64)),
                       ("writer_40_8bit_no_size_image", no_size),
                       ("writer_40_8bit_gap_before_pixels", gap)):
        cases.append(Case(name, "raw", data, src))
    # Colour tables shorter than the bit depth allows.
    for bits, width, colours in ((4, 7, 5), (8, 6, 17), (8, 5, 1), (1, 9, 1)):
        pal = Palette(colours, 40 + colours)
        rows = IndexPicture(width, 4, colours, 50 + colours)
        packed = [PackIndices(r, bits) for r in rows]
        data = WriteBmp(width, 4, bits, RawRows(packed, width, bits, False), pal)
        cases.append(Case(f"writer_{bits}bit_{colours}_colours", "raw", data,
                          RgbBytes(ExpandIndices(rows, pal))))
    # Deep pixels, bottom-up and top-down, widths that need row padding.
    for bits, width in ((16, 3), (16, 10), (24, 5), (32, 7)):
        rgb = RgbPicture(width, 6, 60 + width)
        packed = [PackRgb(r, bits) for r in rgb]
        for top_down in (False, True):
            for header in ((40, 12) if bits == 24 else (40,)):
                data = WriteBmp(width, 6, bits, RawRows(packed, width, bits, top_down),
                                header=header, top_down=top_down)
                name = f"writer_{header}_{bits}bit_w{width}{'_topdown' if top_down else ''}"
                cases.append(Case(name, "raw", data, RgbBytes(rgb),
                                  compare="rgb5" if bits == 16 else "rgb"))
    # 16-bit 5-6-5 and 32-bit with BI_BITFIELDS masks, 40-byte header and V4.
    rgb = RgbPicture(5, 4, 70)
    packed = [Pack565(r) for r in rgb]
    for header, top_down in ((40, False), (40, True), (108, False)):
        data = WriteBmp(5, 4, 16, RawRows(packed, 5, 16, top_down), header=header,
                        compression=BI_BITFIELDS, masks=(0xF800, 0x07E0, 0x001F, 0),
                        top_down=top_down)
        cases.append(Case(f"writer_{header}_16bit_565{'_topdown' if top_down else ''}",
                          "raw", data, RgbBytes(rgb), compare="rgb5"))
    # 32-bit pixels whose masks put the channels elsewhere than blue, green,
    # red: red in the low byte, and one with every channel shifted and an
    # alpha mask.
    def Pack(row, order):
        return b"".join(struct.pack("<I", order(r, g, b)) for r, g, b in row)
    rgb7 = RgbPicture(7, 5, 71)
    for name, masks, order in (
            ("rgba", (0xFF, 0xFF00, 0xFF0000, 0xFF000000),
             lambda r, g, b: r | g << 8 | b << 16 | 0x80 << 24),
            ("shifted", (0xFF000000, 0xFF0, 0xFF0000, 0),
             lambda r, g, b: r << 24 | g << 4 | b << 16 | 0x5)):
        packed32 = [Pack(r, order) for r in rgb7]
        for header in (40, 124):
            data = WriteBmp(7, 5, 32, RawRows(packed32, 7, 32, False), header=header,
                            compression=BI_BITFIELDS, masks=masks)
            cases.append(Case(f"writer_{header}_32bit_{name}", "raw", data,
                              RgbBytes(rgb7)))
    packed = [PackRgb(r, 32) for r in rgb]
    data = WriteBmp(5, 4, 32, RawRows(packed, 5, 32, True), header=40,
                    compression=BI_BITFIELDS, masks=(0xFF0000, 0xFF00, 0xFF, 0), top_down=True)
    cases.append(Case("writer_40_32bit_bitfields_topdown", "raw", data, RgbBytes(rgb)))
    # Top-down rows of more than a megabyte in all, and rows of more than a
    # megabyte each: the file is read in pieces.
    for name, width, height in (("writer_24bit_topdown_701x530", 701, 530),
                                ("writer_32bit_topdown_270000x3", 270000, 3)):
        bits = 24 if "24bit" in name else 32
        stride = Stride(width, bits)
        pixels = random.Random(width).randbytes(stride * height)
        data = WriteBmp(width, height, bits, pixels, top_down=True)
        rows = [pixels[y * stride:(y + 1) * stride] for y in range(height)]
        cases.append(Case(name, "raw", data, StoredRgb(rows, width, bits)))
    return cases


def RleCases(work):
    """Run-length encoded files: ImageMagick's RLE8 writer, and the encoder
    above for RLE4, deltas, odd absolute runs, streams that end early and
    top-down streams. Readers differ most on these (Pillow 9.4 takes 4 bytes
    for a delta and refuses RLE4 absolute runs of odd length; ImageMagick,
    since a security update of Debian 12's package, refuses a stream that
    ends before its last row, which the format allows), which is why the
    pictures they were written from are the reference."""
    cases = []
    for name, colours, width, height, coder in (
            ("magick_rle8_200_colours", 200, 27, 9, "BMP3"),
            ("magick_rle8_12_colours", 12, 64, 20, "BMP3"),
            ("magick_rle8_v5", 40, 33, 8, "BMP")):
        rows = IndexPicture(width, height, colours, 80 + colours)
        pal = Palette(colours, 90 + colours)
        data = Magick(PillowPaletteImage(rows, pal), coder, work, ("-compress", "RLE"))
        if HeaderFacts(data)[3:] != (8, BI_RLE8):
            raise SystemExit(f"fixture {name}: ImageMagick wrote no RLE8")
        cases.append(Case(name, "rle", data, RgbBytes(ExpandIndices(rows, pal)),
                          writer="ImageMagick"))
    for bits in (8, 4):
        colours = 256 if bits == 8 else 16
        comp = BI_RLE8 if bits == 8 else BI_RLE4
        for holes, ending in ((False, ""), (True, "_eol"), (True, "_deltas")):
            for top_down in (False, True):
                width, height = (37, 13) if bits == 8 else (41, 11)
                rows = IndexPicture(width, height, colours, 100 + bits, holes=holes)
                if ending == "_eol":  # the top rows are zero: the stream ends early
                    rows = [[0] * width] * 2 + rows[2:]
                pal = Palette(colours, 110 + bits)
                stream_rows = rows if top_down else rows[::-1]
                stream = EncodeRle(stream_rows, bits, deltas=ending == "_deltas",
                                   early_eol=ending == "_eol")
                data = WriteBmp(width, height, bits, stream, pal, compression=comp,
                                top_down=top_down)
                name = f"writer_rle{bits}{ending}{'_topdown' if top_down else ''}"
                cases.append(Case(name, "rle", data, RgbBytes(ExpandIndices(rows, pal))))
    return cases


# ---------------- The second opinion: other readers of the inputs

def PillowVersion():
    import PIL
    return f"Pillow {PIL.__version__}"


def MagickVersion():
    run = subprocess.run([MAGICK, "-version"], capture_output=True)
    first = run.stdout.decode("utf-8", "replace").splitlines()[:1]
    words = first[0].split() if first else []
    # "Version: ImageMagick 6.9.11-60 Q16 ...", and Debian's package version
    release = " ".join(words[1:3]) if len(words) >= 3 else "ImageMagick (unknown version)"
    pkg = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "imagemagick-6.q16"],
                         capture_output=True)
    return release + (f" (Debian {pkg.stdout.decode()})" if pkg.returncode == 0 else "")


def ReadPillow(data, work):
    im = Image.open(io.BytesIO(data))
    im.load()
    return im.size, im.convert("RGB").tobytes()


def ReadMagick(data, work):
    path = work / "magick-ref.bmp"
    path.write_bytes(data)
    run = subprocess.run([MAGICK, str(path), "-depth", "8", "rgb:-"],
                         capture_output=True)
    w, h = Width(data), Height(data)
    if run.returncode != 0 or len(run.stdout) != w * h * 3:
        raise OSError(run.stderr.decode("utf-8", "replace").strip() or
                      f"{len(run.stdout)} bytes of pixels for {w}x{h}")
    return (w, h), run.stdout


READERS = (("Pillow", ReadPillow, PillowVersion), ("ImageMagick", ReadMagick, MagickVersion))


def TurnedOver(rgb, width):
    stride = width * 3
    return b"".join(rgb[y * stride:(y + 1) * stride]
                    for y in reversed(range(len(rgb) // stride)))


def Matches(case, rgb):
    """Whether 8-bit RGB bytes show the case's picture, at 5 bits a channel
    for 16-bit pixels."""
    if len(rgb) != len(case.source):
        return False
    if case.compare == "rgb5":
        return all(abs((a >> 3) - (b >> 3)) <= 1 for a, b in zip(case.source, rgb))
    return rgb == case.source


def ReaderVerdicts(case, work):
    """Each reader's reading of the input, or None, and a line for each one
    that refuses it or reads another picture than the one it was written from."""
    readings, lines = {}, []
    for name, read, version in READERS:
        try:
            size, rgb = read(case.data, work)
        except Exception as e:  # the reader's own refusal
            readings[name] = None
            first = str(e).splitlines()[0] if str(e) else type(e).__name__
            lines.append(f"{name} refuses it: {first}")
            continue
        readings[name] = rgb
        if Matches(case, rgb):
            continue
        if size == (Width(case.data), Height(case.data)) and \
                Matches(case, TurnedOver(rgb, size[0])):
            lines.append(f"{name} reads it upside down")
        elif size != (Width(case.data), Height(case.data)):
            lines.append(f"{name} reads it as {size[0]}x{size[1]}")
        else:
            lines.append(f"{name} reads it otherwise: "
                         f"{FirstDifference(case.source, rgb, size[0])}")
    return readings, lines


def Reference(case, readings):
    """The pixels that the plug-in must show, with a note when they are not the
    picture the file was written from, or None when no reader can tell what a
    tool's file holds."""
    if case.writer == "suite" or any(r is not None and Matches(case, r)
                                     for r in readings.values()):
        return case.source, None
    for name, _, _ in READERS:
        if readings.get(name) is not None:
            return readings[name], (f"no reader reads {case.writer}'s file as the picture "
                                    f"it was written from: compared with {name}'s reading")
    return None, f"no reader reads {case.writer}'s file: left out"


# ---------------- The plug-in's output, read by the test itself

def ReadOutput(data):
    """What spihost wrote: a 40-byte BI_RGB bottom-up header, its colour
    table and the rows. Returns width, height, bits and the RGB bytes, top
    row first: 8 bits a channel, but 5 for 16-bit (5-5-5) pixels; an index
    past the colour table shows black."""
    off = struct.unpack_from("<I", data, 10)[0]
    w, h, _, bits, comp = struct.unpack_from("<iiHHI", data, 18)
    used = struct.unpack_from("<I", data, 46)[0]
    table = [tuple(data[54 + 4 * i:57 + 4 * i][::-1]) for i in range(used)]
    stride = Stride(w, bits)
    out = bytearray()
    for y in range(h):
        row = data[off + (h - 1 - y) * stride:off + (h - y) * stride]
        for x in range(w):
            if bits <= 8:
                byte = row[x * bits // 8]
                index = byte >> (8 - bits - x * bits % 8) & ((1 << bits) - 1)
                out += bytes(table[index]) if index < used else bytes(3)
            elif bits == 16:
                v = struct.unpack_from("<H", row, 2 * x)[0]
                out += bytes((v >> 10 & 31, v >> 5 & 31, v & 31))
            else:
                step = bits // 8
                out += bytes((row[x * step + 2], row[x * step + 1], row[x * step]))
    return w, h, bits, comp, bytes(out)


def FirstDifference(want, got, width):
    for i in range(0, min(len(want), len(got)), 3):
        if want[i:i + 3] != got[i:i + 3]:
            n = sum(1 for k in range(0, min(len(want), len(got)), 3)
                    if want[k:k + 3] != got[k:k + 3])
            y, x = divmod(i // 3, width)
            return (f"{n} pixels differ; first at x={x}, y={y} from the top: "
                    f"want {tuple(want[i:i + 3])}, got {tuple(got[i:i + 3])}")
    return f"lengths differ: want {len(want)} bytes, got {len(got)}"


def HexDump(data, limit=160):
    text = data[:limit].hex(" ")
    return text + (f" ... ({len(data)} bytes)" if len(data) > limit else "")


def Compare(case, ref, out_path, record):
    problems = []
    if not record:
        return ["spihost reported nothing for this file"]
    if "crash" in record:
        return [f"the plug-in crashed in {record['crash']} "
                f"(exception 0x{record['exception']:08x})"]
    if not record.get("ok"):
        pics = record.get("picture", {})
        problems.append("spihost: " + ", ".join(
            f"{m} {p.get('result')} {p.get('result_text')}" for m, p in pics.items()))
    if record.get("identical") is False:
        problems.append("file and memory mode differ: " + record.get("difference", "?"))
    # The host's own checks of the 64-bit interface: the record's padding
    # bytes written as zero, the callback's value passed on at full width.
    for mode, info in record.get("info", {}).items():
        if info.get("padding_zero") is False:
            problems.append(f"{mode}: the record's padding is {info['padding_hex']}, not zero")
    for mode, pic in record.get("picture", {}).items():
        if pic.get("data_ok") is False:
            problems.append(f"{mode}: the callback got {pic.get('data_seen')}, "
                            "not the host's value")
    if problems or not out_path.exists():
        return problems or ["no output file"]
    w, h, bits, comp, got = ReadOutput(out_path.read_bytes())
    width, height, in_bits = Width(case.data), Height(case.data), HeaderFacts(case.data)[3]
    if (w, h, bits, comp) != (width, height, in_bits, BI_RGB):
        problems.append(f"output header: {w}x{h}, {bits} bits, compression {comp}; "
                        f"want {width}x{height}, {in_bits} bits, BI_RGB")
        return problems
    # spihost's word on the form: 24-bit, and 1-, 4- and 8-bit with their
    # colour tables, are the forms that every viewer must show; 2-, 16- and
    # 32-bit pixels are not.
    for mode, pic in record.get("picture", {}).items():
        if pic.get("result") == 0 and pic.get("every_viewer_form") != (bits in (1, 4, 8, 24)):
            problems.append(f"{mode}: spihost takes {bits}-bit output for "
                            f"{'one' if pic.get('every_viewer_form') else 'none'} of the "
                            f"forms every viewer shows ({pic.get('form')})")
    if bits == 16:
        # 5 bits a channel; the reference's 8 bits taken to 5 by truncation,
        # as this test's writer stores them.
        want = bytes(v >> 3 for v in ref)
        worst = max((abs(a - b) for a, b in zip(want, got)), default=0)
        if len(got) != len(want) or worst > case.tolerance:
            problems.append(f"at 5 bits a channel: {FirstDifference(want, got, width)} "
                            f"(largest difference {worst})")
    elif got != ref:
        problems.append(FirstDifference(ref, got, width))
    return problems


# Unix file names reach wine as UTF-8 only in a UTF-8 locale; in the C
# locale a name such as the Unicode case's arrives mangled.
HOST_ENV = dict(os.environ, LC_ALL="C.UTF-8")

# A name that no ANSI code page spells whole: a 64-bit host opens it through
# the Unicode exports, a 32-bit one through the file's short name.
UNICODE_NAME = "caf\u00e9-\U0001F600.bmp"
UNICODE_FROM = "pillow_8bit_256"  # the case whose bytes it holds


def ParseRecords(stdout):
    """The plug-in's object and the objects of the files, by file name."""
    plugin, records = None, {}
    for line in stdout.decode("utf-8", "replace").splitlines():
        if not line.strip().startswith("{"):
            continue
        record = json.loads(line)
        if "plugin" in record:
            plugin = record
        elif "file" in record:
            records[Path(record["file"].replace("\\", "/")).name] = record
    return plugin, records


def RunHost(args, names, work, out="out", extra=()):
    """Decodes every file in one spihost process; when the plug-in crashes on
    a file, a new process takes the files after it. Returns the plug-in's
    object and the files' objects."""
    wine = os.environ.get("PELORIN_WINE_RUN")
    if not wine:
        raise SystemExit("PELORIN_WINE_RUN is not set")
    plugin, records = None, {}
    (work / out).mkdir(exist_ok=True)
    while names:
        listing = work / f"inputs-{out}.txt"
        listing.write_text("".join(f"{work / 'in' / n}\n" for n in names))
        run = subprocess.run([wine, args.host, args.plugin, "--json", "--mode", "both",
                              *extra, "--list", str(listing), "--out-dir", str(work / out)],
                             capture_output=True, timeout=300, env=HOST_ENV)
        got_plugin, got = ParseRecords(run.stdout)
        plugin = plugin or got_plugin
        records.update(got)
        crashed = next((n for n, r in got.items() if "crash" in r), None)
        if run.returncode not in (0, 1, 3):
            print(f"spihost ended with status {run.returncode}: {run.stderr.decode()[-2000:]}")
        if crashed is None or crashed not in names:
            break
        names = names[names.index(crashed) + 1:]
    return plugin, records


def CheckPlugin(plugin, want_unicode):
    """What the host says of the module: a 64-bit module of ours has the
    Unicode exports, which the host uses, and their strings are the ANSI ones."""
    if plugin is None:
        return ["spihost reported nothing for the plug-in"]
    problems = []
    if plugin.get("unicode", False) != want_unicode:
        problems.append(f"the host {'did not use' if want_unicode else 'used'} "
                        "the Unicode exports")
    if plugin.get("strings_w_agree") is False:
        problems.append("GetPluginInfoW's strings differ from GetPluginInfo's: " +
                        ", ".join(repr(s.get("text_w")) for s in plugin["strings"]))
    return problems


def SameDecoding(a, b):
    """Where two files' records differ in what the plug-in answered (the
    names and the way the host named the file aside), or None."""
    if a is None or b is None:
        return "a record is missing"
    skip = {"file", "out", "ansi_name", "unicode"}
    for key in sorted((set(a) | set(b)) - skip):
        if a.get(key) != b.get(key):
            return f"{key}: {json.dumps(a.get(key))} against {json.dumps(b.get(key))}"
    return None


def RunUnicodeName(args, work):
    """Decodes the bytes of one case under a Unicode name, given on the
    command line, and writes it out under that name."""
    wine = os.environ["PELORIN_WINE_RUN"]
    folder = work / "unicode"
    (folder / "out").mkdir(parents=True)
    path = folder / UNICODE_NAME
    shutil.copyfile(work / "in" / f"{UNICODE_FROM}.bmp", path)
    return subprocess.run([wine, args.host, args.plugin, "--json", "--mode", "both",
                           str(path), "--out-dir", str(folder / "out")],
                          capture_output=True, timeout=300, env=HOST_ENV)


def CheckUnicodeName(run, work, ascii_record, want_unicode):
    """The Unicode name's run against the ASCII name's: the same answers, the
    same output file."""
    folder = work / "unicode"
    _, records = ParseRecords(run.stdout)
    record = records.get(UNICODE_NAME)
    if record is None:
        return [f"no record of {UNICODE_NAME} (status {run.returncode}): "
                f"{run.stderr.decode('utf-8', 'replace')[-500:]}"], ""
    problems = []
    if not record.get("ok"):
        problems.append(f"spihost: {run.stderr.decode('utf-8', 'replace').strip()}")
    if record.get("unicode") != want_unicode:
        problems.append(f"the file was {'not ' if want_unicode else ''}read through "
                        "the Unicode exports")
    diff = SameDecoding(ascii_record, record)
    if diff:
        problems.append(f"answers differ from the ASCII name's: {diff}")
    out = folder / "out" / UNICODE_NAME
    if not out.exists():
        problems.append("no output file under the Unicode name")
    elif out.read_bytes() != (work / "out" / f"{UNICODE_FROM}.bmp").read_bytes():
        problems.append("the output differs from the ASCII name's")
    how = "Unicode exports" if record.get("unicode") else \
        f"ANSI exports, as {record.get('ansi_name', 'itself')}"
    return problems, how


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--work", default="diff-work")
    parser.add_argument("--group", choices=("raw", "rle", "all"), default="all")
    args = parser.parse_args()

    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    (work / "in").mkdir(parents=True)

    makers = {"raw": (PillowCases, MagickCases, WriterCases), "rle": (RleCases,)}
    groups = ("raw", "rle") if args.group == "all" else (args.group,)
    cases = [c for g in groups for make in makers[g] for c in make(work)]
    names = set()
    for case in cases:
        assert case.name not in names, case.name
        names.add(case.name)
        (work / "in" / f"{case.name}.bmp").write_bytes(case.data)

    # The 64-bit module (.sph) has the Unicode exports, which the host uses;
    # a second run takes its ANSI exports, which must decode the same.
    # The host runs side by side: each is one wine process, mostly waiting.
    want_unicode = args.plugin.endswith((".sph", ".spha"))
    files = [f"{c.name}.bmp" for c in cases]
    with ThreadPoolExecutor() as pool:
        main_run = pool.submit(RunHost, args, files, work)
        ansi_run = pool.submit(RunHost, args, files, work, "out-ansi", ("--ansi",)) \
            if want_unicode else None
        unicode_run = pool.submit(RunUnicodeName, args, work) \
            if UNICODE_FROM in names else None
        # Meanwhile the other readers' word on every input.
        versions = {name: version() for name, _, version in READERS}
        print("readers: " + ", ".join(versions.values()))
        verdicts = {case.name: ReaderVerdicts(case, work) for case in cases}
        plugin, records = main_run.result()
        ansi_records = ansi_run.result()[1] if ansi_run else None
        unicode_result = unicode_run.result() if unicode_run else None
    failures = 0
    plugin_problems = CheckPlugin(plugin, want_unicode)
    for problem in plugin_problems:
        print(f"FAIL plug-in: {problem}")
    runs = [("out", records)]
    if ansi_records is not None:
        runs.append(("out-ansi", ansi_records))
    left_out = 0
    for case in cases:
        readings, lines = verdicts[case.name]
        for line in lines:
            name = line.split()[0]
            print(f"note {case.name}: {versions[name]}{line[len(name):]}")
        ref, why = Reference(case, readings)
        if why:
            print(f"note {case.name}: {why}")
        if ref is None:
            left_out += 1
            continue
        problems = []
        for out, got in runs:
            label = "" if out == "out" else "ANSI exports: "
            problems += [label + p for p in
                         Compare(case, ref, work / out / f"{case.name}.bmp",
                                 got.get(f"{case.name}.bmp"))]
        if not problems and len(runs) > 1:
            diff = SameDecoding(records.get(f"{case.name}.bmp"),
                                ansi_records.get(f"{case.name}.bmp"))
            if diff:
                problems.append(f"Unicode and ANSI exports answer differently: {diff}")
            elif (work / "out" / f"{case.name}.bmp").read_bytes() != \
                    (work / "out-ansi" / f"{case.name}.bmp").read_bytes():
                problems.append("Unicode and ANSI exports decode differently")
        if problems:
            failures += 1
            print(f"FAIL {case.name}: {'; '.join(problems)}")
            print(f"     input {work / 'in' / case.name}.bmp: {HexDump(case.data)}")
        else:
            print(f"ok   {case.name}")
    total = len(cases) - left_out
    if unicode_result is not None:
        total += 1
        problems, how = CheckUnicodeName(unicode_result, work,
                                         records.get(f"{UNICODE_FROM}.bmp"), want_unicode)
        if problems:
            failures += 1
            print(f"FAIL {UNICODE_NAME} (the bytes of {UNICODE_FROM}): {'; '.join(problems)}")
        else:
            print(f"ok   {UNICODE_NAME} (the bytes of {UNICODE_FROM}, through the {how})")
    print(f"{total - failures} of {total} cases agree" +
          (f" ({left_out} left out: no reader reads them)" if left_out else ""))
    return 1 if failures or plugin_problems else 0


if __name__ == "__main__":
    sys.exit(main())
