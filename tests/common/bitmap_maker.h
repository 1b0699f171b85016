// Bitmaps made field by field, for every test program of both module widths:
// the unit tests, the wine tests and the hostile set of the real DLL, the
// threads tests, the fuzz targets with their seed corpora, and the pictures
// of the benchmarks. One builder takes any header size (the 12-byte OS/2 1.x
// core header, the Windows info header of 40 bytes, its longer versions and
// sizes that no reader knows), any value in any field, the colour table and
// the pixel data as given or generated, and bfOffBits, bfSize and the number
// of header bytes stored as given; the sound and malformed sets below are
// made with it. Portable and header-only, free of Windows and of the
// module's own code, so that the native programs and the Windows ones, 32-
// and 64-bit, make the very same bytes.
//
//   +0  "BM"  +2 bfSize  +6/+8 reserved  +10 bfOffBits
//   +14 header: 12 (OS/2 1.x core), 40, 52, 56, 64, 108 or 124 bytes
//   then the colour table: 3-byte entries after a core header, 4-byte ones
//   after an info header; then the pixel data at bfOffBits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bmpgen {

using Bytes = std::vector<uint8_t>;

struct Sample {
  std::string name;
  Bytes bytes;
};

// ---------------- Bytes

// Little-endian numbers: Put appends one, Poke writes one over bytes that
// are there (what lies beyond the end is left out), Get reads one (bytes
// beyond the end count as zero).
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Poke16(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 2 && at + i < b.size(); ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline void Poke32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4 && at + i < b.size(); ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline uint32_t Get16(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 2 && at + i < b.size(); ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && at + i < b.size(); ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}
inline void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// "01 02 ff" or "0102ff" to bytes, as the streams, fixtures and expected
// blocks of the tests are written: pairs of hex digits, anything else
// (spaces, slashes between rows) ignored.
inline Bytes Hex(std::string_view s) {
  Bytes out;
  int hi = -1;
  for (const char c : s) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// The other way: "01 02 FF".
inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// n bytes counting up from `start`, so that every byte tells where it came
// from.
inline Bytes Ramp(size_t n, uint8_t start = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// The bytes of one stored row: width x bits rounded up to whole 32-bit
// words; 0 for a row of no bits or a negative width.
inline uint64_t RowStride(int64_t width, uint32_t bitCount) {
  const int64_t bits = width * bitCount;
  return bits <= 0 ? 0 : static_cast<uint64_t>((bits + 31) / 32 * 4);
}

// ---------------- Bitmaps

// What a bitmap declares and holds. The defaults give a sound bottom-up
// picture of 5 x 3 at 8 bits behind a 40-byte info header, with the full
// colour table and rows of a pattern, both generated.
//
// `palette` and `pixels` unset mean "generated"; an empty set means "none".
// (So write `l.pixels = Bytes{}`: `= {}` would unset them.)
struct Layout {
  uint32_t headerSize = 40;  // 12 is the core header, any other an info header
  int32_t width = 5;         // a core header stores the low 16 bits of
  int32_t height = 3;        // these two; a negative height is top-down
  uint16_t planes = 1;
  uint16_t bitCount = 8;
  uint32_t compression = 0;  // of an info header, like the fields below
  uint32_t sizeImage = 0;
  int32_t xPels = 0;
  int32_t yPels = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
  // What follows the header, as stored: colour entries of any size, masks,
  // anything. Unset: `paletteEntries` generated entries of the header's kind
  // (-1: as many as the header implies), then, after a 40-byte BI_BITFIELDS
  // header, its three masks unless `masks` is false.
  std::optional<Bytes> palette;
  int64_t paletteEntries = -1;
  // The pixel data, as stored. Unset: rows of a pattern, as many as the
  // header needs (none for BI_RLE8 and BI_RLE4).
  std::optional<Bytes> pixels;
  int64_t offBits = -1;      // bfOffBits; -1: just past the colour table
  int64_t fileSize = -1;     // bfSize; -1: the file's length
  // The header bytes stored, which may be fewer than it declares; -1: 12 of
  // a core header, and of an info header its 40 bytes of fields or the
  // declared size if larger (at most 4096 bytes).
  int64_t headerBytes = -1;
  // The colour masks of the longer info headers (R, G, B, A, then the
  // colour space 'sRGB'), which nothing here reads; false: zeros there.
  bool masks = true;
};

inline uint32_t ImpliedColours(const Layout& l) {
  if (l.bitCount > 8) return l.clrUsed;
  if (l.headerSize != 12 && l.clrUsed != 0) return l.clrUsed;
  return 1u << l.bitCount;
}

// Rows of a recognisable pattern: byte k of the data is k * 7 + 1.
inline Bytes PatternRows(const Layout& l) {
  const int64_t h = l.height < 0 ? -int64_t{l.height} : l.height;
  const uint64_t n = RowStride(l.width, l.bitCount) * static_cast<uint64_t>(h);
  Bytes b;
  for (uint64_t k = 0; k < n && k < (1u << 20); ++k) {
    b.push_back(static_cast<uint8_t>(k * 7 + 1));
  }
  return b;
}

// The header as stored: its fields, the later versions' masks, zeros up to
// the declared size; cut to `headerBytes`.
inline Bytes HeaderBytes(const Layout& l) {
  const bool core = l.headerSize == 12;
  uint64_t stored = core ? 12 : l.headerSize < 40 ? 40 : l.headerSize;
  if (stored > 4096) stored = 4096;
  if (l.headerBytes >= 0) stored = static_cast<uint64_t>(l.headerBytes);
  Bytes h;
  Put32(h, l.headerSize);
  if (core) {
    Put16(h, static_cast<uint32_t>(l.width));
    Put16(h, static_cast<uint32_t>(l.height));
    Put16(h, l.planes);
    Put16(h, l.bitCount);
  } else {
    Put32(h, static_cast<uint32_t>(l.width));
    Put32(h, static_cast<uint32_t>(l.height));
    Put16(h, l.planes);
    Put16(h, l.bitCount);
    Put32(h, l.compression);
    Put32(h, l.sizeImage);
    Put32(h, static_cast<uint32_t>(l.xPels));
    Put32(h, static_cast<uint32_t>(l.yPels));
    Put32(h, l.clrUsed);
    Put32(h, l.clrImportant);
    static const uint32_t kMasks[] = {0x00FF0000, 0x0000FF00, 0x000000FF,
                                      0xFF000000};
    for (uint32_t at = 40, m = 0; l.masks && at + 4 <= l.headerSize && at + 4 <= stored;
         at += 4, ++m) {
      Put32(h, m < 4 ? kMasks[m] : (m == 4 ? 0x73524742u : 0));  // 'sRGB'
    }
  }
  h.resize(static_cast<size_t>(stored), 0);
  return h;
}

// The colour table of `paletteEntries` entries, each telling its index: blue
// i, green 255 - i, red i ^ 0x5A; and BI_BITFIELDS' three masks after a
// 40-byte header.
inline Bytes GeneratedTable(const Layout& l) {
  const bool core = l.headerSize == 12;
  const int64_t entries =
      l.paletteEntries >= 0 ? l.paletteEntries
                            : (l.bitCount <= 8 ? ImpliedColours(l) : 0);
  Bytes b;
  for (int64_t i = 0; i < entries && i < 4096; ++i) {
    const auto v = static_cast<uint8_t>(i);
    b.push_back(v);
    b.push_back(static_cast<uint8_t>(255 - v));
    b.push_back(static_cast<uint8_t>(v ^ 0x5A));
    if (!core) b.push_back(0);
  }
  if (!core && l.masks && l.headerSize == 40 && l.compression == 3) {
    Put32(b, l.bitCount == 16 ? 0xF800 : 0x00FF0000);
    Put32(b, l.bitCount == 16 ? 0x07E0 : 0x0000FF00);
    Put32(b, l.bitCount == 16 ? 0x001F : 0x000000FF);
  }
  return b;
}

inline Bytes Build(const Layout& l) {
  Bytes b{'B', 'M'};
  Put32(b, 0);  // bfSize, patched below
  Put32(b, 0);  // bfReserved1, bfReserved2
  Put32(b, 0);  // bfOffBits, patched below
  Append(b, HeaderBytes(l));
  Append(b, l.palette ? *l.palette : GeneratedTable(l));
  Poke32(b, 10, l.offBits >= 0 ? static_cast<uint32_t>(l.offBits)
                               : static_cast<uint32_t>(b.size()));
  if (l.pixels) {
    Append(b, *l.pixels);
  } else if (l.compression != 1 && l.compression != 2) {
    Append(b, PatternRows(l));
  }
  Poke32(b, 2, l.fileSize >= 0 ? static_cast<uint32_t>(l.fileSize)
                               : static_cast<uint32_t>(b.size()));
  return b;
}

// ---------------- Run-length streams

struct Stream {
  const char* name;
  int32_t width;
  int32_t height;  // negative: top-down
  const char* hex;
};

// RLE8 streams: encoded runs, absolute runs of odd length (with their pad
// byte) and even length, deltas, ends of line, runs past the row, streams
// that end early or never end, deltas that leave the picture.
inline const std::vector<Stream>& Rle8Streams() {
  static const std::vector<Stream> kStreams = {
      {"rle8_runs_abs_delta", 5, 3,
       "03 11 00 03 0A 0B 0C 00 00 00 00 02 01 00 02 22 00 00 "
       "00 04 01 02 03 04 00 01"},
      {"rle8_topdown", 4, -2, "02 0A 00 00 04 0B 00 01"},
      {"rle8_delta_rows", 4, 3, "01 03 00 02 02 01 01 04 00 00 01 05 00 01"},
      {"rle8_run_past_row", 3, 2, "06 0A 00 01"},
      {"rle8_no_eob", 4, 2, "02 01 00 00 02 02"},
      {"rle8_cut_unit", 4, 2, "02 01 00 03 0A"},
      {"rle8_eol_after_last", 2, 1, "02 07 00 00 00 00 01 08 00 01"},
      {"rle8_delta_out_topdown", 4, -2, "01 01 00 02 00 05 01 02 00 01"},
      {"rle8_abs_255", 4, 4,
       "00 FF 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "
       "11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 00 01"},
      {"rle8_big_delta", 8, 8, "00 02 FF FF 01 09 00 01"},
  };
  return kStreams;
}

inline const std::vector<Stream>& Rle4Streams() {
  static const std::vector<Stream> kStreams = {
      {"rle4_runs_abs_delta", 8, 3,
       "05 12 00 00 00 03 12 3F 01 90 00 00 00 02 01 00 "
       "00 05 12 34 5F 00 00 01"},
      {"rle4_odd_column", 4, 1, "01 F0 00 03 12 30 00 01"},
      {"rle4_topdown", 8, -3, "01 50 00 02 02 01 01 60 00 00 01 70 00 01"},
      {"rle4_run_past_row", 1, 2, "0A 12 00 00 01 30 00 01"},
      {"rle4_abs_even", 8, 1, "00 04 12 34 00 06 12 34 56 00 00 01"},
      {"rle4_no_eob", 8, 2, "04 12 00 00 04 34"},
      {"rle4_cut_unit", 8, 2, "04 12 00 05 12"},
      {"rle4_delta_out_topdown", 8, -2, "01 10 00 02 00 05 01 20 00 01"},
  };
  return kStreams;
}

// A long stream of every kind of unit, row after row, such as an encoder
// makes for a real picture: runs of two (one output byte of RLE4), short and
// long runs, absolute runs of every length mod 4, now and then a delta;
// every row ends with an end of line, the stream with an end of bitmap. Each
// seed gives streams of its own.
inline Bytes MixedStream(int32_t width, int32_t height, bool rle4,
                         uint32_t seed = 1) {
  Bytes b;
  uint32_t state = seed;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int32_t row = 0; row < height; ++row) {
    int32_t x = 0;
    while (x < width) {
      const uint32_t kind = next(8);
      const auto left = static_cast<uint32_t>(width - x);
      if (kind < 3) {  // runs of two, many in a row
        b.push_back(2);
        b.push_back(static_cast<uint8_t>(next(256)));
        x += 2;
      } else if (kind < 5) {  // an encoded run
        const uint32_t n = 1 + next(left < 40 ? left : 40);
        b.push_back(static_cast<uint8_t>(n));
        b.push_back(static_cast<uint8_t>(next(256)));
        x += static_cast<int32_t>(n);
      } else if (kind < 7 && left >= 3) {  // an absolute run
        const uint32_t n = 3 + next(left - 2 < 30 ? left - 2 : 30);
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(n));
        const uint32_t bytes = rle4 ? (n + 1) / 2 : n;
        for (uint32_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(next(256)));
        if (bytes & 1) b.push_back(0);
        x += static_cast<int32_t>(n);
      } else if (left > 4) {  // a short delta along the row
        b.push_back(0);
        b.push_back(2);
        b.push_back(static_cast<uint8_t>(1 + next(3)));
        b.push_back(0);
        x += 4;
      } else {
        break;
      }
    }
    b.push_back(0);
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(1);
  return b;
}

inline Bytes RleBitmap(const Stream& s, uint32_t compression,
                       uint32_t headerSize = 40, uint16_t bitCount = 0) {
  Layout l;
  l.headerSize = headerSize;
  l.width = s.width;
  l.height = s.height;
  l.bitCount = bitCount != 0 ? bitCount : (compression == 1 ? 8 : 4);
  l.compression = compression;
  l.pixels = Hex(s.hex);
  l.sizeImage = static_cast<uint32_t>(l.pixels->size());
  l.clrUsed = compression == 1 ? 16 : 0;
  return Build(l);
}

// ---------------- The sound set

inline const std::vector<uint32_t>& HeaderSizes() {
  static const std::vector<uint32_t> kSizes = {12, 40, 52, 56, 64, 108, 124};
  return kSizes;
}
inline const std::vector<uint16_t>& BitCounts() {
  static const std::vector<uint16_t> kCounts = {0, 1, 2, 4, 8, 16, 24, 32};
  return kCounts;
}

// Every header layout at every bit depth, bottom-up and top-down; the
// colour-count, resolution and bit-field forms; every run-length stream.
inline std::vector<Sample> SoundSet() {
  std::vector<Sample> out;
  for (uint32_t hs : HeaderSizes()) {
    for (uint16_t bc : BitCounts()) {
      for (int topDown = 0; topDown < 2; ++topDown) {
        Layout l;
        l.headerSize = hs;
        l.bitCount = bc;
        l.width = 5;
        l.height = topDown ? -3 : 3;
        out.push_back({"h" + std::to_string(hs) + "_bpp" + std::to_string(bc) +
                           (topDown ? "_topdown" : ""),
                       Build(l)});
      }
    }
  }
  auto add = [&out](const char* name, const Layout& l) {
    out.push_back({name, Build(l)});
  };
  {
    Layout l;
    l.clrUsed = 16;
    l.xPels = 2835;
    l.yPels = 2835;
    add("bpp8_16colours_72dpi", l);
    l.clrUsed = 300;  // more than the 256 entries a palette can have
    l.xPels = 2835;
    l.yPels = 3780;
    add("bpp8_300colours", l);
  }
  {
    Layout l;
    l.bitCount = 24;
    l.clrUsed = 7;  // a count that a deep picture need not have
    l.xPels = -100;
    l.yPels = -100;
    add("bpp24_7colours", l);
  }
  for (uint16_t bc : {uint16_t{16}, uint16_t{32}}) {
    Layout l;
    l.bitCount = bc;
    l.compression = 3;
    add(bc == 16 ? "bitfields16" : "bitfields32", l);
    l.headerSize = 56;
    add(bc == 16 ? "bitfields16_h56" : "bitfields32_h56", l);
  }
  {
    Layout l;
    l.width = 33;
    l.height = 2;
    l.bitCount = 1;
    l.headerSize = 12;
    add("core_bpp1_33x2", l);
    l.headerSize = 40;
    l.sizeImage = 500;
    add("bpp1_33x2_sizeimage500", l);
  }
  for (const Stream& s : Rle8Streams()) {
    out.push_back({s.name, RleBitmap(s, 1)});
  }
  for (const Stream& s : Rle4Streams()) {
    out.push_back({s.name, RleBitmap(s, 2)});
  }
  for (int topDown = 0; topDown < 2; ++topDown) {
    for (uint32_t compression : {1u, 2u}) {
      Layout l;
      l.width = 61;
      l.height = topDown ? -40 : 40;
      l.bitCount = compression == 1 ? 8 : 4;
      l.compression = compression;
      l.clrUsed = 16;
      l.pixels = MixedStream(61, 40, compression == 2);
      l.sizeImage = static_cast<uint32_t>(l.pixels->size());
      out.push_back({std::string(compression == 1 ? "rle8" : "rle4") + "_mixed" +
                         (topDown ? "_topdown" : ""),
                     Build(l)});
    }
  }
  out.push_back({"rle8_h124", RleBitmap(Rle8Streams()[0], 1, 124)});
  out.push_back({"rle4_h108", RleBitmap(Rle4Streams()[0], 2, 108)});
  out.push_back({"rle8_at_bpp4", RleBitmap(Rle8Streams()[0], 1, 40, 4)});
  out.push_back({"rle4_at_bpp8", RleBitmap(Rle4Streams()[0], 2, 40, 8)});
  return out;
}

// ---------------- The malformed set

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

// ---------------- The cut set

// Small bitmaps of every layout, which the tests of a memory image's end
// cut at every length: each cut then falls on every boundary of every
// structure (each field of the file header and of the info or core header,
// each colour-table entry, each row, each run-length unit) and on every
// byte inside them. They hold no byte 0x7F or 0xFF but the sign bytes of
// their negative heights, so that such a marker read past the cut shows in
// what the module hands over; and they declare no stored size, so that by
// name every byte up to the cut counts as it does in memory.
inline std::vector<Sample> CutSet() {
  std::vector<Sample> out;
  // 3 x 3 at 8 bits, 4 colours, 72 dpi.
  out.push_back({"raw 8-bit", Build({.width = 3, .height = 3, .bitCount = 8, .xPels = 2835,
                                     .yPels = 2835, .clrUsed = 4,
                                     .palette = Ramp(16, 0x10), .pixels = Ramp(12, 0x40)})});
  // 3 x 2 at 24 bits, top-down, behind a 108-byte header (no masks: 0xFF).
  out.push_back({"raw 24-bit top-down",
                 Build({.headerSize = 108, .width = 3, .height = -2, .bitCount = 24,
                        .xPels = 3780, .yPels = 2835, .palette = Bytes{},
                        .pixels = Ramp(24, 0x20), .masks = false})});
  // 8 x 4, 28 bytes of stream for a 32-byte picture; the units one by one.
  out.push_back({"RLE8", Build({.width = 8, .height = 4, .bitCount = 8, .compression = 1,
                                .clrUsed = 16, .palette = Ramp(64, 0x01),
                                .pixels = Hex("03 11 / 00 03 0A 0B 0C 00 / 00 00 / 00 02 01 01 / "
                                              "02 22 / 00 00 / 00 04 01 02 03 04 / 04 05 / "
                                              "00 01")})});
  // 16 x 3 top-down, 24 bytes of stream for a 24-byte picture.
  out.push_back({"RLE4 top-down",
                 Build({.width = 16, .height = -3, .bitCount = 4, .compression = 2,
                        .palette = Ramp(64, 0x01),
                        .pixels = Hex("05 12 / 00 05 12 34 50 00 / 00 00 / 00 02 02 00 / "
                                      "04 56 / 00 00 / 00 04 12 34 / 00 01")})});
  // OS/2: 5 x 2 at 4 bits, top-down (bcHeight -2), 16 three-byte entries.
  out.push_back({"OS/2 4-bit top-down",
                 Build({.headerSize = 12, .width = 5, .height = -2, .bitCount = 4,
                        .palette = Ramp(48, 0x10), .pixels = Ramp(8, 0x60)})});
  // 3 x 2 at 16 bits, 5-6-5: masks inside a 56-byte header.
  Bytes rgb565 = Build({.headerSize = 56, .width = 3, .height = 2, .bitCount = 16,
                        .compression = 3, .palette = Bytes{}, .pixels = Ramp(16, 0x40),
                        .masks = false});
  Poke32(rgb565, 54, 0xF800);
  Poke32(rgb565, 58, 0x07E0);
  Poke32(rgb565, 62, 0x001F);
  out.push_back({"16-bit 5-6-5", rgb565});
  // 3 x 2 at 32 bits, top-down, four masks after a 40-byte header.
  out.push_back({"32-bit four masks top-down",
                 Build({.width = 3, .height = -2, .bitCount = 32, .compression = 6,
                        .palette = Hex("00 00 00 3F  00 00 FC 00  00 F0 03 00  C0 0F 00 00"),
                        .pixels = Ramp(24, 0x20)})});
  // A file header and nothing else.
  out.push_back({"file header alone", Hex("42 4D be 25 00 00 00 00 00 00 3e 00 00 00")});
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
