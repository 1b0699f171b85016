// ---------------- 64-bit pixels into 32- and 24-bit rows
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bmp/pixels64.h"
#include "tests/common/kinds.h"
#include "test_support.h"

using namespace test;

namespace {

// The sRGB code of a linear value v / 8192 by the formula
// (tests/common/kinds.h).
int Reference(int v) { return bmpgen::Srgb8(v); }

TEST(Pixels64, EveryTableEntryIsTheFormulas) {
  for (int v = 0; v <= 8192; ++v) {
    ASSERT_EQ(kLinearToSrgb.codes[v], Reference(v)) << "linear " << v;
  }
  EXPECT_EQ(kLinearToSrgb.codes[0], 0);
  EXPECT_EQ(kLinearToSrgb.codes[8192], 255);
}

void Put16(Bytes& b, int v) {
  const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
  b.push_back(static_cast<uint8_t>(u));
  b.push_back(static_cast<uint8_t>(u >> 8));
}

// Rows of random values over the whole signed range and near 0 and 1,
// against the formula pixel by pixel, in allocations of exactly their size.
TEST(Pixels64, RowsAgainstTheFormula) {
  std::mt19937 rng(64);
  auto value = [&]() -> int {
    switch (rng() % 4) {
      case 0: return static_cast<int>(rng() % 65536) - 32768;
      case 1: return static_cast<int>(rng() % 40) - 20;
      case 2: return 8192 + static_cast<int>(rng() % 40) - 20;
      default: return static_cast<int>(rng() % 8193);
    }
  };
  for (uint32_t width : {0u, 1u, 2u, 3u, 7u, 64u, 1001u}) {
    Bytes src;
    std::vector<int> values;
    for (uint32_t i = 0; i < 4 * width; ++i) {
      values.push_back(value());
      Put16(src, values.back());
    }
    Bytes want32, want24;
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        want32.push_back(static_cast<uint8_t>(Reference(values[4 * x + c])));
        want24.push_back(static_cast<uint8_t>(Reference(values[4 * x + c])));
      }
      want32.push_back(static_cast<uint8_t>(bmpgen::Alpha8(values[4 * x + 3])));
    }
    Bytes out32(4 * width), out24(3 * width);
    ConvertRow64To32(src.data(), out32.data(), width);
    ConvertRow64To24(src.data(), out24.data(), width);
    EXPECT_EQ(ToHex(out32), ToHex(want32)) << "width " << width;
    EXPECT_EQ(ToHex(out24), ToHex(want24)) << "width " << width;
  }
}

TEST(Pixels64, KnownPixels) {
  // blue 1.0, green 0.5, red -0.25, alpha 0.5; then blue 2.0, green 0,
  // red 1/8192, alpha -4.0.
  const Bytes src = Hex("00 20 00 10 00 F8 00 10  00 40 00 00 01 00 00 80");
  Bytes out(8);
  ConvertRow64To32(src.data(), out.data(), 2);
  // 0.5 linear is sRGB 0.7354 (188); alpha 0.5 is 127.5, rounded up; 1/8192
  // is on the linear part of the curve, 12.92 / 8192 * 255 = 0.4 (0);
  // alpha clamps to 0.
  EXPECT_EQ(ToHex(out), "FF BC 00 80 FF 00 00 00");
}

}  // namespace
