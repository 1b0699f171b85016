// The sound set of test bitmaps: every header layout at every bit depth in
// both row orders, the colour-count, resolution and bit-field forms, and
// every run-length stream, each a picture that a reader must load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/bitmap_builder.h"
#include "tests/common/rle_streams.h"

namespace bmpgen {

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

}  // namespace bmpgen
