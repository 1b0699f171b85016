#!/usr/bin/env python3
"""The ARM64 module must hand over what the 64-bit x64 module hands over.

    same_output_test.py --arm64 WINE_RUN SPIHOST PLUGIN --x64 WINE_RUN SPIHOST PLUGIN
                        --work DIR PICTURES_DIR...

Every BMP file under the picture folders (the differential test's sets,
written by Pillow, ImageMagick and the test's own writers) is read by both
modules, each through spihost built for its own processor under its own
wine: pelorin.spha by the ARM64 spihost under arm64 wine, pelorin.sph by
spihost64.exe under 64-bit wine, by name and from memory. For every file
the two hosts' records (results, picture information and its text, the
BITMAPINFO block, the pixels' checksum, the form) must be equal and the
decoded pictures the same bytes. Prints "all checks passed" at the end.
"""
import argparse
import json
import pathlib
import subprocess
import sys


def run_host(runner, host, plugin, listing, out_dir):
    out_dir.mkdir(parents=True, exist_ok=True)
    run = subprocess.run([runner, host, plugin, "--json", "--mode", "both", "--list", str(listing),
                          "--out-dir", str(out_dir)], capture_output=True, timeout=3000)
    if run.returncode not in (0, 1):
        sys.exit(f"{host} ended with status {run.returncode}: {run.stderr.decode(errors='replace')[-2000:]}")
    records = {}
    for line in run.stdout.decode("utf-8").splitlines():
        if not line.startswith("{"):
            continue
        record = json.loads(line)
        if "plugin" in record:
            continue  # the module's own strings, which name each module
        record.pop("out", None)  # the folder of each host's own pictures
        records[record.get("file", len(records))] = record
    return records


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arm64", nargs=3, required=True, metavar=("WINE_RUN", "SPIHOST", "PLUGIN"))
    ap.add_argument("--x64", nargs=3, required=True, metavar=("WINE_RUN", "SPIHOST", "PLUGIN"))
    ap.add_argument("--work", required=True, type=pathlib.Path)
    ap.add_argument("pictures", nargs="+", type=pathlib.Path)
    args = ap.parse_args()
    failures = []
    files = 0
    for n, folder in enumerate(args.pictures):
        pictures = sorted(p for p in folder.rglob("*") if p.suffix.lower() == ".bmp")
        if not pictures:
            failures.append(f"no pictures in {folder}")
            continue
        # One folder per set, so that no two pictures share a name in it.
        by_name = {}
        for p in pictures:
            by_name.setdefault(p.name, []).append(p)
        sets = [[] for _ in range(max(len(v) for v in by_name.values()))]
        for same in by_name.values():
            for k, p in enumerate(same):
                sets[k].append(p)
        for k, chosen in enumerate(sets):
            work = args.work / f"{n}-{k}"
            work.mkdir(parents=True, exist_ok=True)
            listing = work / "list.txt"
            listing.write_text("".join(f"{p}\n" for p in chosen), encoding="utf-8")
            arm = run_host(*args.arm64, listing, work / "arm64")
            x64 = run_host(*args.x64, listing, work / "x64")
            files += len(chosen)
            if arm.keys() != x64.keys():
                failures.append(f"{folder}: the hosts reported different files: "
                                f"{sorted(map(str, arm.keys() ^ x64.keys()))[:5]}")
            for name in sorted(arm.keys() & x64.keys(), key=str):
                if arm[name] != x64[name]:
                    differ = sorted(k for k in arm[name].keys() | x64[name].keys()
                                    if arm[name].get(k) != x64[name].get(k))
                    failures.append(f"{name}: records differ in {differ}")
            for p in chosen:
                a, b = work / "arm64" / p.name, work / "x64" / p.name
                if a.exists() != b.exists():
                    failures.append(f"{p}: decoded by one module only")
                elif a.exists() and a.read_bytes() != b.read_bytes():
                    failures.append(f"{p}: the decoded pictures differ")
    for f in failures[:50]:
        print(f)
    if failures:
        print(f"same_output_test: {len(failures)} difference(s) over {files} files")
        return 1
    print(f"same_output_test: {files} files, all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
