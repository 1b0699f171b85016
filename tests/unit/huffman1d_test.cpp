// ---------------- The OS/2 2.x Huffman 1D decoder
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bmp/huffman1d.h"
#include "huffman1d_fixtures.h"
#include "tests/common/kinds.h"
#include "test_support.h"

using namespace test;

namespace {

BitmapState StateFor(int32_t width, int32_t height, bool topDown) {
  return test::Os2v2State(width, height, topDown, 1, kBiHuffman1d);
}

size_t BlockSize(int32_t width, int32_t height) {
  return static_cast<size_t>(DibRowStride(width, 1) * height);
}

// "0111 10 1000" to bytes, the first bit at the top of byte 0, the last
// byte filled with zeros.
Bytes Bits(const std::string& s) {
  Bytes out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// Stream and block each in an allocation of exactly their size.
Bytes Decode(int32_t width, int32_t height, bool topDown, const Bytes& stream,
             size_t blockSize = SIZE_MAX) {
  const BitmapState state = StateFor(width, height, topDown);
  const Bytes data(stream.begin(), stream.end());
  Bytes block(std::min(blockSize, BlockSize(width, height)));
  DecodeHuffman1d(ByteRange{data.data(), static_cast<uint32_t>(data.size())}, block.data(),
                  static_cast<uint32_t>(block.size()), state);
  return block;
}

// The stream in parts of `minimum` bytes and more, each holding what the
// previous one left and then fresh bytes, each its own allocation.
Bytes DecodeInParts(int32_t width, int32_t height, bool topDown, const Bytes& stream,
                    std::mt19937& rng, uint32_t spread) {
  const BitmapState state = StateFor(width, height, topDown);
  Bytes block(BlockSize(width, height));
  StreamDecoding decoding{};
  Bytes part;
  size_t next = 0;
  int64_t rows = 0;
  for (;;) {
    const size_t capacity = kHuffmanMaxCodeBytes + rng() % spread;
    const size_t take = std::min(stream.size() - next, capacity - std::min(capacity, part.size()));
    part.insert(part.end(), stream.begin() + static_cast<ptrdiff_t>(next),
                stream.begin() + static_cast<ptrdiff_t>(next + take));
    next += take;
    const bool last = next == stream.size();
    const Bytes exact(part);
    const uint32_t used =
        DecodeHuffman1dPart(ByteRange{exact.data(), static_cast<uint32_t>(exact.size())}, last,
                            block.data(), static_cast<uint32_t>(block.size()), state, &decoding);
    EXPECT_GE(decoding.rowsDone, rows);
    EXPECT_LE(decoding.rowsDone, static_cast<uint32_t>(height));
    rows = decoding.rowsDone;
    if (last || decoding.ended) break;
    EXPECT_TRUE(used > 0 || part.size() < kHuffmanMaxCodeBytes) << part.size();
    part.erase(part.begin(), part.begin() + used);
  }
  return block;
}

// Rows as runs, white first, colours alternating: the block they make,
// stream row 0 at stored row 0.
Bytes RowsOfRuns(int32_t width, const std::vector<std::vector<int>>& rows) {
  const auto stride = static_cast<size_t>(DibRowStride(width, 1));
  Bytes block(stride * rows.size());
  for (size_t y = 0; y < rows.size(); ++y) {
    int x = 0;
    for (size_t k = 0; k < rows[y].size(); ++k) {
      for (int i = 0; i < rows[y][k]; ++i, ++x) {
        if (k % 2) block[y * stride + static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  return block;
}

struct Case {
  const char* name;
  int32_t width, height;
  bool topDown;
  const char* bits;
  const char* want;  // the block, stored row 0 first
};

// Codes used below: white 0 00110101, 1 000111, 2 0111, 3 1000, 5 1100,
// 8 10011, 64 11011; black 2 11, 3 10, 4 011, 5 0011, 8 000101; EOL
// 000000000001.
const Case kCases[] = {
    {"white 2, black 3, white 3", 8, 1, false, "0111 10 1000", "38 00 00 00"},
    {"a row that starts black has a white run of 0", 4, 1, false, "00110101 011",
     "F0 00 00 00"},
    {"pad bits after the width stay 0", 5, 1, false, "00110101 0011", "F8 00 00 00"},
    {"rows bottom-up", 8, 2, false, "10011 00110101 000101", "00 00 00 00 / FF 00 00 00"},
    {"rows top-down", 8, 2, true, "10011 00110101 000101", "FF 00 00 00 / 00 00 00 00"},
    {"white make-up and terminating code", 70, 1, false, "11011 0111 011",
     "00 00 00 00 00 00 00 00 3C 00 00 00"},
    {"black make-up and terminating code", 80, 1, false, "00110101 0000001111 000101 10011",
     "FF FF FF FF FF FF FF FF FF 00 00 00"},
    {"an EOL before the first row", 8, 1, false, "000000000001 00110101 000101",
     "FF 00 00 00"},
    {"EOLs with fill zeros before each row", 8, 2, false,
     "0000 000000000001 0111 10 1000 0000000 000000000001 000000000001 00110101 000101",
     "38 00 00 00 / FF 00 00 00"},
    {"the codes after the last row are not read", 8, 1, false,
     "10011 000000000001 000000000001 000000000001 000000000001 000000000001 11111111",
     "00 00 00 00"},
    {"empty stream", 8, 2, false, "", "00 00 00 00 / 00 00 00 00"},
    {"fewer than 11 zeros before a row's 1 bit do not decode", 8, 2, false,
     "0111 10 1000 000000001 00110101 000101", "38 00 00 00 / 00 00 00 00"},
    {"a code that does not decode keeps the runs before it", 8, 2, false,
     "000111 11 000000001 10011 10011", "60 00 00 00 / 00 00 00 00"},
    {"an EOL within a row ends the stream", 8, 2, false,
     "000111 11 000000000001 1100 10011", "60 00 00 00 / 00 00 00 00"},
    {"a run that overruns the width is not stored", 8, 2, false,
     "000111 11 000111 0011 10011", "60 00 00 00 / 00 00 00 00"},
    {"a make-up code that overruns the width", 60, 2, false, "11011 0111 10011",
     "00 00 00 00 00 00 00 00 / 00 00 00 00 00 00 00 00"},
    {"a row goes on until its runs sum to the width", 6, 2, false, "0111 11 0111 11",
     "30 00 00 00 / 00 00 00 00"},
    {"cut stream keeps the rows and runs before the cut", 8, 3, false,
     "0111 10 1000 000111 11 0000", "38 00 00 00 / 60 00 00 00 / 00 00 00 00"},
    {"a code cut by the end of the data", 8, 2, false, "10011 00110101 0001",
     "00 00 00 00 / 00 00 00 00"},
    {"fill zeros to the end of the data", 8, 2, false, "0111 10 1000 0000000000000000000000",
     "38 00 00 00 / 00 00 00 00"},
    {"height 0", 8, 0, false, "10011", ""},
    {"width 0", 0, 2, false, "10011", ""},
};

TEST(Huffman1d, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Bits(c.bits);
    EXPECT_EQ(ToHex(Decode(c.width, c.height, c.topDown, stream)), ToHex(Hex(c.want)));
    std::mt19937 rng(1);
    EXPECT_EQ(ToHex(DecodeInParts(c.width, c.height, c.topDown, stream, rng, 2)),
              ToHex(Hex(c.want)));
  }
}

// Runs of the extended make-up codes (1792 to 2560, both colours), and runs
// longer than 2560 that need several make-up codes.
TEST(Huffman1d, ExtendedAndRepeatedMakeUpCodes) {
  // Row 0: white 1856 + 5, black 640 + 60, white 39. Row 1: white 0, black
  // 2560 + 0, white 40. Row 2: white 0, black 2560 + 1984 + 64 + 16 = 4624
  // cut at 2600 would overrun, so it is row 0 of a wider picture below.
  const Bytes s = Bits(
      "00000001100 1100  0000001001010 000000101100  00101000"
      "00110101  000000011111 0000110111  00101001");
  EXPECT_EQ(Decode(2600, 2, false, s), RowsOfRuns(2600, {{1861, 700, 39}, {0, 2560, 40}}));
  const Bytes wide = Bits("00110101 000000011111 000000010010 0000001111 0000010111 0111");
  EXPECT_EQ(Decode(4626, 1, false, wide), RowsOfRuns(4626, {{0, 4624, 2}}));
}

// States at the ends of their range over a small block: positions neither
// overflow nor leave the block.
TEST(Huffman1d, ExtremeStatesStayInTheBlock) {
  const Bytes stream = Bits("00110101 000000011111 000000011111 0000110111 10011 "
                            "000000000001 00110101 011 0111 10");
  const int32_t sizes[] = {1, 2, 9, 65536, 0x7FFFFFFF, -1, -0x7FFFFFFF - 1};
  for (int32_t w : sizes) {
    for (int32_t h : sizes) {
      for (bool topDown : {false, true}) {
        for (uint16_t bits : {uint16_t{1}, uint16_t{0}, uint16_t{0xFFFF}}) {
          BitmapState state = StateFor(w, h, topDown);
          state.header.biBitCount = bits;
          Bytes block(64);
          DecodeHuffman1d(ByteRange{stream.data(), static_cast<uint32_t>(stream.size())},
                          block.data(), static_cast<uint32_t>(block.size()), state);
          // No such rows fit 64 bytes but those of a few pixels.
          if (!RowsFitBlock(DibRowStride(w, bits), state.header.biHeight, block.size())) {
            EXPECT_EQ(block, Bytes(64, 0)) << w << " x " << h << " at " << bits;
          }
        }
      }
    }
  }
}

// ---------------- Streams that libtiff wrote

TEST(Huffman1dLibtiff, DecodesWhatLibtiffWrote) {
  const auto& fixtures = FaxFixtures();
  ASSERT_EQ(fixtures.size(), 11u);
  for (const FaxFixture& f : fixtures) {
    SCOPED_TRACE(f.name + " " + std::to_string(f.width) + "x" + std::to_string(f.height));
    const Bytes want = Expected(f);
    EXPECT_EQ(Decode(f.width, f.height, false, f.stream), want);
    std::mt19937 rng(5);
    EXPECT_EQ(DecodeInParts(f.width, f.height, false, f.stream, rng, 64), want);
    // Top-down, stream row 0 is the last stored row.
    const Bytes flipped = Decode(f.width, f.height, true, f.stream);
    const auto stride = static_cast<size_t>(DibRowStride(f.width, 1));
    for (size_t y = 0; y < static_cast<size_t>(f.height); ++y) {
      ASSERT_TRUE(std::equal(want.begin() + static_cast<ptrdiff_t>(y * stride),
                             want.begin() + static_cast<ptrdiff_t>((y + 1) * stride),
                             flipped.end() - static_cast<ptrdiff_t>((y + 1) * stride)))
          << "row " << y;
    }
  }
}

// Each stream cut at random points and with random bits flipped: whole and
// in parts the decoder gives the same rows, the rows before the damage are
// libtiff's, and nothing is read or written outside the allocations.
TEST(Huffman1dLibtiff, DamagedStreamsDecodeAlikeWholeAndInParts) {
  const auto& fixtures = FaxFixtures();
  ASSERT_FALSE(fixtures.empty());
  std::mt19937 rng(1729);
  for (const FaxFixture& f : fixtures) {
    const Bytes want = Expected(f);
    const auto stride = static_cast<size_t>(DibRowStride(f.width, 1));
    const int rounds = f.stream.size() > 5000 ? 6 : 60;
    for (int i = 0; i < rounds; ++i) {
      Bytes s = f.stream;
      const size_t cut = rng() % (s.size() + 1);
      if (i % 2 == 0) {
        s.resize(cut);
      } else {
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0 && !s.empty(); --k) {
          s[rng() % s.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
      }
      SCOPED_TRACE(f.name + " round " + std::to_string(i));
      const Bytes whole = Decode(f.width, f.height, false, s);
      ASSERT_EQ(DecodeInParts(f.width, f.height, false, s, rng, 1 + rng() % 300), whole);
      if (i % 2 == 0) {
        // A cut stream: at least the rows whose bytes all came before the
        // cut are libtiff's (each row of libtiff's stream is at most its
        // width's codes long, so compare those before the first row that
        // differs, and check that every later row is blank or partly set).
        size_t y = 0;
        while (y < static_cast<size_t>(f.height) &&
               std::equal(whole.begin() + static_cast<ptrdiff_t>(y * stride),
                          whole.begin() + static_cast<ptrdiff_t>((y + 1) * stride),
                          want.begin() + static_cast<ptrdiff_t>(y * stride))) {
          ++y;
        }
        for (size_t z = y + 1; z < static_cast<size_t>(f.height); ++z) {
          for (size_t b = 0; b < stride; ++b) ASSERT_EQ(whole[z * stride + b], 0) << "row " << z;
        }
        if (cut == f.stream.size()) EXPECT_EQ(whole, want);
      }
    }
  }
}

// A block shorter than the rows is refused, as by every decoder: nothing is
// stored, and no byte past it is touched.
TEST(Huffman1dLibtiff, ShortBlockIsRefused) {
  for (const FaxFixture& f : FaxFixtures()) {
    const Bytes want = Expected(f);
    for (size_t size : {size_t{1}, want.size() / 3, want.size() - 1}) {
      if (size == 0 || size >= want.size()) continue;
      SCOPED_TRACE(f.name + " block of " + std::to_string(size));
      EXPECT_EQ(Decode(f.width, f.height, false, f.stream, size), Bytes(size, 0));
    }
  }
}

}  // namespace
