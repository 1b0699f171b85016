// ---------------- Picture information and its text
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using namespace test;

namespace {

// Each result is tenths of a dot per inch, cut to a whole number and then rounded half up. 19
// gives 4 tenths and so 0, while 20 gives 5 tenths and so 1. The factor lies just under 0.254,
// which decides the ties: 2500 comes to 634 tenths, not 635, and gives 63; 7500 comes to 1904 and
// gives 190. Zero and negative values give 0.
TEST(PelsPerMeterToDpi, WorkedValues) {
  struct Case { int32_t v; int32_t want; };
  const Case cases[] = {
      {0, 0},     {-2835, 0}, {19, 0},     {20, 1},     {2500, 63},
      {2834, 72}, {2835, 72}, {3780, 96},  {3937, 100}, {7500, 190},
      {11811, 300}, {INT32_MAX, 54546054},
  };
  for (const Case& c : cases) EXPECT_EQ(PelsPerMeterToDpi(c.v), c.want) << c.v;
}

// Tenths rounded half up, where the tenths are v × 8522821 / 2^25 rounded
// down: exact in integers up to 10^9, and the double-precision product of
// the single-precision factor above that.
int32_t FromTenths(uint64_t t) {
  return static_cast<int32_t>(t / 10 + (t % 10 >= 5 ? 1 : 0));
}

TEST(PelsPerMeterToDpi, MatchesItsExactFormsOverTheWholeRange) {
  // Tries every value below 200000, then samples in steps of 9973 to keep the loop short.
  for (int64_t v = 1; v <= 1000000000; v += (v < 200000 ? 1 : 9973)) {
    // The product needs 64 bits. At 10^9 it is about 8.5 × 10^15, still below 2^53, so a double
    // holds it exactly and the integer form must agree.
    const uint64_t exact = static_cast<uint64_t>(v) * 8522821u >> 25;
    ASSERT_EQ(PelsPerMeterToDpi(static_cast<int32_t>(v)), FromTenths(exact)) << v;
  }
  float factor;
  // These bits are the float 8522821 / 2^25 exactly, the same factor as above, with no decimal
  // literal to be rounded.
  const uint32_t bits = 0x3E820C45;
  std::memcpy(&factor, &bits, 4);
  // The counter is 64-bit because the last step passes INT32_MAX, which would overflow an int32_t.
  for (int64_t v = 1; v <= INT32_MAX; v += 104729) {
    const auto t = static_cast<uint64_t>(static_cast<double>(v) * factor);
    ASSERT_EQ(PelsPerMeterToDpi(static_cast<int32_t>(v)), FromTenths(t)) << v;
  }
}

// The pieces are hex bytes, so the comparison does not depend on the encoding of this source. Both
// kHorizontal and kVertical end in the bytes of kCommon.
constexpr const char* kOs2 = "4F 53 2F 32 8C 60 8E AE 0A";
constexpr const char* kTopDown = "8F E3 89 BA 94 BD 93 5D 0A";
constexpr const char* kRle = "52 4C 45 88 B3 8F 6B 0A";
constexpr const char* kCommon = "89 F0 91 9C 93 78 20";
constexpr const char* kHorizontal = "90 85 95 BD 89 F0 91 9C 93 78 20";
constexpr const char* kVertical = "90 82 92 BC 89 F0 91 9C 93 78 20";
constexpr const char* kDpi = "64 70 69";

std::string Join(std::initializer_list<std::string> parts) {
  std::string s;
  for (const std::string& p : parts) s += p + " ";
  // The round trip through bytes gives the spelling that ToHex gives the real output, so the
  // spaces added between pieces do not matter.
  return ToHex(Hex(s));
}

TEST(FormatInfoText, PiecesInOrder) {
  struct Case {
    const char* name;
    uint32_t os2, topDown, compression;
    int32_t x, y;
    std::string want;
  };
  const std::string d72 = "37 32", d96 = "39 36";
  // The raw header values, not the converted ones, choose the pieces. 2835 and 2834 both convert
  // to 72 yet get separate labels, and a raw 10 is still shown although it converts to 0; only a
  // raw 0 drops its label. Every non-zero compression listed here yields the kRle piece.
  const Case cases[] = {
      {"plain", 0, 0, 0, 0, 0, ""},
      {"common 72", 0, 0, 0, 2835, 2835, Join({kCommon, d72, kDpi})},
      {"72 and 96", 0, 0, 0, 2835, 3780,
       Join({kHorizontal, d72, kDpi, kVertical, d96, kDpi})},
      {"raw values differ", 0, 0, 0, 2835, 2834,
       Join({kHorizontal, d72, kDpi, kVertical, d72, kDpi})},
      {"vertical only", 0, 0, 0, 0, 2835, Join({kVertical, d72, kDpi})},
      {"horizontal only", 0, 0, 0, 2835, 0, Join({kHorizontal, d72, kDpi})},
      {"negative", 0, 0, 0, -100, -100, Join({kCommon, "30", kDpi})},
      {"converts to 0", 0, 0, 0, 10, 0, Join({kHorizontal, "30", kDpi})},
      {"rle top-down", 0, 1, 1, 3780, 3780, Join({kTopDown, kRle, kCommon, d96, kDpi})},
      {"bitfields", 0, 0, 3, 0, 0, Join({kRle})},
      {"unknown compression", 0, 0, 9, 0, 0, Join({kRle})},
      {"os2", 1, 0, 0, 0, 0, Join({kOs2})},
      {"os2 top-down", 1, 1, 0, 0, 0, Join({kOs2, kTopDown})},
      {"largest", 0, 1, 2, INT32_MAX, INT32_MAX - 1,
       Join({kTopDown, kRle, kHorizontal, "35 34 35 34 36 30 35 34", kDpi,
             kVertical, "35 34 35 34 36 30 35 34", kDpi})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapState s{};
    s.os2 = c.os2;
    s.topDown = c.topDown;
    s.header.biCompression = c.compression;
    s.header.biXPelsPerMeter = c.x;
    s.header.biYPelsPerMeter = c.y;
    char text[kInfoTextCapacity];
    // With no zero bytes in the buffer beforehand, the terminator checked below must come from
    // FormatInfoText.
    std::memset(text, 0x55, sizeof text);
    const uint32_t n = FormatInfoText(s, text);
    EXPECT_EQ(ToHex(reinterpret_cast<uint8_t*>(text), n), c.want);
    EXPECT_EQ(text[n], '\0');
    // The "largest" case reaches this bound exactly: 9 + 8 bytes for the first two pieces, then
    // twice 11 + 8 + 3 for a label, eight digits and the unit.
    EXPECT_LE(n, 61u);
  }
}

class GetPictureInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { PortableReset(); }
  // A test that receives a text block must free it before this runs, or the live-block check
  // fails.
  void TearDown() override {
    EXPECT_EQ(PortableOpenFiles(), 0u);
    EXPECT_EQ(PortableLiveBlocks(), 0u);
  }
};

// The 64 pixel bytes are fewer than a 24-bit picture of this size needs (five rows of 24 bytes are
// 120), and GetPictureInfo still succeeds.
Bytes Sample(int32_t height, int32_t x, int32_t y, uint16_t bits = 24) {
  return Build({.width = 7, .height = height, .bitCount = bits, .xPels = x, .yPels = y,
                .palette = Bytes{}, .pixels = Bytes(64, 0)});
}

// Takes ownership of the block and frees it, so call it once per handle. The lock count is read
// before this function takes its own lock, and the text is copied out before the block goes.
std::string TextOf(PlatformBlock h) {
  EXPECT_TRUE(PortableIsGlobalBlock(h));
  EXPECT_EQ(PortableBlockSize(h), kInfoTextBlockSize);
  EXPECT_EQ(PortableLockCount(h), 0u) << "handed over unlocked";
  const auto* p = static_cast<const char*>(PlatformGlobalLock(h));
  std::string s(p);
  PlatformGlobalUnlock(h);
  PlatformGlobalFree(h);
  return ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST_F(GetPictureInfoTest, FillsTheRecordInBothModes) {
  const Bytes file = Sample(-5, 2835, 3780);
  TempFile f(file);
  MemoryImage m(file);
  // Flags choose by their low three bits only.
  const struct { const char* buf; uint32_t flag; } calls[] = {
      {f.path(), 0}, {f.path(), 8}, {f.path(), 0x10}, {m.buf(), 1}, {m.buf(), 2}, {m.buf(), 7}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.flag);
    PictureInfo info;
    // The filler makes a field that the call leaves unwritten show up, the zero ones included.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(GetPictureInfo(c.buf, 12345, c.flag, &info), kSpiSuccess);
    EXPECT_EQ(info.left, 0);
    EXPECT_EQ(info.top, 0);
    EXPECT_EQ(info.width, 7);
    EXPECT_EQ(info.height, 5);
    EXPECT_EQ(info.x_density, 72);
    EXPECT_EQ(info.y_density, 96);
    EXPECT_EQ(info.colorDepth, 24);
    // TextOf also frees this pass's block.
    EXPECT_EQ(TextOf(info.hInfo),
              Join({kTopDown, kHorizontal, "37 32", kDpi, kVertical, "39 36", kDpi}));
  }
}

TEST_F(GetPictureInfoTest, NothingToSayGivesNoBlock) {
  MemoryImage m(Sample(5, 0, 0));
  PictureInfo info;
  ASSERT_EQ(GetPictureInfo(m.buf(), 0, 1, &info), kSpiSuccess);
  EXPECT_EQ(PlatformBlock{info.hInfo}, nullptr);
  EXPECT_EQ(info.x_density, 0);
}

TEST_F(GetPictureInfoTest, DensityKeepsTheLow16Bits) {
  MemoryImage m(Sample(5, INT32_MAX, 0));
  PictureInfo info;
  ASSERT_EQ(GetPictureInfo(m.buf(), 0, 1, &info), kSpiSuccess);
  // INT32_MAX converts to 54546054, which is 832 × 65536 + 20102.
  EXPECT_EQ(info.x_density, 20102);
  // Called only to free the block.
  TextOf(info.hInfo);
}

TEST_F(GetPictureInfoTest, NotABitmapLeavesTheRecordAlone) {
  Bytes offZero = Sample(5, 0, 0);
  // Offset 10 holds the file header's pixel offset; zero there is refused.
  WriteU32(offZero.data() + 10, 0);
  Bytes tall = Sample(5, 0, 0);
  WriteU32(tall.data() + 22, 0x80000000u);  // no positive form to report
  for (const Bytes& b : {Bytes{'M', 'B', 0, 0}, offZero, tall}) {
    MemoryImage m(b);
    PictureInfo info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(GetPictureInfo(m.buf(), 0, 1, &info), kSpiNotSupported);
    // Comparing the raw bytes of the whole record catches a write to any field, even when the call
    // fails later.
    const Bytes raw(reinterpret_cast<uint8_t*>(&info),
                    reinterpret_cast<uint8_t*>(&info) + sizeof info);
    EXPECT_EQ(raw, Bytes(sizeof info, 0x5A));
  }
  PictureInfo info;
  EXPECT_EQ(GetPictureInfo("/nonexistent/x.bmp", 0, 0, &info), kSpiNotSupported);
}

TEST_F(GetPictureInfoTest, NoTextBlockGivesFourAndNothingHeld) {
  MemoryImage m(Sample(5, 2835, 2835));
  // When the lock fails the block already exists, so GetPictureInfo has to free it as well as
  // return a null handle.
  for (PortableOp op : {PortableOp::kGlobalAlloc, PortableOp::kGlobalLock}) {
    PortableFailNth(op, 1);
    PictureInfo info;
    EXPECT_EQ(GetPictureInfo(m.buf(), 0, 1, &info), kSpiNoMemory);
    EXPECT_EQ(PlatformBlock{info.hInfo}, nullptr);
    EXPECT_EQ(info.width, 7) << "the other fields stay filled";
    EXPECT_EQ(PortableLiveBlocks(), 0u);
    // Clears the armed failure before the next operation is tried.
    PortableReset();
  }
}

}  // namespace
