// ---------------- Pixels with colour masks, repacked into BI_RGB layouts
#include <gtest/gtest.h>

#include "bmp/colour_masks.h"
#include "tests/common/masked_pictures.h"
#include "test_support.h"

using namespace test;

namespace {

class ColourMasksTest : public PlatformTest {};

// Every layout of the common sample sets, stored bottom-up, top-down and cut
// inside a row, against the pixel-by-pixel model; the header stays a 40-byte
// BI_RGB one at the file's depth with no colour table.
TEST_F(ColourMasksTest, PixelsAreWhatTheModelGives) {
  for (const masked::Case& c : masked::Cases()) {
    for (const masked::Variant v : masked::kVariants) {
      SCOPED_TRACE(std::string(c.name) + ", " + masked::VariantName(v));
      const Bytes file = masked::File(c, v);
      const Picture p = LoadBoth(file);
      ASSERT_EQ(p.result, kSpiSuccess);
      ASSERT_EQ(p.info.size(), 44u);
      EXPECT_EQ(ReadU16(p.info.data() + 14), c.bitCount);
      EXPECT_EQ(ReadU32(p.info.data() + 16), kBiRgb);
      EXPECT_EQ(ReadU32(p.info.data() + 32), 0u);
      EXPECT_EQ(ToHex(p.pixels), ToHex(masked::Expected(c, file, v)));
    }
  }
}

// A few values worked out by hand, so that the model itself is checked:
// 5-6-5 green 2 of 63 is 1 of 31 (2 x 2 x 31 + 63 = 187, / 126), 1 of 63
// is 0; masks FF000000/00000FF0/00FF0000 take 0x12345678 to red 12,
// green 67, blue 34.
TEST_F(ColourMasksTest, ValuesWorkedOutByHand) {
  const Bytes rgb565 = Build({.width = 4, .height = 1, .bitCount = 16, .compression = kBiBitfields,
                              .pixels = Hex("FF FF 40 00 20 00 00 F8")});
  EXPECT_EQ(ToHex(LoadBoth(rgb565).pixels), "FF 7F 20 00 00 00 00 7C");
  const Bytes shifted = Build({.width = 1, .height = 1, .bitCount = 32, .compression = kBiBitfields,
                               .palette = Hex("00 00 00 FF F0 0F 00 00 00 00 FF 00"),
                               .pixels = Hex("78 56 34 12")});
  EXPECT_EQ(ToHex(LoadBoth(shifted).pixels), "34 67 12 FF");
  // 10-bit channels: 1023 is 255, 512 rounds up to 128 (2 x 512 x 255 +
  // 1023 = 262143, / 2046 = 128.1), 2 rounds down to 0 (1 of 4.01).
  const Bytes deep = Build({.width = 1, .height = 1, .bitCount = 32, .compression = kBiBitfields,
                            .palette = Hex("00 00 F0 3F 00 FC 0F 00 FF 03 00 00"),
                            .pixels = Hex("02 00 F8 3F")});  // red 1023, green 512, blue 2
  EXPECT_EQ(ToHex(LoadBoth(deep).pixels), "00 80 FF FF");
}

// The rule's corners, table or not: 0 is 0, the mask's full value is the
// output's, and the half-way point rounds up.
TEST_F(ColourMasksTest, ScaleChannelCorners) {
  struct Case { uint32_t v, max, outMax, want; };
  const Case cases[] = {
      {0, 63, 31, 0},       {63, 63, 31, 31},           {1, 2, 31, 16},  // 15.5 up
      {1, 1, 255, 255},     {0xFFFFFFFF, 0xFFFFFFFF, 255, 255},
      {0x7FFFFFFF, 0xFFFFFFFF, 255, 127}, {0x80000000, 0xFFFFFFFF, 255, 128},
      {5, 0, 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleChannel(c.v, c.max, c.outMax), c.want) << c.v << " of " << c.max;
  }
}

// The tables never need more than the 512 KiB that the comment promises,
// whatever the masks.
TEST_F(ColourMasksTest, TableSpaceIsBounded) {
  const ColourMasks widest{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  EXPECT_LE(RepackTableBytes(widest, 16, 24), 512u * 1024);
  const ColourMasks wide32{0xFFFF0000, 0x0000FFFF, 0xFFFFFFFF, 0x00FFFF00};
  EXPECT_LE(RepackTableBytes(wide32, 32, 32), 512u * 1024);
}

}  // namespace
