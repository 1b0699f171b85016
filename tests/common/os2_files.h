// OS/2 bitmap arrays, icons and pointers made field by field, and the
// picture that each icon or pointer should give, pixel by pixel. Portable
// and header-only, like bitmap_builder.h, so that the unit tests, the wine
// tests and the fuzz corpus make the very same bytes.
//
// A file is a list of versions (one for a plain file, several behind "BA"
// array headers); a version is one bitmap file header with what it
// describes ("BM", "IC", "PT"), or two ("CI", "CP": the mask, then the
// colour bitmap). Every header comes first, in order, each version's
// straight after its array header; then, after `gap` zero bytes, the rows of
// every bitmap, each at the offset that its file header gives from the
// file's start.
//
//   array header: "BA", u32 cbSize 40, u32 offNext, u16 cx, u16 cy
//   file header:  type, u32 cbSize, i16 xHot, i16 yHot, u32 offBits
//   core header (12): u32 12, u16 width, u16 height, u16 planes, u16 bits
//   info header (16..64): u32 size, u32 width, u32 height, u16 planes,
//                         u16 bits, then zero fields up to its size
//   colour table: 3-byte entries after a core header, 4-byte ones else
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/bitmap_builder.h"

namespace bmpgen {

// One bitmap file header and what it describes, as stored.
struct Os2Part {
  std::string type = "BM";
  uint32_t headerSize = 12;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitCount = 8;
  std::vector<uint32_t> palette;  // 0xRRGGBB, as many entries as stored
  Bytes rows;                     // as stored, bottom-up
};
using Os2Version = std::vector<Os2Part>;

struct Os2File {
  Bytes bytes;
  std::vector<size_t> arrayHeaders;  // where each array header lies
};

inline void PutOs2Header(Bytes& b, const Os2Part& p) {
  Put32(b, p.headerSize);
  if (p.headerSize == 12) {
    Put16(b, p.width);
    Put16(b, p.height);
    Put16(b, 1);
    Put16(b, p.bitCount);
    return;
  }
  Put32(b, p.width);
  Put32(b, p.height);
  Put16(b, 1);
  Put16(b, p.bitCount);
  // compression 0, then sizes, resolutions, colour counts: zero
  b.resize(b.size() + (p.headerSize - 16), 0);
}

inline void PutOs2Palette(Bytes& b, const Os2Part& p) {
  for (const uint32_t c : p.palette) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (p.headerSize != 12) b.push_back(0);
  }
}

// The file of `versions`: behind a chain of array headers when `array`
// (each linking to the next, the last with 0), else the first version alone.
inline Os2File BuildOs2(const std::vector<Os2Version>& versions, bool array, size_t gap = 0) {
  Os2File f;
  std::vector<size_t> offBitsAt;
  std::vector<const Os2Part*> parts;
  for (size_t v = 0; v < versions.size(); ++v) {
    if (array) {
      f.arrayHeaders.push_back(f.bytes.size());
      f.bytes.push_back('B');
      f.bytes.push_back('A');
      Put32(f.bytes, 40);
      Put32(f.bytes, 0);  // offNext, patched below
      Put16(f.bytes, 1024);
      Put16(f.bytes, 768);
    }
    for (const Os2Part& p : versions[v]) {
      f.bytes.push_back(static_cast<uint8_t>(p.type[0]));
      f.bytes.push_back(static_cast<uint8_t>(p.type[1]));
      Put32(f.bytes, 14 + p.headerSize);
      Put16(f.bytes, 0);
      Put16(f.bytes, 0);
      offBitsAt.push_back(f.bytes.size());
      Put32(f.bytes, 0);  // offBits, patched below
      PutOs2Header(f.bytes, p);
      PutOs2Palette(f.bytes, p);
      parts.push_back(&p);
    }
    if (!array) break;
  }
  for (size_t i = 0; i + 1 < f.arrayHeaders.size(); ++i) {
    Poke32(f.bytes, f.arrayHeaders[i] + 6, static_cast<uint32_t>(f.arrayHeaders[i + 1]));
  }
  f.bytes.resize(f.bytes.size() + gap, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    Poke32(f.bytes, offBitsAt[i], static_cast<uint32_t>(f.bytes.size()));
    Append(f.bytes, parts[i]->rows);
  }
  return f;
}

// ---------------- Icons and pointers, and their pictures

// An icon or pointer as it should look, top row first: the AND and XOR
// bits of each pixel, and for "CI" and "CP" the colour bitmap's pixels
// (palette indices at up to 8 bits, 0xRRGGBB at 24 and 32).
struct IconModel {
  std::string type = "IC";
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t headerSize = 12;
  std::vector<uint8_t> andBits;  // width x height, 0 or 1
  std::vector<uint8_t> xorBits;
  std::vector<uint32_t> maskPalette{0x000000, 0xFFFFFF};
  uint16_t colourBits = 4;
  std::vector<uint32_t> colours;  // width x height
  std::vector<uint32_t> palette;  // of the colour bitmap
  bool HasColour() const { return type == "CI" || type == "CP"; }
};

// Packs pixels, top row first, into stored rows, bottom-up.
inline Bytes PackRows(uint32_t width, uint32_t height, uint16_t bits,
                      const std::vector<uint32_t>& pixels) {
  const uint64_t stride = RowStride(width, bits);
  Bytes b(stride * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = b.data() + stride * (height - 1 - y);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = pixels[y * width + x];
      if (bits >= 24) {
        const uint32_t n = bits / 8u;
        row[x * n] = static_cast<uint8_t>(v);
        row[x * n + 1] = static_cast<uint8_t>(v >> 8);
        row[x * n + 2] = static_cast<uint8_t>(v >> 16);
        if (n == 4) row[x * n + 3] = 0x99;  // unused: never shown
      } else {
        const uint32_t bit = x * bits;
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - bits - bit % 8));
      }
    }
  }
  return b;
}

// The icon's version: the mask (the XOR rows stored first, the AND rows
// above them), then for a colour icon its colour bitmap.
inline Os2Version IconVersion(const IconModel& m) {
  std::vector<uint32_t> xorPixels(m.xorBits.begin(), m.xorBits.end());
  std::vector<uint32_t> andPixels(m.andBits.begin(), m.andBits.end());
  Os2Part mask{m.type, m.headerSize, m.width, m.height * 2, 1, m.maskPalette, {}};
  mask.rows = PackRows(m.width, m.height, 1, xorPixels);
  Append(mask.rows, PackRows(m.width, m.height, 1, andPixels));
  Os2Version v{mask};
  if (m.HasColour()) {
    v.push_back(Os2Part{m.type, m.headerSize, m.width, m.height, m.colourBits, m.palette,
                        PackRows(m.width, m.height, m.colourBits, m.colours)});
  }
  return v;
}

inline Bytes BuildIcon(const IconModel& m, size_t gap = 0) {
  return BuildOs2({IconVersion(m)}, false, gap).bytes;
}

// The picture a viewer should get: bottom-up rows of 32-bit BGRA, or in
// the common form 24-bit BGR; each pixel from its AND and XOR bits alone:
//   AND 0: the colour (the XOR bit's mask colour for IC and PT), opaque;
//   AND 1, XOR 0: transparent black; AND 1, XOR 1: opaque black.
// Rows from the top down to `firstHeld` (those whose AND rows a cut file
// does not reach) are transparent black.
inline Bytes IconPicture(const IconModel& m, uint32_t outBits, uint32_t firstHeld = 0) {
  const uint64_t stride = RowStride(m.width, outBits);
  Bytes out(stride * m.height, 0);
  for (uint32_t y = firstHeld; y < m.height; ++y) {
    for (uint32_t x = 0; x < m.width; ++x) {
      const size_t i = y * m.width + x;
      uint32_t rgb = 0;
      uint32_t alpha = 255;
      if (m.andBits[i] == 0) {
        if (!m.HasColour()) {
          rgb = m.maskPalette[m.xorBits[i]];
        } else {
          rgb = m.colourBits >= 24 ? m.colours[i] : m.palette[m.colours[i]];
        }
      } else if (m.xorBits[i] == 0) {
        alpha = 0;
      }
      uint8_t* p = out.data() + stride * (m.height - 1 - y) + x * (outBits / 8);
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
      if (outBits == 32) p[3] = static_cast<uint8_t>(alpha);
    }
  }
  return out;
}

// An icon of every AND and XOR pair, in a pattern that no row repeats, with
// colours that differ from pixel to pixel.
inline IconModel PatternIcon(const std::string& type, uint32_t width, uint32_t height,
                             uint16_t colourBits, uint32_t headerSize = 12) {
  IconModel m;
  m.type = type;
  m.width = width;
  m.height = height;
  m.headerSize = headerSize;
  m.colourBits = colourBits;
  m.maskPalette = {0x102030, 0xF0E0D0};
  const uint32_t entries = colourBits <= 8 ? 1u << colourBits : 0;
  for (uint32_t i = 0; i < entries; ++i) {
    m.palette.push_back((i * 0x3B) << 16 | (255 - i) << 8 | (i ^ 0x5A));
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t k = (x + 3 * y + y / 2) % 4;
      m.andBits.push_back(static_cast<uint8_t>(k >> 1));
      m.xorBits.push_back(static_cast<uint8_t>(k & 1));
      const uint32_t v = x * 37 + y * 91 + 5;
      m.colours.push_back(colourBits >= 24 ? (v * 0x010305u) & 0xFFFFFF : v % entries);
    }
  }
  return m;
}

// ---------------- Arrays

// A plain OS/2 bitmap of a pattern at up to 8 bits or at 24.
inline Os2Part PatternBitmap(uint32_t width, uint32_t height, uint16_t bits,
                             uint32_t headerSize = 12) {
  Os2Part p{"BM", headerSize, width, height, bits, {}, {}};
  const uint32_t entries = bits <= 8 ? 1u << bits : 0;
  for (uint32_t i = 0; i < entries; ++i) p.palette.push_back(i << 16 | (i * 3) << 8 | 0x40);
  p.rows.resize(RowStride(width, bits) * height);
  for (size_t k = 0; k < p.rows.size(); ++k) {
    p.rows[k] = static_cast<uint8_t>(k * 7 + width);
  }
  return p;
}

// The OS/2 fixtures of the seed corpus and the wine tests: arrays, icons,
// pointers, and their faults.
inline std::vector<Sample> Os2Samples() {
  std::vector<Sample> out;
  const auto array3 =
      BuildOs2({{PatternBitmap(4, 4, 24)}, {PatternBitmap(5, 6, 4)}, {PatternBitmap(6, 5, 8)}},
               true);
  out.push_back({"os2_array_three_versions", array3.bytes});
  Os2File loop = BuildOs2({{PatternBitmap(2, 2, 8)}, {PatternBitmap(7, 3, 8)}}, true);
  Poke32(loop.bytes, loop.arrayHeaders[1] + 6, static_cast<uint32_t>(loop.arrayHeaders[0]));
  out.push_back({"os2_array_chain_loops", loop.bytes});
  Os2File outside = BuildOs2({{PatternBitmap(2, 2, 8)}, {PatternBitmap(7, 3, 8)}}, true);
  Poke32(outside.bytes, outside.arrayHeaders[0] + 6, 0x7FFFFF00u);
  out.push_back({"os2_array_link_outside_file", outside.bytes});
  std::vector<Os2Version> many;
  for (uint32_t i = 0; i < 65; ++i) many.push_back({PatternBitmap(i + 1, 1, 8)});
  out.push_back({"os2_array_65_versions", BuildOs2(many, true).bytes});
  for (const char* type : {"IC", "PT"}) {
    out.push_back({std::string("os2_icon_") + type, BuildIcon(PatternIcon(type, 9, 6, 1))});
  }
  for (const char* type : {"CI", "CP"}) {
    out.push_back({std::string("os2_icon_") + type + "_4bit", BuildIcon(PatternIcon(type, 9, 6, 4))});
    out.push_back({std::string("os2_icon_") + type + "_24bit_info_header",
                   BuildIcon(PatternIcon(type, 7, 5, 24, 64))});
  }
  Os2Version noColour = IconVersion(PatternIcon("CI", 9, 6, 4));
  noColour.pop_back();
  out.push_back({"os2_icon_CI_colour_missing", BuildOs2({noColour}, false).bytes});
  out.push_back({"os2_array_of_icons",
                 BuildOs2({IconVersion(PatternIcon("CI", 8, 8, 4)),
                           IconVersion(PatternIcon("CI", 16, 16, 8, 40)),
                           IconVersion(PatternIcon("IC", 16, 16, 1))},
                          true)
                     .bytes});
  return out;
}

}  // namespace bmpgen
