#!/usr/bin/python3
"""Test of the package that users download.

Packs the modules that this build made, through the same command a release
uses (scripts/package.sh with --spi/--sph/--spha, so nothing is built again), and
checks the zip as a user's unzip tool and Notepad would see it:

- exactly pelorin.spi, pelorin.sph, pelorin.spha, readme.txt, readme-en.txt
  and LICENSE, at the top level, each readable with a good CRC;
- the modules byte for byte as built, pelorin.spi a 32-bit (PE32, i386) DLL,
  pelorin.sph a 64-bit (PE32+, x86-64) one and pelorin.spha a 64-bit (PE32+,
  ARM64) one, read from their PE headers;
- the readmes UTF-8 with a byte-order mark and CRLF line ends, naming the
  version of plugin/version.h and telling how to write the settings file by
  hand; the licence in CRLF, otherwise as in the tree;
- the same inputs give the same zip, byte for byte, wherever they lie and
  whatever their file times;
- a module of the wrong width or processor, or a missing one, is refused
  with a message and leaves no zip behind.

    package_test.py --source DIR --spi PELORIN.SPI --sph PELORIN.SPH --spha PELORIN.SPHA
                    --work DIR [--skip-without-sph]

With --skip-without-sph a missing 64-bit module (x64 or ARM64) skips the test
(exit 77) instead of failing it: the build that runs it does not build that
module.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

SKIP = 77
NAMES = ["pelorin.spi", "pelorin.sph", "pelorin.spha", "readme.txt", "readme-en.txt", "LICENSE"]
BOM = b"\xef\xbb\xbf"
# The entries' time when SOURCE_DATE_EPOCH is not set.
DEFAULT_TIME = (2026, 1, 1, 0, 0, 0)

args = None


def PeHeader(data):
    """(machine, optional-header magic, characteristics) of a PE image."""
    assert data[:2] == b"MZ", "no MZ header"
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", f"no PE signature at {pe:#x}"
    machine, = struct.unpack_from("<H", data, pe + 4)
    characteristics, = struct.unpack_from("<H", data, pe + 4 + 18)
    magic, = struct.unpack_from("<H", data, pe + 4 + 20)
    return machine, magic, characteristics


def Package(spi, sph, out, env_extra=None, spha=None):
    """Runs scripts/package.sh on the given modules (the built ARM64 one
    unless told otherwise); the finished process."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env.update(env_extra or {})
    return subprocess.run(
        ["sh", str(args.source / "scripts" / "package.sh"),
         "--spi", str(spi), "--sph", str(sph), "--spha", str(spha or args.spha), "--out", str(out)],
        env=env, capture_output=True, text=True)


def CheckTextLines(test, name, data):
    """Every line of the text ends in CRLF, the last one included."""
    test.assertNotIn(b"\r\r", data, name)
    test.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{name}: a line ends in bare LF")
    test.assertEqual(data.count(b"\r"), data.count(b"\r\n"), f"{name}: a bare CR")
    test.assertTrue(data.endswith(b"\r\n"), f"{name}: the last line has no CRLF")


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = args.work
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.work.mkdir(parents=True)
        cls.zip_path = cls.work / "pelorin-test.zip"
        done = Package(args.spi, args.sph, cls.zip_path)
        if done.returncode != 0:
            raise AssertionError(f"package.sh failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        cls.zip_bytes = cls.zip_path.read_bytes()
        with zipfile.ZipFile(cls.zip_path) as z:
            cls.infos = z.infolist()
            cls.bad_crc = z.testzip()
            cls.files = {i.filename: z.read(i) for i in cls.infos}
        text = (args.source / "plugin" / "version.h").read_text()
        cls.version = re.search(r'#define PELORIN_VERSION_STRING "([^"]+)"', text).group(1)

    def test_holds_the_six_files_at_the_top_level(self):
        self.assertEqual([i.filename for i in self.infos], NAMES)
        self.assertFalse([i.filename for i in self.infos if i.is_dir()])
        self.assertIsNone(self.bad_crc)

    def test_modules_are_the_built_ones_of_each_width(self):
        # (name, built file, machine, optional-header magic): a 64-bit viewer
        # cannot load the 32-bit module nor a 32-bit viewer the 64-bit one,
        # and an ARM64 viewer loads only the ARM64 module.
        IMAGE_FILE_DLL = 0x2000
        for name, built, machine, magic in (("pelorin.spi", args.spi, 0x014C, 0x10B),
                                            ("pelorin.sph", args.sph, 0x8664, 0x20B),
                                            ("pelorin.spha", args.spha, 0xAA64, 0x20B)):
            with self.subTest(name):
                data = self.files[name]
                self.assertEqual(data, built.read_bytes(), f"{name} differs from {built}")
                got_machine, got_magic, characteristics = PeHeader(data)
                self.assertEqual(got_machine, machine, f"{name}: machine {got_machine:#x}")
                self.assertEqual(got_magic, magic, f"{name}: optional header {got_magic:#x}")
                self.assertTrue(characteristics & IMAGE_FILE_DLL, f"{name} is not a DLL")

    def test_readmes_are_utf8_with_bom_and_crlf_and_name_the_release(self):
        for name in ("readme.txt", "readme-en.txt"):
            with self.subTest(name):
                data = self.files[name]
                self.assertTrue(data.startswith(BOM), f"{name}: no byte-order mark")
                text = data[len(BOM):].decode("utf-8")  # raises on bad UTF-8
                self.assertNotIn("\ufeff", text, f"{name}: a second byte-order mark")
                CheckTextLines(self, name, data)
                self.assertIn(self.version, text, f"{name} does not name version {self.version}")
                for module in ("pelorin.spi", "pelorin.sph", "pelorin.spha"):
                    self.assertIn(module, text)
                # A user whose viewer has no settings button writes the
                # settings file by hand: both places, the section and the
                # key with both of its values.
                for needed in ("pelorin.ini", "%APPDATA%\\pelorin", "[pelorin]",
                               "output=common", "output=native"):
                    self.assertIn(needed, text, f"{name} does not say {needed}")
        # The Japanese readme is written in Japanese (hiragana throughout), the
        # English one in plain ASCII.
        hiragana = re.findall("[\u3041-\u309f]", self.files["readme.txt"].decode("utf-8-sig"))
        self.assertGreater(len(hiragana), 200)
        self.assertRegex(self.files["readme-en.txt"].decode("utf-8-sig"), r"^[\x00-\x7f]*$")

    def test_licence_is_the_tree_one_in_crlf(self):
        data = self.files["LICENSE"]
        CheckTextLines(self, "LICENSE", data)
        tree = (args.source / "LICENSE").read_bytes()
        self.assertEqual(data.replace(b"\r\n", b"\n"), tree.replace(b"\r\n", b"\n"))
        self.assertIn(b"MIT License", data)
        self.assertIn(b"Copyright (c)", data)

    def test_same_inputs_give_the_same_zip(self):
        for info in self.infos:
            self.assertEqual(info.date_time, DEFAULT_TIME, info.filename)
        # The same modules under other names, with other file times.
        copies = self.work / "copies"
        copies.mkdir()
        spi, sph, spha = copies / "a.dll", copies / "b.dll", copies / "c.dll"
        shutil.copyfile(args.spi, spi)
        shutil.copyfile(args.sph, sph)
        shutil.copyfile(args.spha, spha)
        for path in (spi, sph, spha):
            os.utime(path, (1000000000, 1000000000))
        again = self.work / "again.zip"
        done = Package(spi, sph, again, spha=spha)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(again.read_bytes(), self.zip_bytes)
        # SOURCE_DATE_EPOCH sets the entries' time, and only that.
        dated = self.work / "dated.zip"
        done = Package(args.spi, args.sph, dated, {"SOURCE_DATE_EPOCH": "1780000000"})
        self.assertEqual(done.returncode, 0, done.stderr)
        with zipfile.ZipFile(dated) as z:
            self.assertEqual({i.date_time for i in z.infolist()}, {(2026, 5, 28, 20, 26, 40)})
            self.assertEqual({i.filename: z.read(i) for i in z.infolist()}, self.files)

    def test_wrong_or_missing_modules_are_refused(self):
        missing = self.work / "no-such.sph"
        cases = [
            ("both widths swapped", args.sph, args.spi, "pelorin.spi"),
            ("32-bit module as the 64-bit one", args.spi, args.spi, "pelorin.sph"),
            ("64-bit module as the 32-bit one", args.sph, args.sph, "pelorin.spi"),
            ("a text file as a module", args.spi, args.source / "LICENSE", "pelorin.sph"),
            ("a missing module", args.spi, missing, "pelorin.sph"),
            ("x64 module as the ARM64 one", args.spi, args.sph, "pelorin.spha", args.sph),
            ("ARM64 module as the x64 one", args.spi, args.spha, "pelorin.sph"),
        ]
        for what, spi, sph, blamed, *spha in cases:
            with self.subTest(what):
                out = self.work / "refused.zip"
                done = Package(spi, sph, out, spha=spha[0] if spha else None)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(blamed, done.stderr)
                self.assertFalse(out.exists(), "a zip was written")
                self.assertFalse(list(self.work.glob("*.part")), "a scratch file was left")


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--spi", type=Path, required=True)
    parser.add_argument("--sph", type=Path, required=True)
    parser.add_argument("--spha", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--skip-without-sph", action="store_true")
    args, rest = parser.parse_known_args()
    if not args.spi.is_file():
        sys.exit(f"package_test: the 32-bit module {args.spi} was not built")
    if not args.sph.is_file():
        if args.skip_without_sph:
            print(f"package_test: skipped: this build does not build the 64-bit module "
                  f"({args.sph}); configure with -DPELORIN_WINDOWS=ON")
            sys.exit(SKIP)
        sys.exit(f"package_test: the 64-bit module {args.sph} was not built")
    if not args.spha.is_file():
        if args.skip_without_sph:
            print(f"package_test: skipped: this build does not build the ARM64 module "
                  f"({args.spha}); configure with -DPELORIN_WINDOWS=ON")
            sys.exit(SKIP)
        sys.exit(f"package_test: the ARM64 module {args.spha} was not built")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
