"""Puts the measurements of one bench/run.sh sweep side by side and says which
targets hold.

    /usr/bin/python3 bench/report.py <picture dir>

Reads pictures.txt, wine32.tsv and wine64.tsv (wine_bench of each width),
peers.tsv (peers.py) and native.json (bench_native) from the directory and
prints Markdown. Every table has a row per width: the 32-bit module
(pelorin.spi) beside the 32-bit limit and WIC, the 64-bit one (pelorin.sph)
beside the 64-bit ones; Pillow and ImageMagick are the same for both.

Targets, on each module under wine in its own width, medians of one sweep:
  - uncompressed: GetPicture within 1.1x the limit (fresh block + memcpy), by
    name and from memory;
  - long runs: within 1.5x the limit (fresh block + memset);
  - worst-case streams: no slower than that limit + 1 ns per output byte;
  - 64-bit pixels: within 2x the limit of their 32-bit output (fresh block
    of its size + memcpy);
  - the Huffman 1D page has no target: its time is set beside that of the
    same page's rows uncompressed (mono1-page);
  - against the fastest other decoder in the same mode: 1.5x faster on the
    24-bit and 1-bit pictures, faster on the 8-bit one, 4x faster on every
    run-length picture;
  - peak memory of a call: the two output blocks, the chunk buffer of at most
    1 MiB and, for a run-length file read by name, the stream's bytes.

And on the small pictures (small.txt), one call's time over many:
  - by name within 1.3x its limit (open, one read of the whole file into a
    fresh block, close);
  - from memory within 2x (a fresh block and one copy of the output, plus
    2.5 us for the BITMAPINFO block and the probe);
  - IsSupported on the file's first 2 KB in memory under 2 us a call;
  - faster than WIC of the same wine, in both modes.
"""
import json
import os
import statistics
import sys

CHUNK = 1 << 20
TABLES = 512 << 10
PEERS = [("wic", "WIC (wine)"), ("pillow", "Pillow"), ("magick", "ImageMagick")]
WIDTHS = (32, 64)


def read_manifest(folder, manifest="pictures.txt"):
    pictures = []
    if not os.path.exists(os.path.join(folder, manifest)):
        return pictures
    with open(os.path.join(folder, manifest)) as f:
        for line in f:
            name, kind, file, width, height, bits, out = line.split()
            path = os.path.join(folder, file)
            with open(path, "rb") as b:
                head = b.read(54)
            off = int.from_bytes(head[10:14], "little")
            colours = int.from_bytes(head[46:50], "little")
            pictures.append(dict(name=name, kind=kind, bits=int(bits), out=int(out),
                                 size=os.path.getsize(path),
                                 topdown=int(height) < 0, stream=os.path.getsize(path) - off,
                                 info=44 + 4 * colours))
    return pictures


def read_tsv(path, times, peaks, notes, checks):
    """Adds the lines of one timing program's output to the four tables."""
    if not os.path.exists(path):
        return
    # A measurement timed in several runs (bench/run.sh runs one round at a
    # time) has a line per run: its time is the median of theirs.
    rounds = {}
    with open(path) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if cols[0] == "time":
                # No runs: the decoder failed on every call (WIC on a kind
                # it does not read); that is no time.
                if cols[6] == "0":
                    continue
                rounds.setdefault((cols[1], cols[2]), []).append(float(cols[3]))
            elif cols[0] == "peak":
                peaks[(cols[1], cols[2])] = int(cols[3])
            elif cols[0] == "note":
                notes[(cols[1], cols[2])] = cols[3]
            elif cols[0] == "calls":
                notes[(cols[1], "calls")] = int(cols[2])
                notes[(cols[1], "probe-calls")] = int(cols[3])
            elif cols[0] == "check":
                checks.append(cols[1:4])
            elif cols[0] == "opinion":
                checks.append(["opinion"] + cols[1:4])
    for key, values in rounds.items():
        times[key] = statistics.median(values)


def read_native(path):
    """Medians (ms) and peaks (MB) of bench_native, by (picture, measurement)."""
    medians, peaks = {}, {}
    if not os.path.exists(path):
        return medians, peaks
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") != "median":
            continue
        picture, what = b["run_name"].split("/")[:2]
        medians[(picture, what)] = b["real_time"]
        if "peak_MB" in b:
            peaks[(picture, what)] = b["peak_MB"]
    return medians, peaks


def fmt(x, digits=1):
    return "—" if x is None else "%.*f" % (digits, x)


def verdict(ok):
    return "holds" if ok else "**misses**"


def limits_of(p, times):
    """The limit with the string instruction (rep movsb/stosb) and with the C
    library's memcpy/memset."""
    raw = p["kind"] in ("raw", "masked", "wide")
    return (times.get((p["name"], "limit-copy" if raw else "limit-fill")),
            times.get((p["name"], "limit-memcpy" if raw else "limit-memset")))


def limit_of(p, times):
    """The faster of the two ways of moving the bytes: what the machine can do."""
    known = [t for t in limits_of(p, times) if t is not None]
    return min(known) if known else None


def budget_of(p, limit):
    """The time the plug-in may take, and how the target reads."""
    if p["kind"] == "huffman":
        return None, "none: beside mono1-page"
    if p["kind"] == "wide":
        return 2.0 * limit, "≤ 2× limit"
    if p["kind"] == "raw":
        return 1.1 * limit, "≤ 1.1× limit"
    if p["kind"] in ("runs", "masked"):
        return 1.5 * limit, "≤ 1.5× limit"
    return limit + p["out"] / 1e6, "≤ limit + 1 ns/B"


def peer_factor(p):
    if p["kind"] in ("huffman", "wide"):
        return None
    if p["kind"] == "masked":
        return 1.0
    if p["kind"] != "raw":
        return 4.0
    return 1.0 if p["bits"] == 8 else 1.5


class Sweep:
    """The measurements of one sweep: each width's wine_bench output, with the
    peers' times (the same for both widths) added to each."""

    def __init__(self, folder):
        self.times, self.peaks, self.notes, self.checks = {}, {}, {}, {}
        for width in WIDTHS:
            times, peaks, notes, checks = {}, {}, {}, []
            read_tsv(os.path.join(folder, "wine%d.tsv" % width), times, peaks, notes, checks)
            if not times:
                continue
            read_tsv(os.path.join(folder, "peers.tsv"), times, peaks, notes, [])
            self.times[width], self.peaks[width] = times, peaks
            self.notes[width], self.checks[width] = notes, checks

    def widths(self):
        return [w for w in WIDTHS if w in self.times]


def limit_table(pictures, sweep, w):
    w("### Both modules under wine against the limit (medians, ms)\n")
    w("| picture | module | output MB | rep movs | memcpy | limit | by name | ×limit "
      "| from memory | ×limit | target | by name | from memory |")
    w("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|")
    for p in pictures:
        n = p["name"]
        for width in sweep.widths():
            times = sweep.times[width]
            string, library = limits_of(p, times)
            limit = limit_of(p, times)
            f, m = times.get((n, "plugin-file")), times.get((n, "plugin-memory"))
            if limit is None or f is None or m is None:
                continue
            budget, rule = budget_of(p, limit)
            if p["kind"] == "worst":
                rule += " = %.1f" % budget
            w("| %s | %d-bit | %.0f | %s | %s | %s | %s | %.2f | %s | %.2f | %s | %s | %s |" % (
                n, width, p["out"] / 1e6, fmt(string), fmt(library), fmt(limit), fmt(f),
                f / limit, fmt(m), m / limit, rule,
                "—" if budget is None else verdict(f <= budget),
                "—" if budget is None else verdict(m <= budget)))
    w("\nmodule: 32-bit is pelorin.spi under 32-bit wine, 64-bit is pelorin.sph under "
      "64-bit wine. limit: in the module's width, a fresh LocalAlloc(LMEM_MOVEABLE|LMEM_ZEROINIT) "
      "block, LocalLock and one move of the output's bytes, timed the same way: the rows "
      "(uncompressed) or one byte value (run-length) by the string instruction (rep movs: "
      "rep movsb or rep stosb, as the module moves blocks) or by the C library (memcpy: "
      "its memcpy or memset); the limit is the faster of the two.\n")


def width_table(pictures, sweep, w):
    if sweep.widths() != list(WIDTHS):
        return
    w("### The 64-bit module against the 32-bit one (ratio of medians, 64-bit / 32-bit)\n")
    w("| picture | limit | by name | from memory |")
    w("|---|---:|---:|---:|")
    t32, t64 = sweep.times[32], sweep.times[64]
    for p in pictures:
        n = p["name"]
        cells = []
        for a, b in ((limit_of(p, t32), limit_of(p, t64)),
                     (t32.get((n, "plugin-file")), t64.get((n, "plugin-file"))),
                     (t32.get((n, "plugin-memory")), t64.get((n, "plugin-memory")))):
            cells.append(fmt(b / a if a and b else None, 2))
        if any(c != "—" for c in cells):
            w("| %s | %s |" % (n, " | ".join(cells)))
    w("\nBelow 1: the 64-bit module (or limit) is faster than the 32-bit one.\n")


def peer_table(pictures, sweep, w):
    w("### Other decoders of the same files (medians, ms; ratio = their time / ours)\n")
    head = "| picture | mode | module | plug-in |"
    rule = "|---|---|---|---:|"
    for _, title in PEERS:
        head += " %s | ratio |" % title
        rule += "---:|---:|"
    w(head + " fastest other | target | |")
    w(rule + "---:|---|---|")
    for p in pictures:
        n = p["name"]
        for mode, title in (("file", "by name"), ("memory", "from memory")):
            for width in sweep.widths():
                times, notes = sweep.times[width], sweep.notes[width]
                ours = times.get((n, "plugin-" + mode))
                if ours is None:
                    continue
                row = "| %s | %s | %d-bit | %s |" % (n, title, width, fmt(ours))
                others = []
                for key, _ in PEERS:
                    t = times.get((n, "%s-%s" % (key, mode)))
                    note = notes.get((n, "%s-%s" % (key, mode)))
                    mark = " (%s)" % note if note else ""
                    row += " %s%s | %s |" % (fmt(t), mark, fmt(t / ours if t else None, 2))
                    if t is not None and note != "mapped":
                        others.append(t)
                factor = peer_factor(p)
                best = min(others) if others else None
                if factor is None:
                    target, judged = "none", "—"
                else:
                    target = ("≥ %.1f×" % factor) if factor > 1 else "> 1×"
                    judged = ("— (no other reads it)" if best is None else
                              verdict(best / ours >= factor if factor > 1 else best > ours))
                row += " %s | %s | %s |" % (fmt(best / ours if best else None, 2) + "×",
                                             target, judged)
                w(row)
    w("\nWIC runs in the module's width (32- or 64-bit wine); Pillow and ImageMagick "
      "are native and timed once for both rows. (mapped): Pillow's load() by name maps a "
      "file whose rows it can use in place and reads no pixel; such a time is shown but "
      "is not a decode, so it is left out of \"fastest other\".\n")


def page_table(pictures, sweep, w):
    """The Huffman 1D page beside its own rows uncompressed."""
    by_name = {p["name"]: p for p in pictures}
    pairs = [(p, by_name.get("mono1-page")) for p in pictures if p["kind"] == "huffman"]
    pairs = [(h, r) for h, r in pairs if r is not None]
    if not pairs:
        return
    w("### The scanned page: Huffman 1D beside the same rows uncompressed (medians, ms)\n")
    w("| module | file KB (Huffman) | file KB (rows) | output KB | limit | Huffman by name "
      "| rows by name | ×rows | Huffman from memory | rows from memory | ×rows | Huffman ×limit "
      "from memory |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for h, r in pairs:
        for width in sweep.widths():
            t = sweep.times[width]
            hf, hm = t.get((h["name"], "plugin-file")), t.get((h["name"], "plugin-memory"))
            rf, rm = t.get((r["name"], "plugin-file")), t.get((r["name"], "plugin-memory"))
            limit = limit_of(h, t)
            if None in (hf, hm, rf, rm, limit):
                continue
            w("| %d-bit | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f "
              "| %.2f |" % (width, h["size"] / 1024, r["size"] / 1024, h["out"] / 1024, limit,
                            hf, rf, hf / rf, hm, rm, hm / rm, hm / limit))
    w("\nThe page: 2480 × 3508 (A4 at 300 dpi), lines of text-like strokes on white with "
      "margins, a few rules across and speckle, coded by libtiff; rows: the same pixels as a "
      "1-bit BI_RGB file. limit: a fresh block of the output's size and one memset.\n")


def peak_table(pictures, sweep, w):
    w("### Peak memory of one GetPicture call (bytes the DLL held at once)\n")
    w("| picture | module | by name | from memory | allowed by name | allowed from memory | |")
    w("|---|---|---:|---:|---:|---:|---|")
    for p in pictures:
        n = p["name"]
        for width in sweep.widths():
            peaks = sweep.peaks[width]
            pf, pm = peaks.get((n, "file")), peaks.get((n, "memory"))
            if pf is None or pm is None:
                continue
            blocks = p["out"] + p["info"]
            allowed_file = blocks + (CHUNK if p["kind"] in ("raw", "wide") else
                                     CHUNK + TABLES if p["kind"] == "masked" else p["stream"])
            allowed_memory = blocks + (TABLES if p["kind"] == "masked" else 0)
            w("| %s | %d-bit | %d | %d | %d | %d | %s |" % (
                n, width, pf, pm, allowed_file, allowed_memory,
                verdict(pf <= allowed_file and pm <= allowed_memory)))
    w("\nallowed: both output blocks, plus (by name) the chunk buffer of at most 1 MiB for "
      "uncompressed rows or the stream's bytes for a run-length picture; for a picture "
      "whose pixels are repacked, the repacking tables of at most 512 KiB in both modes (and by "
      "name the chunk).\n")


SMALL_NAME = 1.3      # by name: at most this times the limit
SMALL_MEMORY = 2.0    # from memory: at most this times (limit + allowance)
SMALL_ALLOWANCE = 2.5e-3  # ms: the BITMAPINFO block and the probe
PROBE_MS = 2e-3       # IsSupported on a buffer, one call


def us(ms, digits=1):
    return "—" if ms is None else "%.*f" % (digits, ms * 1000)


def small_table(smalls, sweep, w):
    smalls = [p for p in smalls
              if any((p["name"], "plugin-file") in sweep.times[wd] for wd in sweep.widths())]
    if not smalls:
        return
    w("### Both modules under wine on small pictures against their limits and WIC (medians, µs a picture)\n")
    w("| picture | module | file KB | output KB | limit by name | by name | ×limit | ≤ 1.3× "
      "| ×both limits | limit from memory | from memory | ×(limit + 2.5 µs) | ≤ 2× "
      "| WIC by name | WIC from memory | faster than WIC |")
    w("|---|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---|---:|---:|---|")
    for p in smalls:
        n = p["name"]
        for width in sweep.widths():
            t = sweep.times[width]
            f, m = t.get((n, "plugin-file")), t.get((n, "plugin-memory"))
            ln, lm = t.get((n, "limit-name")), t.get((n, "limit-memory"))
            wf, wm = t.get((n, "wic-file")), t.get((n, "wic-memory"))
            if None in (f, m, ln, lm):
                continue
            budget = lm + SMALL_ALLOWANCE
            wic_ok = wf is not None and wm is not None and f < wf and m < wm
            w("| %s | %d-bit | %.1f | %.1f | %s | %s | %.2f | %s | %.2f | %s | %s | %.2f | %s "
              "| %s | %s | %s |" % (
                n, width, p["size"] / 1024, p["out"] / 1024, us(ln), us(f), f / ln,
                verdict(f <= SMALL_NAME * ln), f / (ln + lm),
                us(lm), us(m), m / budget, verdict(m <= SMALL_MEMORY * budget),
                us(wf), us(wm), verdict(wic_ok)))
    calls = sorted({sweep.notes[wd].get((p["name"], "calls"), 0)
                    for wd in sweep.widths() for p in smalls} - {0})
    w("\nOne call's time: each measurement makes the same call %s times over (a fresh "
      "output each time, freed again as a host frees it; the fewer for the larger "
      "outputs) and takes the loop's time over the calls; the median of the rounds. "
      "limit by name: CreateFile, GetFileSize, a fresh LocalAlloc(LMEM_MOVEABLE|"
      "LMEM_ZEROINIT) block of the file's size, one ReadFile of the whole file into it, "
      "CloseHandle; limit from memory: a fresh block of the output's size and one memcpy "
      "of the output's bytes; both freed again, in the module's width. WIC: decoder, "
      "frame, CopyPixels into a fresh block, everything released. ×both limits: by name "
      "over the sum of the two limits, the floor of a picture whose output is larger than "
      "its file (run-length), where the limit by name holds no output block.\n" % (
          "–".join(str(c) for c in (calls[0], calls[-1])) if calls else "several"))
    w("### IsSupported on the file's first 2 KB in memory (medians, µs a call)\n")
    w("| picture | " + " | ".join("%d-bit" % wd for wd in sweep.widths()) + " | < 2 µs |")
    w("|---|" + "---:|" * len(sweep.widths()) + "---|")
    for p in smalls:
        n = p["name"]
        values = [sweep.times[wd].get((n, "probe-memory")) for wd in sweep.widths()]
        if all(v is None for v in values):
            continue
        ok = all(v is not None and v < PROBE_MS for v in values)
        w("| %s | %s | %s |" % (n, " | ".join(us(v, 2) for v in values), verdict(ok)))
    w("\nEach sample is 1000 calls of IsSupported(name, buffer), the buffer holding the "
      "file's first 2 KB (zeros past a shorter file's end), as a host hands it over.\n")


def native_table(pictures, folder, w):
    native, native_peaks = read_native(os.path.join(folder, "native.json"))
    if not native:
        return
    w("### Native build (64-bit, portable platform; Google Benchmark medians, ms)\n")
    w("| picture | limit | by name | ×limit | from memory | ×limit | peak MB by name |")
    w("|---|---:|---:|---:|---:|---:|---:|")
    for p in pictures:
        n = p["name"]
        limit = native.get((n, "limit"))
        f, m = native.get((n, "plugin-file")), native.get((n, "plugin-memory"))
        if limit is None or f is None or m is None:
            continue
        w("| %s | %s | %s | %.2f | %s | %.2f | %s |" % (
            n, fmt(limit), fmt(f), f / limit, fmt(m), m / limit,
            fmt(native_peaks.get((n, "plugin-file")))))
    w("\nlimit: calloc (the portable platform's allocator) plus one memcpy or memset.\n")


def check_line(sweep, w):
    parts, opinions = [], []
    for width in sweep.widths():
        checks = [c for c in sweep.checks[width] if c[0] != "opinion"]
        bad = [c for c in checks if c[2] != "ok"]
        parts.append("%d-bit %d run, %s" % (
            width, len(checks), "all ok" if not bad else
            "MISMATCH in " + ", ".join(c[0] + " " + c[1] for c in bad)))
        others = [c for c in sweep.checks[width] if c[0] == "opinion" and c[3] != "agrees"]
        opinions.append("%d-bit: %s" % (width, "agrees on every picture it compares"
                                        if not others else
                                        ", ".join("%s %s" % (c[1], c[3]) for c in others)))
    w("Output checks (both modes byte-identical, the pixel block the picture was "
      "written for, raw rows unchanged): %s." % "; ".join(parts))
    w("\nWIC's colours, a second opinion: %s." % "; ".join(opinions))


def main():
    folder = sys.argv[1]
    pictures = read_manifest(folder)
    smalls = read_manifest(folder, "small.txt")
    sweep = Sweep(folder)
    out = []
    w = out.append
    limit_table(pictures, sweep, w)
    width_table(pictures, sweep, w)
    page_table(pictures, sweep, w)
    peer_table(pictures, sweep, w)
    peak_table(pictures, sweep, w)
    small_table(smalls, sweep, w)
    native_table(pictures, folder, w)
    check_line(sweep, w)
    print("\n".join(out))


if __name__ == "__main__":
    main()
