// Pictures of 16 and 32 bits with colour masks, and what a viewer must be
// handed for each: the stored pixels as they are when the masks are the
// BI_RGB layout of the depth, else every pixel repacked into that layout by
// a plain pixel-by-pixel model of the rule. Shared by the unit tests and the
// tests of the real modules, so that both check the same cases.
//
// The rule, per channel with mask m: s is the index of m's lowest set bit,
// M = m >> s, v = (pixel & m) >> s, and the value at o output bits is
// floor((2 v (2^o - 1) + M) / (2 M)). 16-bit output: r << 10 | g << 5 | b at
// o = 5; 32-bit output: bytes blue, green, red, alpha at o = 8, alpha 255
// when the file has no alpha mask. The bytes that pad a row are zero.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/common/bitmap_builder.h"

namespace masked {

using bmpgen::Bytes;

struct Masks {
  uint32_t red, green, blue, alpha;
};

struct Case {
  const char* name;
  uint16_t bitCount;      // 16 or 32
  uint32_t headerSize;    // 40 (masks after it), 52, 56, 108, 124, or one with none
  uint32_t compression;   // 3 BI_BITFIELDS, 6 BI_ALPHABITFIELDS
  Masks stored;           // as the file holds them
  int maskWords;          // after a 40-byte header: how many are stored
  Masks read;             // what the module must take them for
  bool asStored;          // the BI_RGB layout: pixels handed over as stored
  int64_t fileBytes = -1; // cut the file to this length; -1: whole
};

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      {"5-6-5, 40-byte header", 16, 40, 3, {0xF800, 0x07E0, 0x001F, 0}, 3,
       {0xF800, 0x07E0, 0x001F, 0}, false},
      {"4-4-4-4, 56-byte header", 16, 56, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0,
       {0x0F00, 0x00F0, 0x000F, 0xF000}, false},
      {"X-4-4-4, 40-byte header", 16, 40, 3, {0x0F00, 0x00F0, 0x000F, 0}, 3,
       {0x0F00, 0x00F0, 0x000F, 0}, false},
      {"1-5-5-5, 124-byte header", 16, 124, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0,
       {0x7C00, 0x03E0, 0x001F, 0x8000}, true},
      {"5-5-5 under BI_BITFIELDS", 16, 40, 3, {0x7C00, 0x03E0, 0x001F, 0}, 3,
       {0x7C00, 0x03E0, 0x001F, 0}, true},
      {"5-5-5 under BI_ALPHABITFIELDS, four masks", 16, 40, 6,
       {0x7C00, 0x03E0, 0x001F, 0x8000}, 4, {0x7C00, 0x03E0, 0x001F, 0x8000}, true},
      {"5-6-5, 52-byte header", 16, 52, 3, {0xF800, 0x07E0, 0x001F, 0xFFFF}, 0,
       {0xF800, 0x07E0, 0x001F, 0}, false},
      {"5-5-5 with alpha 0001: not the layout", 16, 56, 6,
       {0x7C00, 0x03E0, 0x001F, 0x0001}, 0, {0x7C00, 0x03E0, 0x001F, 0x0001}, false},
      {"bits that no 16-bit pixel has", 16, 40, 3, {0x0003F800, 0x07E0, 0xFFFF001F, 0}, 3,
       {0x0003F800, 0x07E0, 0xFFFF001F, 0}, false},
      {"non-adjacent bits", 16, 108, 3, {0x8421, 0x4210, 0x2108, 0}, 0,
       {0x8421, 0x4210, 0x2108, 0}, false},
      {"8-8-8 under BI_BITFIELDS", 32, 40, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, 3,
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, true},
      {"8-8-8-8 under BI_ALPHABITFIELDS", 32, 40, 6,
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 4,
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, true},
      {"8-8-8-8, 108-byte header", 32, 108, 3,
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 0,
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, true},
      {"R-G-B-A bytes, 124-byte header", 32, 124, 3,
       {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, 0,
       {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, false},
      {"reordered and shifted, 56-byte header", 32, 56, 3,
       {0xFF000000, 0x00000FF0, 0x00FF0000, 0}, 0, {0xFF000000, 0x00000FF0, 0x00FF0000, 0},
       false},
      {"A-B-G-R, 40-byte header, four masks", 32, 40, 6,
       {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, 4,
       {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, false},
      {"10-10-10-2, 56-byte header", 32, 56, 6,
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 0,
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, false},
      {"three masks of a 40-byte header, alpha not read", 32, 40, 3,
       {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, 4,
       {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, false},
      {"no green", 32, 40, 3, {0x00FF0000, 0, 0x000000FF, 0}, 3,
       {0x00FF0000, 0, 0x000000FF, 0}, false},
      {"a channel of 24 bits", 32, 108, 3, {0xFFFFFF00, 0x000000F0, 0x0000000F, 0}, 0,
       {0xFFFFFF00, 0x000000F0, 0x0000000F, 0}, false},
      // Bytes that the file does not have count as zero: green loses its
      // high bytes, blue is gone, and no pixel is left (opaque black).
      {"masks cut by the end of the file", 32, 40, 3,
       {0x000000FF, 0xFFFF00F0, 0x0000FF00, 0}, 3, {0x000000FF, 0x000000F0, 0, 0}, false,
       54 + 4 + 2},
      // No masks: the pixels are read as they are stored.
      {"all three masks zero", 32, 40, 3, {0, 0, 0, 0xFF}, 3, {0, 0, 0, 0}, true},
      {"64-byte OS/2 header has none", 16, 64, 3, {0xF800, 0x07E0, 0x001F, 0}, 0,
       {0, 0, 0, 0}, true},
      {"48-byte header has none", 16, 48, 3, {0xF800, 0x07E0, 0x001F, 0}, 0,
       {0, 0, 0, 0}, true},
  };
  return kCases;
}

// The ways a case is stored: bottom-up, top-down, and cut inside a pixel of
// the second row, so that a row is partly there and one not at all.
enum class Variant { kBottomUp, kTopDown, kCutShort };
inline constexpr Variant kVariants[] = {Variant::kBottomUp, Variant::kTopDown,
                                        Variant::kCutShort};
inline const char* VariantName(Variant v) {
  return v == Variant::kBottomUp ? "bottom-up" : v == Variant::kTopDown ? "top-down" : "cut short";
}

// 16-bit rows of 26 bytes and 2 padding, 32-bit ones of 52: a 16-byte
// vector and more, a word and more.
inline constexpr int32_t kWidth = 13;
inline constexpr int32_t kHeight = 3;

// Stored rows of varied pixels, their padding bytes not zero.
inline Bytes PixelRows(uint16_t bitCount) {
  const uint64_t n = bmpgen::RowStride(kWidth, bitCount) * kHeight;
  Bytes b(n);
  uint32_t x = 0x9E3779B9u;
  for (auto& byte : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

inline Bytes File(const Case& c, Variant v) {
  bmpgen::Layout l;
  l.headerSize = c.headerSize;
  l.width = kWidth;
  l.height = v == Variant::kTopDown ? -kHeight : kHeight;
  l.bitCount = c.bitCount;
  l.compression = c.compression;
  l.masks = false;
  Bytes after;
  const uint32_t words[] = {c.stored.red, c.stored.green, c.stored.blue, c.stored.alpha};
  if (c.headerSize == 40) {
    for (int i = 0; i < c.maskWords; ++i) bmpgen::Put32(after, words[i]);
  }
  l.palette = after;
  l.pixels = PixelRows(c.bitCount);
  Bytes file = bmpgen::Build(l);
  if (c.headerSize != 40) {
    for (uint32_t i = 0; i < 4; ++i) {
      if (40 + 4 * i + 4 <= c.headerSize) bmpgen::Poke32(file, 14 + 40 + 4 * i, words[i]);
    }
  }
  if (c.fileBytes >= 0) {
    file.resize(static_cast<size_t>(c.fileBytes));
  } else if (v == Variant::kCutShort) {
    const uint32_t offBits = bmpgen::Get32(file, 10);
    const uint64_t stride = bmpgen::RowStride(kWidth, c.bitCount);
    file.resize(offBits + stride + c.bitCount / 8 + 1);
  }
  return file;
}

inline uint32_t Channel(uint32_t pixel, uint32_t mask, int outBits) {
  if (mask == 0) return 0;
  int s = 0;
  while (((mask >> s) & 1) == 0) ++s;
  const uint64_t max = mask >> s;
  const uint64_t v = (pixel & mask) >> s;
  const uint64_t top = (uint64_t{1} << outBits) - 1;
  return static_cast<uint32_t>((2 * v * top + max) / (2 * max));
}

inline uint32_t Repacked(uint32_t pixel, const Masks& m, uint16_t bitCount) {
  if (bitCount == 16) {
    return Channel(pixel, m.red, 5) << 10 | Channel(pixel, m.green, 5) << 5 |
           Channel(pixel, m.blue, 5);
  }
  const uint32_t alpha = m.alpha != 0 ? Channel(pixel, m.alpha, 8) : 255;
  return Channel(pixel, m.blue, 8) | Channel(pixel, m.green, 8) << 8 |
         Channel(pixel, m.red, 8) << 16 | alpha << 24;
}

// The pixel block a viewer must receive for `file`, stored row 0 first.
inline Bytes Expected(const Case& c, const Bytes& file, Variant v) {
  const uint64_t stride = bmpgen::RowStride(kWidth, c.bitCount);
  const uint32_t offBits = bmpgen::Get32(file, 10);
  const uint32_t bytes = c.bitCount / 8u;
  Bytes out(stride * kHeight, 0);
  for (int32_t t = 0; t < kHeight; ++t) {
    const int32_t r = v == Variant::kTopDown ? kHeight - 1 - t : t;
    const uint64_t from = offBits + t * stride;
    uint8_t* row = out.data() + r * stride;
    if (c.asStored) {
      for (uint64_t i = 0; i < stride; ++i) row[i] = from + i < file.size() ? file[from + i] : 0;
      continue;
    }
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t pixel = bytes == 2 ? bmpgen::Get16(file, from + 2 * x)
                                        : bmpgen::Get32(file, from + 4 * x);
      const uint32_t value = Repacked(pixel, c.read, c.bitCount);
      for (uint32_t i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  return out;
}

}  // namespace masked
