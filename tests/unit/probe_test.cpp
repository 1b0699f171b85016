// ---------------- Header probe and row stride
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using namespace test;

namespace {

TEST(DibRowStride, RoundsRowBitsUpToWholeWords) {
  struct Case { int32_t width; uint16_t bits; int64_t want; };
  const Case cases[] = {
      {1, 1, 4},  {32, 1, 4}, {33, 1, 8}, {17, 2, 8}, {8, 4, 4},
      {9, 4, 8},  {5, 8, 8},  {3, 16, 8}, {3, 24, 12}, {7, 32, 28},
      {12345, 0, 0}, {0, 24, 0},
      // No 32-bit overflow on the way: 0x7FFFFFFF * 32 bits.
      {INT32_MAX, 32, int64_t{INT32_MAX} * 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DibRowStride(c.width, c.bits), c.want) << c.width << "x" << c.bits;
  }
}

// A state full of a pattern, so that a test sees what a probe left alone.
BitmapState Scribbled() {
  BitmapState s;
  std::memset(&s, 0xA7, sizeof s);
  return s;
}

bool SameState(const BitmapState& a, const BitmapState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Probes the bytes once by name and once in memory; both must agree.
BitmapState ProbeBoth(const Bytes& file, int32_t* result) {
  TempFile f(file);
  BitmapState byName = Scribbled();
  BitmapState inMemory = Scribbled();
  const int32_t r1 = ProbeBitmap(ImageSource{f.path(), {}}, byName);
  MemoryImage m(file);
  const int32_t r2 = ProbeBitmap(m.source(), inMemory);
  EXPECT_EQ(r1, r2);
  EXPECT_TRUE(SameState(byName, inMemory)) << "file and memory mode differ";
  EXPECT_EQ(PortableOpenFiles(), 0u);
  *result = r1;
  return byName;
}

TEST(ProbeBitmap, InfoHeaderTopDownEightBit) {
  const Bytes palette = Ramp(1024);
  int32_t r;
  const BitmapState s = ProbeBoth(
      Build({.width = 5, .height = -3, .bitCount = 8, .palette = palette,
             .pixels = Bytes(24, 0)}),
      &r);
  EXPECT_EQ(r, 14 + 40 + 1024);
  EXPECT_EQ(s.header.biHeight, 3);
  EXPECT_EQ(s.topDown, 1u);
  EXPECT_EQ(s.os2, 0u);
  EXPECT_EQ(s.header.biClrUsed, 256u);
  EXPECT_EQ(s.header.biSizeImage, 24u);
  EXPECT_EQ(s.storedDataSize, 0u);
  EXPECT_EQ(std::memcmp(s.palette, palette.data(), 1024), 0);
}

// Every header size but 12 is an info header of which the first 40 bytes
// count; the colour table follows the declared size.
TEST(ProbeBitmap, InfoHeadersOfEverySize) {
  for (uint32_t size : {40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE(size);
    Layout h;
    h.headerSize = size;  // the fields past the first 40 bytes all zero
    h.masks = false;
    h.width = 9;
    h.height = 2;
    h.bitCount = 4;
    h.sizeImage = 500;
    h.xPels = 2835;
    h.yPels = 3780;
    h.clrImportant = 3;
    const Bytes palette = Ramp(64, 0x40);
    h.palette = palette;
    h.pixels = Bytes(16, 0);
    int32_t r;
    const BitmapState s = ProbeBoth(Build(h), &r);
    EXPECT_EQ(r, static_cast<int32_t>(14 + size + 64));
    EXPECT_EQ(s.header.biSize, size);
    EXPECT_EQ(s.header.biWidth, 9);
    EXPECT_EQ(s.header.biClrUsed, 16u);
    EXPECT_EQ(s.header.biSizeImage, 16u) << "computed, not declared";
    EXPECT_EQ(s.storedDataSize, 500u);
    EXPECT_EQ(s.header.biXPelsPerMeter, 2835);
    EXPECT_EQ(s.header.biYPelsPerMeter, 3780);
    EXPECT_EQ(s.header.biClrImportant, 3u);
    EXPECT_EQ(std::memcmp(s.palette, palette.data(), 64), 0);
    EXPECT_EQ(s.palette[16].rgbBlue, 0xA7) << "entries beyond the count kept";
  }
}

TEST(ProbeBitmap, CoreHeader) {
  const Bytes triples = Hex("01 02 03 04 05 06");
  int32_t r;
  const BitmapState s = ProbeBoth(
      Build({.headerSize = 12, .width = 33, .height = 2, .bitCount = 1,
             .palette = triples, .pixels = Bytes(16, 0)}),
      &r);
  EXPECT_EQ(r, 14 + 12 + 6);
  EXPECT_EQ(s.header.biSize, 12u);
  EXPECT_EQ(s.header.biWidth, 33);
  EXPECT_EQ(s.header.biHeight, 2);
  EXPECT_EQ(s.header.biPlanes, 1);
  EXPECT_EQ(s.header.biBitCount, 1);
  EXPECT_EQ(s.os2, 1u);
  EXPECT_EQ(s.topDown, 0u);
  EXPECT_EQ(s.header.biClrUsed, 2u);
  EXPECT_EQ(s.header.biSizeImage, 16u);
  EXPECT_EQ(s.storedDataSize, 0u);
  EXPECT_EQ(s.header.biCompression, 0u);
  EXPECT_EQ(s.header.biXPelsPerMeter, 0);
  EXPECT_EQ(s.header.biClrImportant, 0u);
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(s.palette), 8),
            "01 02 03 00 04 05 06 00");

  // The height is signed, the width is not.
  const BitmapState t = ProbeBoth(
      Build({.headerSize = 12, .width = 0x8000, .height = -2, .bitCount = 24,
             .palette = Bytes{}, .pixels = Bytes{}}),
      &r);
  EXPECT_EQ(t.header.biWidth, 32768);
  EXPECT_EQ(t.header.biHeight, 2);
  EXPECT_EQ(t.topDown, 1u);
  EXPECT_EQ(t.header.biClrUsed, 0u);
  EXPECT_EQ(t.palette[0].rgbBlue, 0xA7) << "no table above 8 bits";

  const BitmapState u = ProbeBoth(
      Build({.headerSize = 12, .width = 1, .height = 1, .bitCount = 8,
             .palette = Ramp(768), .pixels = Bytes{}}),
      &r);
  EXPECT_EQ(u.header.biClrUsed, 256u);
  EXPECT_EQ(u.palette[255].rgbBlue, static_cast<uint8_t>(1 + 765));
  EXPECT_EQ(u.palette[255].rgbReserved, 0);
}

// The core header's height is a signed 16-bit number: any negative one, the
// smallest included, is a top-down picture as high as its negation, and the
// host's text says so.
TEST(ProbeBitmap, CoreHeaderRowOrder) {
  struct Case { const char* name; uint16_t bcHeight; int32_t height; uint32_t topDown; };
  const Case cases[] = {
      {"one row, bottom-up", 1, 1, 0},
      {"one row, top-down", 0xFFFF, 1, 1},
      {"the lowest height", 0x8000, 32768, 1},
  };
  const std::string os2 = "4F 53 2F 32 8C 60 8E AE 0A";        // OS/2形式
  const std::string topDown = " 8F E3 89 BA 94 BD 93 5D 0A";   // 上下反転
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Build({.headerSize = 12, .width = 3, .height = c.bcHeight,
                              .bitCount = 4, .palette = Ramp(48), .pixels = Ramp(4)});
    int32_t r;
    const BitmapState s = ProbeBoth(file, &r);
    EXPECT_EQ(s.header.biHeight, c.height);
    EXPECT_EQ(s.topDown, c.topDown);
    MemoryImage m(file);
    PictureInfo info;
    ASSERT_EQ(GetPictureInfo(m.buf(), static_cast<HostValue>(file.size()), 1, &info),
              kSpiSuccess);
    EXPECT_EQ(info.height, c.height);
    ASSERT_NE(info.hInfo, nullptr);
    const auto* text = static_cast<const uint8_t*>(PlatformGlobalLock(info.hInfo));
    EXPECT_EQ(ToHex(text, std::strlen(reinterpret_cast<const char*>(text))),
              os2 + (c.topDown ? topDown : ""));
    PlatformGlobalUnlock(info.hInfo);
    PlatformGlobalFree(info.hInfo);
  }
}

TEST(ProbeBitmap, ColourCounts) {
  struct Case { uint16_t bits; uint32_t declared; uint32_t want; bool readsTable; };
  const Case cases[] = {
      {0, 0, 1, true},      {1, 0, 2, true},   {8, 16, 16, true},
      {24, 0, 0, false},    {24, 7, 7, false}, {8, 0xFFFFFFFF, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    int32_t r;
    const BitmapState s = ProbeBoth(
        Build({.width = 1, .height = 1, .bitCount = c.bits, .clrUsed = c.declared,
               .palette = Ramp(1024, 0x10), .pixels = Bytes{}}),
        &r);
    EXPECT_EQ(s.header.biClrUsed, c.want);
    EXPECT_EQ(s.palette[0].rgbBlue, c.readsTable ? 0x10 : 0xA7);
  }
}

TEST(ProbeBitmap, SignatureAndOffset) {
  Bytes good = Build({.width = 1, .height = 1, .bitCount = 24, .palette = Bytes{},
                      .pixels = Bytes(4, 0)});
  Bytes mb = good;
  mb[0] = 'M';
  mb[1] = 'B';
  BitmapState s = Scribbled();
  {
    MemoryImage m(mb);
    EXPECT_EQ(ProbeBitmap(m.source(), s), 0);
    EXPECT_TRUE(SameState(s, Scribbled())) << "a failed probe changes nothing";
  }
  EXPECT_EQ(ProbeBitmap(ImageSource{"/nonexistent/x.bmp", {}}, s), 0);
  EXPECT_TRUE(SameState(s, Scribbled()));

  // The offset is returned as it stands, and the state describes the file.
  for (uint32_t off : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    Bytes b = good;
    WriteU32(b.data() + 10, off);
    int32_t r;
    const BitmapState t = ProbeBoth(b, &r);
    EXPECT_EQ(r, static_cast<int32_t>(off));
    EXPECT_EQ(t.header.biWidth, 1);
  }
}

// What the file does not have counts as zero, in both modes alike: a file
// cut inside the header, a header size below 40, one that points the colour
// table far beyond the end, and a height with no positive form.
TEST(ProbeBitmap, ShortAndOddHeadersAgreeInBothModes) {
  const Bytes whole = Build({.width = 4, .height = 4, .bitCount = 8,
                             .palette = Ramp(1024), .pixels = Ramp(16)});
  for (size_t cut : {2u, 14u, 20u, 30u, 53u, 54u, 300u}) {
    SCOPED_TRACE(cut);
    int32_t r;
    ProbeBoth(Bytes(whole.begin(), whole.begin() + cut), &r);
  }
  for (uint32_t size : {0u, 4u, 16u, 39u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(size);
    Bytes b = whole;
    WriteU32(b.data() + 14, size);
    int32_t r;
    const BitmapState s = ProbeBoth(b, &r);
    EXPECT_EQ(s.header.biSize, size);
  }
  Bytes tall = whole;
  WriteU32(tall.data() + 22, 0x80000000u);
  int32_t r;
  const BitmapState s = ProbeBoth(tall, &r);
  EXPECT_EQ(s.topDown, 1u);
  EXPECT_EQ(ComputedImageSize(s), kNoSize);
}

TEST(ComputedImageSize, SixtyFourBitsOrNone) {
  BitmapState s{};
  s.header.biWidth = 0x7FFFFFFF;
  s.header.biHeight = 0x7FFFFFFF;
  s.header.biBitCount = 32;
  EXPECT_EQ(ComputedImageSize(s), uint64_t{0x7FFFFFFF} * 4 * 0x7FFFFFFF);
  s.header.biWidth = -1;
  EXPECT_EQ(ComputedImageSize(s), kNoSize);
}

}  // namespace
