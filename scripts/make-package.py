#!/usr/bin/env python3
"""Packs the three modules, the user readmes and the licence into the zip that
users download.

usage: make-package.py --spi PELORIN.SPI --sph PELORIN.SPH --spha PELORIN.SPHA --out ZIP
                       [--source DIR]

The zip holds six files at its top level, in this order: pelorin.spi,
pelorin.sph, pelorin.spha, readme.txt, readme-en.txt, LICENSE. The same inputs give the same
zip, byte for byte: the entries have one fixed time (SOURCE_DATE_EPOCH when it
is set), fixed attributes and a fixed order, and nothing of the machine that
packed them. Explorer's "Extract All" already makes a folder named after the
zip, so the files sit at the top level rather than in a folder of their own.

Each module is checked before it is packed, so that a module of the wrong
width or processor (a 64-bit viewer cannot load a 32-bit DLL, nor the other
way round, and an ARM64 viewer cannot load an x64 one) never reaches a user
under another's name.
"""

import argparse
import os
import struct
import sys
import tempfile
import time
import zipfile

# 2026-01-01 00:00:00, the time of every entry unless SOURCE_DATE_EPOCH says
# otherwise. Zip times are local times of two-second resolution from 1980 on.
DEFAULT_EPOCH = 1767225600

# What each module must be: its name in the zip, the PE machine, the optional
# header's magic (0x10B PE32, 0x20B PE32+) and a word for the message.
MODULES = (
    ("pelorin.spi", 0x014C, 0x10B, "a 32-bit (PE32, i386) DLL"),
    ("pelorin.sph", 0x8664, 0x20B, "a 64-bit (PE32+, x86-64) DLL"),
    ("pelorin.spha", 0xAA64, 0x20B, "a 64-bit (PE32+, ARM64) DLL"),
)
IMAGE_FILE_DLL = 0x2000


def Fail(message):
    sys.exit("make-package: " + message)


def PeKind(data):
    """(machine, optional-header magic, is a DLL) of a PE image, or None."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    # "PE\0\0", the 20-byte file header, then the optional header's magic.
    if pe > len(data) - 26 or data[pe:pe + 4] != b"PE\0\0":
        return None
    machine, = struct.unpack_from("<H", data, pe + 4)
    characteristics, = struct.unpack_from("<H", data, pe + 22)
    magic, = struct.unpack_from("<H", data, pe + 24)
    return machine, magic, bool(characteristics & IMAGE_FILE_DLL)


def ReadModule(path, name, machine, magic, what):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        Fail(f"{name}: cannot read {path}: {e.strerror}")
    if PeKind(data) != (machine, magic, True):
        Fail(f"{name}: {path} is not {what}")
    return data


def ReadText(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        Fail(f"cannot read {path}: {e.strerror}")


def WithCrlf(text):
    """The text with CRLF line ends, which every Windows editor shows as lines."""
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def EntryTime():
    try:
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH", DEFAULT_EPOCH))
    except ValueError:
        Fail("SOURCE_DATE_EPOCH is not a number of seconds")
    # The earliest time a zip entry can carry.
    epoch = max(epoch, 315532800)
    return time.gmtime(epoch)[:6]


def Entry(name, stamp):
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.compress_type = zipfile.ZIP_DEFLATED
    # MS-DOS attributes, no Unix mode: the archive says nothing of the
    # packer's system and extracts as plain files everywhere.
    info.create_system = 0
    info.external_attr = 0
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spi", required=True, help="the 32-bit module")
    parser.add_argument("--sph", required=True, help="the 64-bit x64 module")
    parser.add_argument("--spha", required=True, help="the 64-bit ARM64 module")
    parser.add_argument("--out", required=True, help="the zip to write")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the source tree (package/ and LICENSE)")
    args = parser.parse_args()

    files = []
    for (name, machine, magic, what), path in zip(MODULES, (args.spi, args.sph, args.spha)):
        files.append((name, ReadModule(path, name, machine, magic, what)))
    package = os.path.join(args.source, "package")
    # The readmes are stored as written (UTF-8 with a byte-order mark, CRLF);
    # the licence keeps LF in the source tree and gets CRLF here.
    files.append(("readme.txt", ReadText(os.path.join(package, "readme.txt"))))
    files.append(("readme-en.txt", ReadText(os.path.join(package, "readme-en.txt"))))
    files.append(("LICENSE", WithCrlf(ReadText(os.path.join(args.source, "LICENSE")))))

    # Written beside the target and renamed into place, so that a failed run
    # leaves no half-written zip under the real name.
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    stamp = EntryTime()
    fd, scratch = tempfile.mkstemp(dir=out_dir, suffix=".zip.part")
    try:
        with os.fdopen(fd, "wb") as f:
            with zipfile.ZipFile(f, "w") as z:
                for name, data in files:
                    z.writestr(Entry(name, stamp), data, compresslevel=9)
        os.chmod(scratch, 0o644)
        os.replace(scratch, args.out)
    except BaseException:
        os.unlink(scratch)
        raise
    print(f"make-package: wrote {args.out}")


if __name__ == "__main__":
    main()
