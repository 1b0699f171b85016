// Headers whose sizes reach past 32 and 64 bits, given to the decoders and
// the row copier directly: they take the row size from the state and the
// bound from the block's size, so the arithmetic of rows of 2^31, 2^32 - 4
// and 2^35 bytes and of two billion rows is reached with a block of a few
// bytes. A state whose rows do not fit the block is refused, and nothing is
// written; one that fits is decoded inside it.
//
// The same pictures at their real size, in blocks that a 64-bit host would
// hand over, come from the portable platform's reserved blocks, which cost a
// page only where they are written.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "tests/unit/test_support.h"

namespace {

using test::Bytes;
using test::Hex;

enum class Path { kRle8, kRle4, kCopy };

const char* PathName(Path p) {
  switch (p) {
    case Path::kRle8: return "RLE8";
    case Path::kRle4: return "RLE4";
    case Path::kCopy: return "uncompressed";
  }
  return "?";
}

BitmapState StateOf(int32_t width, int32_t height, uint16_t bitCount) {
  BitmapState s{};
  s.header.biSize = 40;
  s.header.biWidth = width;
  s.header.biHeight = height < 0 ? -height : height;
  s.header.biPlanes = 1;
  s.header.biBitCount = bitCount;
  s.topDown = height < 0 ? 1 : 0;
  return s;
}

// A stream that stores pixels in the first two rows, whatever their size;
// in rows of 4 bytes its last run goes on past the second row's end.
const Bytes kStream = Hex("04 12 00 00 03 34 00 02 01 00 02 56 00 01");
const Bytes kRows(64, 0xAB);

// Runs one path over `block`; true when the host was told of any row.
bool RunPath(Path path, const BitmapState& s, uint8_t* block, uint32_t blockSize) {
  switch (path) {
    case Path::kRle8:
      DecodeRle8(ByteRange{kStream.data(), static_cast<uint32_t>(kStream.size())}, block,
                 blockSize, s);
      return false;
    case Path::kRle4:
      DecodeRle4(ByteRange{kStream.data(), static_cast<uint32_t>(kStream.size())}, block,
                 blockSize, s);
      return false;
    case Path::kCopy: {
      static uint32_t calls;
      calls = 0;
      const ProgressCallback count = [](int32_t, int32_t, HostValue) -> int32_t {
        ++calls;
        return 0;
      };
      CopyRawRows(ByteRange{kRows.data(), static_cast<uint32_t>(kRows.size())}, block,
                  blockSize, s.header.biWidth, s.header.biHeight, s.header.biBitCount,
                  s.topDown != 0, count, 0);
      return calls > 0;
    }
  }
  return false;
}

// A block of kSmall bytes flush against a no-access page, with the bytes
// before it in the same page holding a pattern that must survive.
class GuardedBlock {
 public:
  static constexpr uint32_t kSmall = 16;
  GuardedBlock() {
    base_ = static_cast<uint8_t*>(
        ::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    if (::mprotect(base_ + kPage, kPage, PROT_NONE) != 0) std::abort();
    std::memset(pattern_, 0xC5, sizeof pattern_);
    std::memcpy(base_, pattern_, kPage - kSmall);
  }
  ~GuardedBlock() { ::munmap(base_, 2 * kPage); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  // The front keeps its pattern from one run to the next: a run that
  // changes it fails the test.
  uint8_t* Reset() {
    std::memset(block(), 0, kSmall);
    return block();
  }
  uint8_t* block() const { return base_ + kPage - kSmall; }
  bool FrontIntact() const { return std::memcmp(base_, pattern_, kPage - kSmall) == 0; }
  bool BlockEmpty() const {
    for (uint32_t i = 0; i < kSmall; ++i) {
      if (block()[i] != 0) return false;
    }
    return true;
  }

 private:
  static constexpr uint32_t kPage = 4096;
  uint8_t* base_;
  uint8_t pattern_[kPage - kSmall];
};

// Widths that give rows of 2^31 bytes at 8 bits, 2^32 - 4 at 32, 2^35 at
// 256, and rows whose bit count alone passes 32 bits; heights of one row,
// of the most rows, and as many top-down.
constexpr int32_t kWidths[] = {1, 0x3FFFFFFF, 0x40000000, 0x7FFFFFFF};
constexpr int32_t kHeights[] = {1, 2, 0x7FFFFFFF, -0x7FFFFFFF};

// Every bit count that a header can declare, for every width and height:
// whatever the arithmetic makes of them, a state whose rows need more than
// the block is refused and the bytes around the block are left alone.
TEST(ExtremeSizes, EveryDepthOfExtremeStatesStaysInsideASmallBlock) {
  GuardedBlock guarded;
  for (const Path path : {Path::kRle8, Path::kRle4, Path::kCopy}) {
    for (const int32_t width : kWidths) {
      for (const int32_t height : kHeights) {
        for (uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
          const BitmapState s = StateOf(width, height, static_cast<uint16_t>(bits));
          const int64_t stride = DibRowStride(width, static_cast<uint16_t>(bits));
          const bool fits = RowsFitBlock(stride, s.header.biHeight, GuardedBlock::kSmall);
          uint8_t* block = guarded.Reset();
          const bool reported = RunPath(path, s, block, GuardedBlock::kSmall);
          if (!guarded.FrontIntact() || (!fits && (!guarded.BlockEmpty() || reported))) {
            ADD_FAILURE() << PathName(path) << " width " << width << " height " << height
                          << " bits " << bits << ": wrote outside its rows or reported"
                          << " rows it refused";
            return;
          }
        }
      }
    }
  }
}

// The size products that header fields form: none wraps, and no product of
// a stride and a height that passes 2^64 is taken for a small one.
TEST(ExtremeSizes, SizeProductsNeverWrap) {
  struct Case {
    uint64_t a, b, want;
  };
  const Case kCases[] = {
      {uint64_t{1} << 35, uint64_t{1} << 30, kNoSize},
      {uint64_t{1} << 32, uint64_t{1} << 32, kNoSize},
      {uint64_t{1} << 31, 1, uint64_t{1} << 31},
      {(uint64_t{1} << 32) - 4, 0x7FFFFFFF, ((uint64_t{1} << 32) - 4) * 0x7FFFFFFF},
      {0, UINT64_MAX, 0},
      {UINT64_MAX, 1, UINT64_MAX},
      {UINT64_MAX / 3, 3, UINT64_MAX / 3 * 3},
      {UINT64_MAX / 3 + 1, 3, kNoSize},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SizeProduct(c.a, c.b), c.want) << c.a << " x " << c.b;
  }
  // 2^30 x 2^30 at 256 bits: 2^35 bytes a row, 2^65 in all.
  BitmapState s = StateOf(0x40000000, 0x40000000, 256);
  EXPECT_EQ(ComputedImageSize(s), kNoSize);
  s = StateOf(0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF);
  EXPECT_EQ(ComputedImageSize(s), kNoSize);
  s = StateOf(0x7FFFFFFF, 1, 8);
  EXPECT_EQ(ComputedImageSize(s), uint64_t{1} << 31);
}

// ---------------- At their real size, in reserved blocks

class ReservedBlock {
 public:
  explicit ReservedBlock(uint32_t size) : size_(size) {
    PortableReset();
    PortableSetAllocLimit(kSixtyFourBitHostLimit);
    bytes_ = static_cast<uint8_t*>(PlatformBufferAlloc(size));
  }
  ~ReservedBlock() {
    if (bytes_ != nullptr) PlatformBufferFree(bytes_);
    PortableReset();
  }
  ReservedBlock(const ReservedBlock&) = delete;
  ReservedBlock& operator=(const ReservedBlock&) = delete;
  uint8_t* bytes() const { return bytes_; }
  uint32_t size() const { return size_; }

 private:
  uint32_t size_;
  uint8_t* bytes_;
};

std::string HexAt(const uint8_t* p, uint32_t n) {
  return bmpgen::ToHex(Bytes(p, p + n));
}

// Rows as long as a 64-bit host's blocks allow, decoded into a block of
// exactly their size. RLE4 rows of 2^31 bytes hold 2^32 nibbles, which no
// 32-bit count can hold.
TEST(ExtremeSizes, RowsOfGigabytesDecodeInPlace) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process has no such blocks";
  struct Case {
    const char* name;
    Path path;
    int32_t width, height;
    uint16_t bits;
    uint64_t at;       // where the stored row 0 of the picture's rows is checked
    const char* want;  // the first bytes of the block from `at`
  };
  const Case kCases[] = {
      {"RLE4, 2^31-byte row", Path::kRle4, 0x7FFFFFFF, 1, 8, 0, "12 12 00 00"},
      {"RLE4, 2^31-byte row, top-down", Path::kRle4, 0x7FFFFFFF, -1, 8, 0, "12 12 00 00"},
      {"RLE8, 2^31-byte row", Path::kRle8, 0x7FFFFFFF, 1, 8, 0, "12 12 12 12 00 00"},
      {"RLE8, 2^32 - 4-byte row", Path::kRle8, 0x3FFFFFFF, 1, 32, 0, "12 12 12 12 00 00"},
      {"RLE4, 2^32 - 4-byte row, top-down", Path::kRle4, 0x3FFFFFFF, -1, 32, 0, "12 12 00 00"},
      {"uncompressed, 2^31-byte row", Path::kCopy, 0x7FFFFFFF, 1, 8, 60, "AB AB AB AB 00 00"},
      {"RLE8, 2^30 - 1 rows of 4 bytes, top-down", Path::kRle8, 1, -0x3FFFFFFF, 32,
       (uint64_t{0x3FFFFFFF} - 1) * 4, "56 56 12 12"},
      {"RLE4, 2^30 - 1 rows of 4 bytes", Path::kRle4, 1, 0x3FFFFFFF, 32, 0, "12 12 00 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const BitmapState s = StateOf(c.width, c.height, c.bits);
    const uint64_t size = ComputedImageSize(s);
    ASSERT_LE(size, UINT32_MAX);
    const ReservedBlock block(static_cast<uint32_t>(size));
    if (block.bytes() == nullptr) GTEST_SKIP() << "no room for a block of " << size;
    RunPath(c.path, s, block.bytes(), block.size());
    const Bytes want = Hex(c.want);
    EXPECT_EQ(HexAt(block.bytes() + c.at, static_cast<uint32_t>(want.size())),
              bmpgen::ToHex(want));
  }
}

}  // namespace
