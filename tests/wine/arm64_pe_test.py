#!/usr/bin/env python3
"""The ARM64 module's file as a loader reads it, without running it.

    arm64_pe_test.py pelorin.spha pelorin64.def

Checks that the file is a PE32+ DLL for ARM64 (machine 0xAA64), that its
export directory names it pelorin.spha and holds exactly the exports of the
64-bit module's export list, under the same names and numbers (counted from
1), and that it imports from KERNEL32.dll alone. This needs no wine, so it
runs on every machine, also where the ARM64 wine tests cannot; under wine,
module_layout_test checks the same file further. Prints "all checks passed"
when every check holds.
"""
import struct
import sys


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        nt = self.u32(0x3C)
        if data[nt:nt + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine = self.u16(nt + 4)
        sections = self.u16(nt + 6)
        optional = nt + 24
        self.characteristics = self.u16(nt + 22)
        self.magic = self.u16(optional)
        size = self.u16(nt + 20)
        dirs = optional + (112 if self.magic == 0x20B else 96)
        self.dirs = [(self.u32(dirs + 8 * i), self.u32(dirs + 8 * i + 4)) for i in range(16)]
        self.sections = []
        at = optional + size
        for _ in range(sections):
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((va, max(vsize, rsize), raw))
            at += 40

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} in no section")

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def exports(self):
        rva, _ = self.dirs[0]
        at = self.offset(rva)
        name = self.string(self.u32(at + 12))
        base, functions, names = self.u32(at + 16), self.u32(at + 20), self.u32(at + 24)
        name_table, ordinal_table = self.offset(self.u32(at + 32)), self.offset(self.u32(at + 36))
        by_name = {}
        for i in range(names):
            by_name[self.string(self.u32(name_table + 4 * i))] = base + self.u16(ordinal_table + 2 * i)
        return name, base, functions, by_name

    def imports(self):
        rva, _ = self.dirs[1]
        at = self.offset(rva)
        dlls = []
        while self.u32(at + 12) != 0:
            dlls.append(self.string(self.u32(at + 12)))
            at += 20
        return dlls


def listed_exports(def_file):
    wanted = {}
    for line in open(def_file, encoding="utf-8"):
        words = line.split(";")[0].split()
        if len(words) == 2 and words[1].startswith("@"):
            wanted[words[0]] = int(words[1][1:])
    return wanted


def main():
    module, def_file = sys.argv[1], sys.argv[2]
    pe = Pe(open(module, "rb").read())
    failures = []

    def check(what, have, want):
        if have != want:
            failures.append(f"{what}: have {have!r}, want {want!r}")

    check("machine", hex(pe.machine), hex(0xAA64))
    check("optional header magic (PE32+)", hex(pe.magic), hex(0x20B))
    check("a DLL", bool(pe.characteristics & 0x2000), True)
    name, base, functions, by_name = pe.exports()
    wanted = listed_exports(def_file)
    check("export directory's name", name, "pelorin.spha")
    check("first ordinal", base, 1)
    check("number of exported functions", functions, len(wanted))
    check("exports by name and number", by_name, wanted)
    check("imported modules", [d.upper() for d in pe.imports()], ["KERNEL32.DLL"])
    for f in failures:
        print(f)
    if failures:
        print(f"arm64_pe_test: {len(failures)} check(s) failed")
        return 1
    print("arm64_pe_test: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
