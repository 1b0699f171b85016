// The cut set of test bitmaps: small pictures of every layout that the
// tests of a memory image's end cut at every length.
#pragma once

#include <vector>

#include "tests/common/bitmap_builder.h"

namespace bmpgen {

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

}  // namespace bmpgen
