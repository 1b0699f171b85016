// ---------------- The OS/2 2.x RLE24 decoder
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bmp/rle24.h"
#include "tests/common/kinds.h"
#include "test_support.h"

using namespace test;

namespace {

struct Case {
  const char* name;
  int32_t width, height;
  bool topDown;
  const char* stream;
  const char* want;  // the block, stored row 0 first
};

BitmapState StateFor(int32_t width, int32_t height, bool topDown) {
  return test::Os2v2State(width, height, topDown, 24, kBiRle24);
}

size_t BlockSize(int32_t width, int32_t height) {
  return static_cast<size_t>(DibRowStride(width, 24) * height);
}

// The stream and the block each in an allocation of exactly their size, so
// that AddressSanitizer sees a byte read past the stream or written past
// the block. `blockSize` below the rows' size cuts the block short.
Bytes Decode(int32_t width, int32_t height, bool topDown, const Bytes& stream,
             size_t blockSize = SIZE_MAX) {
  const BitmapState state = StateFor(width, height, topDown);
  const Bytes data(stream.begin(), stream.end());
  Bytes block(std::min(blockSize, BlockSize(width, height)));
  DecodeRle24(ByteRange{data.data(), static_cast<uint32_t>(data.size())}, block.data(),
              static_cast<uint32_t>(block.size()), state);
  return block;
}

// The rule pixel by pixel and byte by byte (tests/common/kinds.h), each
// byte checked against the block on its own.
Bytes Model(int32_t width, int32_t height, bool topDown, const Bytes& s) {
  return bmpgen::Rle24Model(width, height, topDown, s);
}

void CheckCases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Bytes stream = Hex(c.stream);
    const std::string want = ToHex(Hex(c.want));
    EXPECT_EQ(ToHex(Decode(c.width, c.height, c.topDown, stream)), want);
    EXPECT_EQ(ToHex(Model(c.width, c.height, c.topDown, stream)), want);
  }
}

const Case kExamples[] = {
    {"encoded runs are a count and one pixel", 3, 1, false, "02 01 02 03 01 0A 0B 0C 00 01",
     "01 02 03 01 02 03 0A 0B 0C 00 00 00"},
    {"absolute run of 3 with its pad byte, then end of line", 4, 2, false,
     "00 03 11 12 13 21 22 23 31 32 33 00 00 00 01 01 02 03 00 01",
     "11 12 13 21 22 23 31 32 33 00 00 00 / 01 02 03 00 00 00 00 00 00 00 00 00"},
    {"absolute run of 4 has no pad byte", 4, 1, false,
     "00 04 11 12 13 21 22 23 31 32 33 41 42 43 01 05 06 07 00 01",
     "11 12 13 21 22 23 31 32 33 41 42 43"},
    {"absolute run of 5, then a run", 6, 1, false,
     "00 05 11 12 13 21 22 23 31 32 33 41 42 43 51 52 53 00 01 0E 0F 0D 00 01",
     "11 12 13 21 22 23 31 32 33 41 42 43 51 52 53 0E 0F 0D 00 00"},
    {"rows bottom-up", 1, 3, false,
     "01 01 01 01 00 00 01 02 02 02 00 00 01 03 03 03 00 01",
     "01 01 01 00 / 02 02 02 00 / 03 03 03 00"},
    {"rows top-down", 1, 3, true, "01 01 01 01 00 00 01 02 02 02 00 00 01 03 03 03 00 01",
     "03 03 03 00 / 02 02 02 00 / 01 01 01 00"},
    {"delta across a row, bottom-up", 3, 3, false,
     "01 09 09 09 00 02 01 01 01 07 07 07 00 00 01 08 08 08 00 01",
     "09 09 09 00 00 00 00 00 00 00 00 00 / 00 00 00 00 00 00 07 07 07 00 00 00 / "
     "08 08 08 00 00 00 00 00 00 00 00 00"},
    {"delta across a row, top-down", 3, 3, true,
     "01 09 09 09 00 02 01 01 01 07 07 07 00 00 01 08 08 08 00 01",
     "08 08 08 00 00 00 00 00 00 00 00 00 / 00 00 00 00 00 00 07 07 07 00 00 00 / "
     "09 09 09 00 00 00 00 00 00 00 00 00"},
    {"delta with dy 0 counts pixels", 4, 1, false, "01 03 03 03 00 02 02 00 01 04 04 04 00 01",
     "03 03 03 00 00 00 00 00 00 04 04 04"},
    {"run goes on into the next stored row, cut at the block's end", 1, 2, false,
     "03 0A 0B 0C 00 01", "0A 0B 0C 0A / 0B 0C 0A 0B"},
    {"early end of bitmap", 2, 2, false, "01 05 05 05 00 01",
     "05 05 05 00 00 00 00 00 / 00 00 00 00 00 00 00 00"},
    {"end of line after the last row", 1, 1, false, "01 07 07 07 00 00 00 01", "07 07 07 00"},
    {"top-down delta below the last row", 1, 2, true,
     "01 01 01 01 00 02 00 05 01 02 02 02 00 01", "00 00 00 00 / 01 01 01 00"},
};

const Case kHostile[] = {
    {"empty data", 1, 1, false, "", "00 00 00 00"},
    {"no end of bitmap", 2, 1, false, "01 05 06 07", "05 06 07 00 00 00 00 00"},
    {"encoded run without its whole pixel", 2, 1, false, "01 05 06 07 01 08 09",
     "05 06 07 00 00 00 00 00"},
    {"lone byte at the end", 2, 1, false, "01 05 06 07 03", "05 06 07 00 00 00 00 00"},
    {"delta cut short", 2, 1, false, "01 05 06 07 00 02 01", "05 06 07 00 00 00 00 00"},
    {"absolute run cut short stores its whole pixels", 4, 1, false,
     "00 04 11 12 13 21 22 23 31", "11 12 13 21 22 23 00 00 00 00 00 00"},
    {"absolute run without its pad byte", 3, 1, false, "00 03 11 12 13 21 22 23 31 32 33",
     "11 12 13 21 22 23 31 32 33 00 00 00"},
    {"runs of 255 past the block's end", 1, 2, false, "FF 01 02 03 FF 04 05 06 00 01",
     "01 02 03 01 / 02 03 01 02"},
    {"end of line comes back after a run left the block", 1, 2, false,
     "FF 01 02 03 00 00 01 09 08 07 00 01", "01 02 03 01 / 09 08 07 02"},
    {"top-down: end of line comes back after a run left the block", 1, 2, true,
     "FF 01 02 03 00 00 01 09 08 07 00 01", "09 08 07 00 / 01 02 03 01"},
    {"delta far past the rows", 1, 2, false, "00 02 00 FF 01 02 02 02 00 01",
     "00 00 00 00 / 00 00 00 00"},
    {"top-down below row 0 ends decoding", 1, 2, true, "00 00 00 00 02 07 07 07 00 01",
     "00 00 00 00 / 00 00 00 00"},
    {"height 0", 4, 0, false, "04 01 02 03 00 01", ""},
    {"width 0", 0, 3, true, "04 01 02 03 00 01", ""},
};

TEST(Rle24, WorkedExamples) { CheckCases(kExamples, std::size(kExamples)); }

TEST(Rle24, HostileStreams) { CheckCases(kHostile, std::size(kHostile)); }

// One encoded and one absolute run of each length around the fills' store
// sizes, from each phase of a 4-byte word, with stream enough behind them
// for the fast path: exactly the run's bytes, nothing beyond.
TEST(Rle24, RunsOfEveryLengthStopAtTheirEnd) {
  for (int lead = 0; lead < 4; ++lead) {
    for (int n = 1; n <= 255; ++n) {
      for (int absolute = 0; absolute < 2; ++absolute) {
        if (absolute && n < 3) continue;
        Bytes s;
        for (int k = 0; k < lead; ++k) s.insert(s.end(), {1, 0xE1, 0xE2, 0xE3});
        if (absolute) {
          s.insert(s.end(), {0, static_cast<uint8_t>(n)});
          for (int k = 0; k < 3 * n; ++k) s.push_back(static_cast<uint8_t>(k * 7 + 1));
          if (n % 2) s.push_back(0xEE);
        } else {
          s.insert(s.end(), {static_cast<uint8_t>(n), 0x9C, 0x5A, 0x3B});
        }
        for (int k = 0; k < 500; ++k) s.insert(s.end(), {0, 0});
        SCOPED_TRACE(std::string(absolute ? "absolute" : "encoded") + " run of " +
                     std::to_string(n) + " after " + std::to_string(lead) + " pixels");
        ASSERT_EQ(ToHex(Decode(300, 2, false, s)), ToHex(Model(300, 2, false, s)));
      }
    }
  }
}

// A run spills 100 pixels into stored row 1; after the end of line, runs
// of every length each followed by an end of line must leave the rest of
// the spill as it was.
TEST(Rle24, RunsKeepTheBytesBeyondThem) {
  for (int n = 1; n <= 255; ++n) {
    Bytes s = {0xFF, 1, 2, 3, 0xFF, 1, 2, 3, 0xFF, 1, 2, 3, 0xFF, 1, 2, 3, 0xFF, 1, 2, 3};
    s.insert(s.end(), {0, 0, static_cast<uint8_t>(n), 0x44, 0x55, 0x66, 0, 0});
    for (int k = 0; k < 500; ++k) s.insert(s.end(), {0, 0});
    SCOPED_TRACE("run of " + std::to_string(n));
    ASSERT_EQ(ToHex(Decode(400, 3, false, s)), ToHex(Model(400, 3, false, s)));
  }
}

// ---------------- Against the pixel-by-pixel model

// Mostly well-formed units about a row long, with long runs, wide deltas,
// stray bytes and cut or missing ends mixed in.
Bytes RandomStream(std::mt19937& rng, int32_t width, uint32_t maxUnits) {
  auto pick = [&](uint32_t n) { return static_cast<uint8_t>(rng() % n); };
  Bytes s;
  for (uint32_t units = rng() % maxUnits; units > 0; --units) {
    const int kind = pick(100);
    if (kind < 40) {  // encoded run, often long
      const uint8_t n = pick(4) == 0 ? static_cast<uint8_t>(1 + pick(255))
                                     : static_cast<uint8_t>(1 + pick(static_cast<uint32_t>(std::min(width, 60))));
      s.insert(s.end(), {n, pick(256), pick(256), pick(256)});
    } else if (kind < 65) {  // absolute run with its pad
      const int n = 3 + (pick(3) == 0 ? pick(253) : pick(20));
      s.insert(s.end(), {0, static_cast<uint8_t>(n)});
      for (int i = 0; i < 3 * n + n % 2; ++i) s.push_back(pick(256));
    } else if (kind < 80) {
      s.insert(s.end(), {0, 0});
    } else if (kind < 87) {
      s.insert(s.end(), {0, 2, pick(pick(2) ? 8 : 255), pick(pick(4) ? 2 : 255)});
    } else if (kind < 92) {  // a stretch of one-pixel runs
      for (int k = 1 + pick(40); k > 0; --k) s.insert(s.end(), {1, pick(256), pick(256), pick(256)});
    } else if (kind < 96) {
      s.push_back(pick(256));
    } else if (kind < 98) {
      s.insert(s.end(), {0, 1});
    } else {
      s.insert(s.end(), {0, static_cast<uint8_t>(3 + pick(200))});  // cut absolute run
      for (int i = pick(30); i > 0; --i) s.push_back(pick(256));
    }
  }
  return s;
}

// The stream in parts of at most `capacity` bytes, each holding what the
// previous one left and then fresh bytes; each part its own allocation.
Bytes DecodeInParts(int32_t width, int32_t height, bool topDown, const Bytes& stream,
                    std::mt19937& rng, int64_t* rowsSeen) {
  const BitmapState state = StateFor(width, height, topDown);
  Bytes block(BlockSize(width, height));
  const auto size = static_cast<uint32_t>(block.size());
  StreamDecoding decoding{};
  Bytes part;
  size_t next = 0;
  *rowsSeen = 0;
  for (;;) {
    const size_t capacity = kRle24MaxUnitBytes + rng() % 1000;
    const size_t take = std::min(stream.size() - next, capacity - part.size());
    part.insert(part.end(), stream.begin() + static_cast<ptrdiff_t>(next),
                stream.begin() + static_cast<ptrdiff_t>(next + take));
    next += take;
    const bool last = next == stream.size();
    const Bytes exact(part);
    const uint32_t used = DecodeRle24Part(ByteRange{exact.data(), static_cast<uint32_t>(exact.size())},
                                          last, block.data(), size, state, &decoding);
    EXPECT_GE(int64_t{decoding.rowsDone}, *rowsSeen);  // progress never goes back
    *rowsSeen = decoding.rowsDone;
    if (last || decoding.ended) break;
    EXPECT_TRUE(used > 0 || part.size() < kRle24MaxUnitBytes);
    part.erase(part.begin(), part.begin() + used);
  }
  return block;
}

TEST(Rle24Random, DecoderMatchesTheModel) {
  std::mt19937 rng(2424);
  for (int i = 0; i < 3000; ++i) {
    const auto width = static_cast<int32_t>(1 + rng() % (i % 3 == 0 ? 700 : 40));
    const auto height = static_cast<int32_t>(1 + rng() % 10);
    const bool topDown = rng() % 2 != 0;
    const Bytes s = RandomStream(rng, width, i % 5 == 0 ? 400 : 40);
    SCOPED_TRACE("W " + std::to_string(width) + " H " + std::to_string(height) +
                 (topDown ? " top-down" : "") + " #" + std::to_string(i));
    const Bytes want = Model(width, height, topDown, s);
    ASSERT_EQ(Decode(width, height, topDown, s), want);
    // A block cut short is refused: nothing is stored in it.
    const size_t shortSize = rng() % want.size();
    ASSERT_EQ(Decode(width, height, topDown, s, shortSize), Bytes(shortSize, 0));
  }
}

TEST(Rle24Random, PartsDecodeAsTheWholeStream) {
  std::mt19937 rng(77);
  for (int i = 0; i < 600; ++i) {
    const auto width = static_cast<int32_t>(1 + rng() % 700);
    const auto height = static_cast<int32_t>(1 + rng() % 10);
    const bool topDown = rng() % 2 != 0;
    const Bytes s = RandomStream(rng, width, 600);
    SCOPED_TRACE("W " + std::to_string(width) + " #" + std::to_string(i));
    int64_t rows = 0;
    ASSERT_EQ(DecodeInParts(width, height, topDown, s, rng, &rows),
              Decode(width, height, topDown, s));
  }
}

// Widths and heights at the ends of their range, over a small block: the
// positions must neither overflow nor leave the block.
TEST(Rle24, ExtremeStatesStayInTheBlock) {
  const Bytes stream = Hex("FF 01 02 03 00 00 FF 04 05 06 00 02 FF FF FF 07 08 09 00 00 "
                           "00 03 01 02 03 04 05 06 07 08 09 00 00 01");
  const int32_t sizes[] = {1, 2, 255, 65536, 0x7FFFFFFF, -1, -0x7FFFFFFF - 1};
  for (int32_t w : sizes) {
    for (int32_t h : sizes) {
      for (bool topDown : {false, true}) {
        for (uint16_t bits : {uint16_t{24}, uint16_t{1}, uint16_t{0xFFFF}}) {
          BitmapState state = StateFor(w, h, topDown);
          state.header.biBitCount = bits;
          Bytes block(64);
          DecodeRle24(ByteRange{stream.data(), static_cast<uint32_t>(stream.size())},
                      block.data(), static_cast<uint32_t>(block.size()), state);
          // No such rows fit 64 bytes but those of a few pixels.
          const int64_t stride = DibRowStride(w, bits);
          if (!RowsFitBlock(stride, state.header.biHeight, block.size())) {
            EXPECT_EQ(block, Bytes(64, 0)) << w << " x " << h << " at " << bits;
          }
        }
      }
    }
  }
}

}  // namespace
