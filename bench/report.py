"""Puts the measurements of one bench/run.sh sweep side by side and says which
targets hold.

    /usr/bin/python3 bench/report.py <picture dir>

Reads pictures.txt, wine.tsv (wine_bench), peers.tsv (peers.py) and
native.json (bench_native) from the directory and prints Markdown.

Targets, all on the 32-bit DLL under wine, medians of one sweep:
  - uncompressed: GetPicture within 1.1x the limit (fresh block + memcpy), by
    name and from memory;
  - long runs: within 1.5x the limit (fresh block + memset);
  - worst-case streams: no slower than that limit + 1 ns per output byte;
  - against the fastest other decoder in the same mode: 1.5x faster on the
    24-bit and 1-bit pictures, faster on the 8-bit one, 4x faster on every
    run-length picture;
  - peak memory of a call: the two output blocks, the chunk buffer of at most
    1 MiB and, for a run-length file read by name, the stream's bytes.
"""
import json
import os
import sys

CHUNK = 1 << 20
PEERS = [("wic", "WIC (wine)"), ("pillow", "Pillow"), ("magick", "ImageMagick")]


def read_manifest(folder):
    pictures = []
    with open(os.path.join(folder, "pictures.txt")) as f:
        for line in f:
            name, kind, file, width, height, bits, out = line.split()
            path = os.path.join(folder, file)
            with open(path, "rb") as b:
                head = b.read(54)
            off = int.from_bytes(head[10:14], "little")
            colours = int.from_bytes(head[46:50], "little")
            pictures.append(dict(name=name, kind=kind, bits=int(bits), out=int(out),
                                 topdown=int(height) < 0, stream=os.path.getsize(path) - off,
                                 info=44 + 4 * colours))
    return pictures


def read_tsv(path, times, peaks, notes, checks):
    if not os.path.exists(path):
        return
    with open(path) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if cols[0] == "time":
                times[(cols[1], cols[2])] = float(cols[3])
            elif cols[0] == "peak":
                peaks[(cols[1], cols[2])] = int(cols[3])
            elif cols[0] == "note":
                notes[(cols[1], cols[2])] = cols[3]
            elif cols[0] == "check":
                checks.append(cols[1:4])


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


def limit_of(p, times):
    return times.get((p["name"], "limit-copy" if p["kind"] == "raw" else "limit-fill"))


def budget_of(p, limit):
    """The time the plug-in may take, and how the target reads."""
    if p["kind"] == "raw":
        return 1.1 * limit, "≤ 1.1× limit"
    if p["kind"] == "runs":
        return 1.5 * limit, "≤ 1.5× limit"
    return limit + p["out"] / 1e6, "≤ limit + 1 ns/B"


def peer_factor(p):
    if p["kind"] != "raw":
        return 4.0
    return 1.0 if p["bits"] == 8 else 1.5


def main():
    folder = sys.argv[1]
    pictures = read_manifest(folder)
    times, peaks, notes, checks = {}, {}, {}, []
    read_tsv(os.path.join(folder, "wine.tsv"), times, peaks, notes, checks)
    read_tsv(os.path.join(folder, "peers.tsv"), times, peaks, notes, checks)
    native, native_peaks = read_native(os.path.join(folder, "native.json"))
    out = []
    w = out.append

    w("### The 32-bit plug-in under wine against the limit (medians, ms)\n")
    w("| picture | output MB | limit | by name | ×limit | from memory | ×limit | target | by name | from memory |")
    w("|---|---:|---:|---:|---:|---:|---:|---|---|---|")
    for p in pictures:
        n = p["name"]
        limit = limit_of(p, times)
        f, m = times.get((n, "plugin-file")), times.get((n, "plugin-memory"))
        if limit is None or f is None or m is None:
            continue
        budget, rule = budget_of(p, limit)
        if p["kind"] == "worst":
            rule += " = %.1f" % budget
        w("| %s | %.0f | %s | %s | %.2f | %s | %.2f | %s | %s | %s |" % (
            n, p["out"] / 1e6, fmt(limit), fmt(f), f / limit, fmt(m), m / limit, rule,
            verdict(f <= budget), verdict(m <= budget)))
    w("\nlimit: a fresh LocalAlloc(LMEM_MOVEABLE|LMEM_ZEROINIT) block, LocalLock and one "
      "rep movsb of the rows (uncompressed) or one rep stosb (run-length), timed the same way.\n")

    w("### Other decoders of the same files (medians, ms; ratio = their time / ours)\n")
    head = "| picture | mode | plug-in |"
    rule = "|---|---|---:|"
    for _, title in PEERS:
        head += " %s | ratio |" % title
        rule += "---:|---:|"
    w(head + " fastest other | target | |")
    w(rule + "---:|---|---|")
    for p in pictures:
        n = p["name"]
        for mode, title in (("file", "by name"), ("memory", "from memory")):
            ours = times.get((n, "plugin-" + mode))
            if ours is None:
                continue
            row = "| %s | %s | %s |" % (n, title, fmt(ours))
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
            ok = best is not None and best / ours >= factor if factor > 1 else best > ours
            row += " %s | %s | %s |" % (fmt(best / ours if best else None, 2) + "×",
                                         ("≥ %.1f×" % factor) if factor > 1 else "> 1×",
                                         verdict(ok))
            w(row)
    w("\n(mapped): Pillow's load() by name maps a file whose rows it can use in place and "
      "reads no pixel; such a time is shown but is not a decode, so it is left out of "
      "\"fastest other\".\n")

    w("### Peak memory of one GetPicture call (bytes the DLL held at once)\n")
    w("| picture | by name | from memory | allowed by name | allowed from memory | |")
    w("|---|---:|---:|---:|---:|---|")
    for p in pictures:
        n = p["name"]
        pf, pm = peaks.get((n, "file")), peaks.get((n, "memory"))
        if pf is None or pm is None:
            continue
        blocks = p["out"] + p["info"]
        allowed_file = blocks + (p["stream"] if p["kind"] != "raw" else CHUNK)
        w("| %s | %d | %d | %d | %d | %s |" % (n, pf, pm, allowed_file, blocks,
                                              verdict(pf <= allowed_file and pm <= blocks)))
    w("\nallowed: both output blocks, plus (by name) the chunk buffer of at most 1 MiB for "
      "uncompressed rows or the stream's bytes for a run-length picture.\n")

    if native:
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

    bad = [c for c in checks if c[2] != "ok"]
    w("Output checks (both modes byte-identical, raw rows unchanged, colours as WIC "
      "decodes them): %d run, %s." % (len(checks), "all ok" if not bad else
                                      "MISMATCH in " + ", ".join(c[0] + " " + c[1] for c in bad)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
