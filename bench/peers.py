"""Times other decoders of the benchmark pictures in-process: Pillow
(Image.open().load()) and ImageMagick (MagickReadImage through its MagickWand
library), each by file name and from the whole file in memory.

    /usr/bin/python3 bench/peers.py <picture dir> [rounds [picture...]]

Neither depends on the width of the module that bench/run.sh times: one run
serves both. With picture names it times those pictures alone.

Prints the same tab-separated lines as wine_bench:
    time  <picture> <decoder-mode> <median ms> <min ms> <max ms> <runs>
    note  <picture> <decoder-mode> <text>

Runs are repeated up to `rounds` times while they fit in a few seconds, but
never fewer than MIN_RUNS unless one run alone is slow: Pillow decodes
run-length pictures in Python, one unit at a time, which takes tens of seconds
for a worst-case stream. A decoder that fails on a picture gets a note
instead of a time.
"""
import ctypes
import io
import os
import statistics
import sys
import time

from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the pictures are large on purpose

BUDGET_S = 4.0
MIN_RUNS = 3
SLOW_S = 8.0


def read_manifest(folder):
    pictures = []
    with open(os.path.join(folder, "pictures.txt")) as f:
        for line in f:
            name, kind, file, width, height, bits, out = line.split()
            pictures.append(dict(name=name, kind=kind, path=os.path.join(folder, file),
                                 bits=int(bits)))
    return pictures


def pillow_file(path, data):
    im = Image.open(path)
    im.load()
    # A raw picture whose rows Pillow can use as they lie in the file is not
    # decoded at all: load() maps the file and reads no pixel.
    return "mapped" if getattr(im, "readonly", 0) else None


def pillow_memory(path, data):
    Image.open(io.BytesIO(data)).load()


class Magick:
    """ImageMagick 6 through libMagickWand, in this process."""

    def __init__(self):
        w = ctypes.CDLL("libMagickWand-6.Q16.so.6")
        w.NewMagickWand.restype = ctypes.c_void_p
        w.DestroyMagickWand.argtypes = [ctypes.c_void_p]
        w.DestroyMagickWand.restype = ctypes.c_void_p
        w.MagickReadImage.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        w.MagickReadImageBlob.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
        w.MagickWandGenesis()
        self.w = w

    def read(self, path, data):
        wand = self.w.NewMagickWand()
        ok = (self.w.MagickReadImage(wand, path.encode()) if data is None
              else self.w.MagickReadImageBlob(wand, data, len(data)))
        self.w.DestroyMagickWand(wand)
        if not ok:
            raise RuntimeError("ImageMagick could not read " + path)


def measure(fn, path, data, rounds):
    """Runs fn while the runs fit in the budget; returns times in ms and the
    last note that fn returned, or no times and the failure."""
    times, note, spent = [], None, 0.0
    while len(times) < rounds:
        t0 = time.perf_counter()
        try:
            note = fn(path, data)
        except Exception as e:  # the decoder's own failure, reported as such
            return [], "fails: %s" % e
        t = time.perf_counter() - t0
        times.append(t * 1000)
        spent += t
        if spent > BUDGET_S and (len(times) >= MIN_RUNS or t > SLOW_S):
            break
    return times, note


def report(name, what, measured):
    times, note = measured
    if times:
        print("time\t%s\t%s\t%.3f\t%.3f\t%.3f\t%d" % (
            name, what, statistics.median(times), min(times), max(times), len(times)))
    if note:
        print("note\t%s\t%s\t%s" % (name, what, note))
    sys.stdout.flush()


def main():
    folder = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    wanted = set(sys.argv[3:])
    magick = Magick()
    for p in read_manifest(folder):
        if wanted and p["name"] not in wanted:
            continue
        with open(p["path"], "rb") as f:
            data = f.read()
        n = p["name"]
        report(n, "pillow-file", measure(pillow_file, p["path"], None, rounds))
        report(n, "pillow-memory", measure(pillow_memory, p["path"], data, rounds))
        report(n, "magick-file", measure(magick.read, p["path"], None, rounds))
        report(n, "magick-memory", measure(magick.read, p["path"], data, rounds))


if __name__ == "__main__":
    main()
