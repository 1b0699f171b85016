// The malformed set of test bitmaps: cuts at every structure boundary and
// absurd values in every field, which a reader must refuse or survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/bitmap_builder.h"
#include "tests/common/rle_streams.h"

namespace bmpgen {

// Where the structures of a bitmap end: the fields of the file header, the
// declared header size, each field of the header, the colour table's
// entries, the pixel data's start and its last bytes.
inline std::vector<size_t> StructureBoundaries(const Bytes& b) {
  std::vector<size_t> cuts = {0, 1, 2, 6, 8, 10, 13, 14, 17, 18};
  const uint32_t hs = b.size() >= 18 ? Get32(b, 14) : 0;
  for (size_t at : {20, 22, 24, 26, 28, 30, 34, 38, 42, 46, 50, 53, 54}) {
    cuts.push_back(at);
  }
  const size_t table = 14 + size_t{hs};
  const size_t off = b.size() >= 14 ? Get32(b, 10) : 0;
  const size_t entry = hs == 12 ? 3 : 4;
  for (size_t at = table; at <= off && at < b.size(); at += entry) {
    cuts.push_back(at);
    if (at > 0) cuts.push_back(at - 1);
  }
  for (size_t back = 1; back <= 3; ++back) {
    if (b.size() >= back) cuts.push_back(b.size() - back);
  }
  if (off < b.size()) cuts.push_back(off + (b.size() - off) / 2);
  std::vector<size_t> out;
  for (size_t c : cuts) {
    bool seen = false;
    for (size_t o : out) seen = seen || o == c;
    if (c < b.size() && !seen) out.push_back(c);
  }
  return out;
}

// Every cut of a small file, and the structure boundaries of a larger one.
inline void AddTruncations(std::vector<Sample>& out, const Sample& base) {
  if (base.bytes.size() <= 160) {
    for (size_t n = 0; n < base.bytes.size(); ++n) {
      out.push_back({base.name + "_cut" + std::to_string(n),
                     Bytes(base.bytes.begin(), base.bytes.begin() + n)});
    }
    return;
  }
  for (size_t n : StructureBoundaries(base.bytes)) {
    out.push_back({base.name + "_cut" + std::to_string(n),
                   Bytes(base.bytes.begin(), base.bytes.begin() + n)});
  }
}

inline std::vector<Sample> MalformedSet() {
  std::vector<Sample> out;
  // The files whose cuts and absurd fields the set is made of.
  std::vector<Sample> bases;
  {
    Layout l;
    l.headerSize = 12;
    l.bitCount = 1;
    bases.push_back({"core_bpp1", Build(l)});
    l.headerSize = 40;
    l.bitCount = 8;
    l.clrUsed = 16;
    bases.push_back({"bpp8_16colours", Build(l)});
    l.headerSize = 108;
    l.bitCount = 24;
    l.clrUsed = 0;
    l.height = -3;
    bases.push_back({"h108_bpp24_topdown", Build(l)});
    l.headerSize = 124;
    l.bitCount = 32;
    l.compression = 3;
    l.height = 3;
    bases.push_back({"h124_bitfields32", Build(l)});
  }
  bases.push_back({"rle8", RleBitmap(Rle8Streams()[0], 1)});
  bases.push_back({"rle4_topdown", RleBitmap(Rle4Streams()[2], 2)});
  for (const Sample& s : bases) AddTruncations(out, s);

  // Absurd values in single fields of the sound files.
  struct Field {
    const char* name;
    size_t at;
    int width;  // 2 or 4 bytes
    std::vector<uint32_t> values;
  };
  const std::vector<uint32_t> kHuge = {0,          1,          0x7FFF,
                                       0x8000,     0xFFFF,     0x10000,
                                       46341,      0x7FFFFFFF, 0x80000000,
                                       0x80000001, 0xFFFFFFFF, 0xFFFFFFFE};
  const std::vector<Field> kInfoFields = {
      {"offbits", 10, 4, {0, 1, 13, 14, 53, 54, 1000, 0x7FFFFFFF, 0x80000000,
                          0xFFFFFFFF}},
      {"hdrsize", 14, 4, {0, 1, 3, 4, 11, 13, 39, 41, 1000, 0x7FFFFFFF,
                          0xFFFFFFF2, 0xFFFFFFFF}},
      {"width", 18, 4, kHuge},
      {"height", 22, 4, kHuge},
      {"planes", 26, 2, {0, 3, 0xFFFF}},
      {"bitcount", 28, 2, {0, 3, 5, 9, 15, 33, 48, 64, 0x100, 0xFFFF}},
      {"compression", 30, 4, {1, 2, 3, 4, 5, 6, 0x7FFFFFFF, 0xFFFFFFFF}},
      {"sizeimage", 34, 4, {1, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF}},
      {"clrused", 46, 4, {1, 255, 257, 0x10000, 0x3FFFFFF5, 0x40000000,
                          0x7FFFFFFF, 0xFFFFFFFF}},
  };
  const std::vector<Field> kCoreFields = {
      {"width", 18, 2, {0, 1, 0x8000, 0xFFFF}},
      {"height", 20, 2, {0, 0x7FFF, 0x8000, 0xFFFF}},
      {"bitcount", 24, 2, {0, 2, 9, 16, 32, 0xFFFF}},
  };
  for (const Sample& base : bases) {
    const bool core = base.bytes[14] == 12;
    for (const Field& f : core ? kCoreFields : kInfoFields) {
      for (uint32_t v : f.values) {
        Sample s{base.name + "_" + f.name + "_" + std::to_string(v),
                 base.bytes};
        if (f.width == 2) {
          Poke16(s.bytes, f.at, v);
        } else {
          Poke32(s.bytes, f.at, v);
        }
        out.push_back(s);
      }
    }
  }

  // Pictures that are huge by their header and tiny on disk.
  auto huge = [&out](const char* name, Layout l) {
    if (!l.pixels) l.pixels = Bytes{1, 2, 3, 4};
    if (l.compression == 0) l.paletteEntries = l.bitCount <= 8 ? 2 : 0;
    out.push_back({name, Build(l)});
  };
  {
    Layout l;
    l.bitCount = 32;
    l.width = 16384;
    l.height = 16383;  // a pixel block of about 1 GiB
    huge("huge_1gib_bottomup", l);
    l.height = -16383;
    huge("huge_1gib_topdown", l);
    l.width = 0x7FFFFFFF;
    l.height = 0x7FFFFFFF;
    huge("huge_beyond_4gib", l);
    l.width = 1;
    l.height = 1 << 20;
    huge("tall_4mib_topdown", l);
    l.bitCount = 24;
    l.width = 1 << 24;
    l.height = -2;
    huge("wide_rows_topdown", l);
  }
  // Run-length streams that never end, or lead far outside the picture.
  {
    Layout l;
    l.compression = 1;
    l.width = 4096;
    l.height = 4096;
    Bytes eols;
    for (int i = 0; i < 20000; ++i) {
      eols.push_back(0);
      eols.push_back(0);
    }
    l.pixels = eols;
    huge("rle8_eols_forever", l);
    l.compression = 2;
    l.bitCount = 4;
    huge("rle4_eols_forever", l);
    Bytes deltas;
    for (int i = 0; i < 10000; ++i) {
      deltas.insert(deltas.end(), {0, 2, 255, 255});
    }
    deltas.push_back(0xFF);
    deltas.push_back(0x11);
    l.pixels = deltas;
    l.height = -4096;
    huge("rle4_deltas_out_topdown", l);
    l.compression = 1;
    l.bitCount = 8;
    huge("rle8_deltas_out_topdown", l);
    Bytes runs;
    for (int i = 0; i < 20000; ++i) {
      runs.push_back(0xFF);
      runs.push_back(0x33);
    }
    l.pixels = runs;
    l.width = 3;
    l.height = 2;
    huge("rle8_runs_past_block", l);
    l.compression = 2;
    huge("rle4_runs_past_block", l);
    Bytes abs{0, 0xFF};  // an absolute run whose data is not there
    l.pixels = abs;
    huge("rle4_abs_cut", l);
    l.compression = 1;
    huge("rle8_abs_cut", l);
  }
  // Streams of about 1 MiB, which a reader by name takes in more than one
  // read: deltas of (0, 0), which change nothing, then absolute runs and
  // runs that straddle the 1 MiB mark in several alignments, and no end.
  for (uint32_t compression : {1u, 2u}) {
    for (int shift = 0; shift < 3; ++shift) {
      Layout l;
      l.compression = compression;
      l.bitCount = compression == 1 ? 8 : 4;
      l.width = 64;
      l.height = 64;
      l.clrUsed = 16;
      Bytes stream;
      while (stream.size() < (1u << 20) - 300) {
        stream.insert(stream.end(), {0, 2, 0, 0});
      }
      for (int i = 0; i < shift; ++i) {
        stream.push_back(1);
        stream.push_back(5);
      }
      for (int unit = 0; unit < 8; ++unit) {
        stream.push_back(0);
        stream.push_back(255);
        const int bytes = compression == 1 ? 256 : 128;  // data and pad
        for (int i = 0; i < bytes; ++i) stream.push_back(static_cast<uint8_t>(i));
        stream.push_back(37);
        stream.push_back(0x77);
      }
      l.pixels = stream;
      l.sizeImage = static_cast<uint32_t>(stream.size());
      huge((std::string(compression == 1 ? "rle8" : "rle4") + "_long_shift" +
            std::to_string(shift)).c_str(),
           l);
    }
  }
  // Empty rows: width 0 or a bit depth of 0 with a huge height, handed over
  // at once with one progress report for all their rows.
  {
    Layout l;
    l.width = 0;
    l.height = 0x7FFFFFFF;
    huge("empty_rows_width0", l);
    l.width = 5;
    l.bitCount = 0;
    huge("empty_rows_bpp0", l);
  }
  // The same with colour masks that are not the BI_RGB layout, top-down and
  // bottom-up, hundreds of millions of rows: pixels that the module repacks,
  // had the rows any.
  for (const uint16_t bits : {uint16_t{16}, uint16_t{32}}) {
    for (const int32_t height : {-400000000, 0x7FFFFFFF}) {
      Layout l;
      l.width = 0;
      l.height = height;
      l.bitCount = bits;
      l.compression = 3;
      l.pixels = Bytes{};
      l.palette = bits == 16 ? Hex("1F 00 00 00  E0 07 00 00  00 F8 00 00")
                             : Hex("FF 00 00 00  00 FF 00 00  00 00 FF 00");
      huge(("empty_rows_width0_masks" + std::to_string(bits) +
            (height < 0 ? "_topdown" : "")).c_str(),
           l);
    }
  }
  return out;
}

// True for the pictures whose rows hold no bytes and whose height is huge:
// one progress report stands for all their rows.
inline bool HasEmptyRows(const Bytes& b) {
  if (b.size() < 30 || b[0] != 'B' || b[1] != 'M') return false;
  const bool core = Get32(b, 14) == 12;
  const int64_t width = core ? Get16(b, 18) : static_cast<int32_t>(Get32(b, 18));
  int64_t height = core ? static_cast<int16_t>(Get16(b, 20))
                        : static_cast<int32_t>(Get32(b, 22));
  const uint32_t bits = Get16(b, core ? 24 : 28);
  if (height < 0) height = -height;
  return RowStride(width, bits) == 0 && height > 100000;
}

}  // namespace bmpgen
