// Bitmaps made field by field, for every test program of every module
// width: the unit tests, the wine tests, the threads tests, the fuzz targets
// with their seed corpora, and the pictures of the benchmarks. One builder
// takes any header size (the 12-byte OS/2 1.x core header, the Windows info
// header of 40 bytes, its longer versions and sizes that no reader knows),
// any value in any field, the colour table and the pixel data as given or
// generated, and bfOffBits, bfSize and the number of header bytes stored as
// given. Portable and header-only, free of Windows and of the module's own
// code, so that the native programs and the Windows ones, 32- and 64-bit,
// make the very same bytes. The streams and sets made with it stand beside
// it (rle_streams.h, sound_set.h, malformed_set.h, cut_set.h).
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

}  // namespace bmpgen
