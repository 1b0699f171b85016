// ---------------- Run-length decoders (BI_RLE8, BI_RLE4)
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <random>
#include <string>

#include "tests/common/rle_cases.h"
#include "tests/common/rle_decoder.h"
#include "test_support.h"

using namespace test;
using bmpgen::RleBitCount;
using bmpgen::RleCase;
using rletest::kRleCompressions;

namespace {

BitmapState StateFor(uint32_t compression, int32_t width, int32_t height, bool topDown) {
  BitmapState s{};
  s.header.biSize = 40;
  s.header.biWidth = width;
  s.header.biHeight = height;
  s.header.biPlanes = 1;
  s.header.biBitCount = RleBitCount(compression);
  s.header.biCompression = compression;
  s.topDown = topDown ? 1 : 0;
  return s;
}

size_t BlockSize(uint32_t compression, int32_t width, int32_t height) {
  return static_cast<size_t>(DibRowStride(width, RleBitCount(compression)) * height);
}

// Runs the decoder with the stream and the block each in an allocation of
// exactly their size, so that AddressSanitizer sees a byte read past the
// stream's end or written outside the block.
Bytes Decode(uint32_t compression, int32_t width, int32_t height, bool topDown,
             const Bytes& stream) {
  const BitmapState state = StateFor(compression, width, height, topDown);
  const Bytes data(stream.begin(), stream.end());
  Bytes block(BlockSize(compression, width, height));
  const ByteRange pixels{data.data(), static_cast<uint32_t>(data.size())};
  rletest::DecodeStream(pixels, block.data(), static_cast<uint32_t>(block.size()), state);
  return block;
}

// The decoding rule pixel by pixel (tests/common/rle_model.h), over the
// same block.
Bytes Model(uint32_t compression, int32_t width, int32_t height, bool topDown,
            const Bytes& s) {
  return bmpgen::RleModel(compression, RleBitCount(compression), width, height, topDown, s)
      .block;
}

// The cases of `compression` in a table of tests/common/rle_cases.h.
template <size_t N>
void CheckCases(const RleCase (&cases)[N], uint32_t compression) {
  for (const RleCase& c : cases) {
    if (c.compression != compression) continue;
    SCOPED_TRACE(c.name);
    const Bytes stream = Hex(c.stream);
    const std::string want = ToHex(Hex(c.want));
    EXPECT_EQ(ToHex(Decode(compression, c.width, c.height, c.topDown, stream)), want);
    // The model must agree with every case too, or the random test below
    // would compare against the wrong rule.
    EXPECT_EQ(ToHex(Model(compression, c.width, c.height, c.topDown, stream)), want);
  }
}

TEST(Rle8, WorkedExamples) {
  CheckCases(bmpgen::kRleWorkedExamples, kBiRle8);
}

TEST(Rle8, HostileStreams) {
  CheckCases(bmpgen::kRleHostileStreams, kBiRle8);
}

TEST(Rle4, WorkedExamples) {
  CheckCases(bmpgen::kRleWorkedExamples, kBiRle4);
}

TEST(Rle4, HostileStreams) {
  CheckCases(bmpgen::kRleHostileStreams, kBiRle4);
}

// One encoded run of each length around the fast paths' fill sizes, from
// an even and (RLE4) an odd column, then an end of line and enough stream
// behind it for the fast path to take the run: the run's bytes and no more.
TEST(RleFills, RunsOfEveryFillSizeStopAtTheirEnd) {
  for (uint32_t compression : kRleCompressions) {
    for (int odd : {0, 1}) {
      for (int n : {15, 16, 17, 29, 30, 31, 32, 33, 34, 127, 128, 129, 254, 255}) {
        Bytes s;
        if (odd) s.insert(s.end(), {1, 0x50});
        s.insert(s.end(), {static_cast<uint8_t>(n), 0x9C});
        for (int k = 0; k < 200; ++k) s.insert(s.end(), {0, 0});
        SCOPED_TRACE(bmpgen::RleName(compression) + std::string(odd ? " from column 1" : "") +
                     ", run of " + std::to_string(n));
        ASSERT_EQ(ToHex(Decode(compression, 600, 2, false, s)),
                  ToHex(Model(compression, 600, 2, false, s)));
      }
      // A column of its own matters only where a byte holds two pixels.
      if (RleBitCount(compression) == 8) break;
    }
  }
}

// Row 0 of a bottom-up picture runs 272 pixels over into row 1, 8 bytes of
// each value; after the end of line, 16 absolute runs of 3 (24 bytes) and an
// end of line leave the rest of that spill as it was: the stretch's wide
// stores must put back what lies beyond it.
TEST(Rle4, StretchOfAbsoluteRunsKeepsTheBytesBeyondIt) {
  Bytes s;
  for (int k = 0; k < 3; ++k) s.insert(s.end(), {0xFF, 0x00});
  s.insert(s.end(), {235, 0x00});  // row 0: 1000 pixels
  for (int k = 0; k < 17; ++k) s.insert(s.end(), {16, static_cast<uint8_t>(0x11 * (k % 15 + 1))});
  s.insert(s.end(), {0, 0});
  for (int k = 0; k < 16; ++k) s.insert(s.end(), {0, 3, static_cast<uint8_t>(k), 0xA0});
  for (int k = 0; k < 200; ++k) s.insert(s.end(), {0, 0});
  const Bytes block = Decode(kBiRle4, 1000, 2, false, s);
  ASSERT_EQ(block, Model(kBiRle4, 1000, 2, false, s));
  const uint8_t* row1 = block.data() + 500;
  EXPECT_EQ(ToHex(Bytes(row1 + 21, row1 + 34)), "0E A0 FA 44 44 44 44 44 44 44 44 55 55");
}

// ---------------- Both decoders against the pixel-by-pixel model

// Mostly well-formed units about a row long, with long runs, wide deltas,
// stray byte pairs and cut or missing ends mixed in.
Bytes RandomStream(std::mt19937& rng, uint32_t compression, int32_t width,
                   uint32_t maxUnits = 16) {
  auto pick = [&](uint32_t n) { return static_cast<uint8_t>(rng() % n); };
  const uint32_t rowish = std::min<uint32_t>(static_cast<uint32_t>(2 * width + 2), 254);
  Bytes s;
  for (uint32_t units = rng() % maxUnits; units > 0; --units) {
    const int kind = pick(100);
    if (kind < 10) {  // a stretch of one-pixel runs, the format's worst case
      const bool longer = pick(3) == 0;  // long enough for 32 runs in a row
      for (int k = longer ? 32 + pick(96) : 1 + pick(24); k > 0; --k) {
        s.push_back(pick(longer ? 64 : 8) == 0 ? 2 : 1);
        s.push_back(pick(256));
      }
    } else if (kind < 16) {  // a stretch of absolute runs of 3, the second worst
      // Some long enough for 16 runs in a row, and for a row of them to
      // reach from far off to the block's end.
      const bool longer = pick(3) == 0;
      for (int k = longer ? 16 + pick(240) : 1 + pick(24); k > 0; --k) {
        const int n = pick(longer ? 128 : 8) == 0 ? 4 + pick(2) : 3;
        const int dataBytes = RleBitCount(compression) == 8 ? n : (n + 1) / 2;
        s.push_back(0);
        s.push_back(static_cast<uint8_t>(n));
        for (int i = 0; i < dataBytes + dataBytes % 2; ++i) s.push_back(pick(256));
      }
    } else if (kind < 35) {  // encoded run
      s.push_back(pick(8) == 0 ? 255 - pick(4) : 1 + pick(rowish));
      s.push_back(pick(256));
    } else if (kind < 60) {  // absolute run
      const int n = pick(4) == 0 ? 3 + pick(3) : pick(8) == 0 ? 3 + pick(253) : 3 + pick(rowish);
      const int dataBytes = RleBitCount(compression) == 8 ? n : (n + 1) / 2;
      s.push_back(0);
      s.push_back(static_cast<uint8_t>(n));
      for (int i = 0; i < dataBytes + dataBytes % 2; ++i) s.push_back(pick(256));
    } else if (kind < 75) {  // end of line
      s.insert(s.end(), {0, 0});
    } else if (kind < 88) {  // delta
      s.insert(s.end(), {0, 2});
      s.push_back(pick(6) == 0 ? pick(255) : pick(static_cast<uint32_t>(width + 2)));
      s.push_back(pick(6) == 0 ? pick(255) : pick(3));
    } else if (kind < 91) {  // end of bitmap before the end
      s.insert(s.end(), {0, 1});
    } else {  // any two bytes
      s.push_back(pick(4) == 0 ? 0 : pick(256));
      s.push_back(pick(256));
    }
  }
  switch (pick(4)) {
    case 0:
      s.resize(s.empty() ? 0 : pick(static_cast<uint32_t>(s.size())));
      break;
    case 1:
    case 2:
      s.insert(s.end(), {0, 1});
      break;
  }
  return s;
}

TEST(RleRandom, DecodersMatchPixelByPixelModel) {
  std::mt19937 rng(20240611);
  for (uint32_t compression : kRleCompressions) {
    for (int i = 0; i < 4000; ++i) {
      const auto width = static_cast<int32_t>(rng() % 13);
      const auto height = static_cast<int32_t>(rng() % 6);
      const bool topDown = rng() % 2 != 0;
      const Bytes s = RandomStream(rng, compression, width);
      SCOPED_TRACE(bmpgen::RleName(compression) + std::string(" W ") + std::to_string(width) +
                   " H " + std::to_string(height) + (topDown ? " top-down" : "") +
                   ": " + ToHex(s));
      ASSERT_EQ(ToHex(Decode(compression, width, height, topDown, s)),
                ToHex(Model(compression, width, height, topDown, s)));
    }
  }
}

// Pictures wide and long enough that most units lie far from both ends of
// the block and of the data, where the decoders take their fast paths.
TEST(RleRandom, LargePicturesMatchPixelByPixelModel) {
  std::mt19937 rng(20261220);
  for (uint32_t compression : kRleCompressions) {
    for (int i = 0; i < 300; ++i) {
      const auto width = static_cast<int32_t>(200 + rng() % 600);
      const auto height = static_cast<int32_t>(1 + rng() % 12);
      const bool topDown = rng() % 2 != 0;
      const Bytes s = RandomStream(rng, compression, width, 1500);
      SCOPED_TRACE(bmpgen::RleName(compression) + std::string(" W ") + std::to_string(width) +
                   " H " + std::to_string(height) + (topDown ? " top-down" : "") +
                   " seed #" + std::to_string(i));
      ASSERT_EQ(Decode(compression, width, height, topDown, s),
                Model(compression, width, height, topDown, s));
    }
  }
}

// The decoder faults the block's pages in a few rows ahead of where it
// writes (PlatformFaultInPages), away from the bytes it stores. Here the
// block lies between two no-access pages, flush against one and then the
// other, so that a page touched outside it ends the test; the pixels must be
// those of the plain decode, as the touches change no byte.
TEST(RleRandom, PagesFaultedAheadLieInTheBlock) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::mt19937 rng(20261221);
  for (int i = 0; i < 120; ++i) {
    const auto width = static_cast<int32_t>(1 + rng() % 9000);
    const auto height = static_cast<int32_t>(1 + rng() % 40);
    const bool topDown = rng() % 2 != 0;
    const size_t size = BlockSize(kBiRle4, width, height);
    const size_t pages = (size + page - 1) / page;
    auto* base = static_cast<uint8_t*>(mmap(nullptr, (pages + 2) * page, PROT_NONE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + page, pages * page, PROT_READ | PROT_WRITE), 0);
    const Bytes s = RandomStream(rng, kBiRle4, width, 400);
    const BitmapState state = StateFor(kBiRle4, width, height, topDown);
    const ByteRange pixels{s.data(), static_cast<uint32_t>(s.size())};
    const Bytes want = Decode(kBiRle4, width, height, topDown, s);
    for (uint8_t* block : {base + page, base + page + pages * page - size}) {
      SCOPED_TRACE("W " + std::to_string(width) + " H " + std::to_string(height) +
                   (topDown ? " top-down" : "") + (block == base + page ? " at the start" : " at the end"));
      std::fill(base + page, base + (pages + 1) * page, uint8_t{0});
      DecodeRle4(pixels, block, static_cast<uint32_t>(size), state);
      ASSERT_EQ(Bytes(block, block + size), want);
    }
    munmap(base, (pages + 2) * page);
  }
}

// A stream that arrives in parts, as a file read piece by piece: each part
// holds what was left of the previous one, then fresh bytes, and the result
// is the whole stream's.
Bytes DecodeInParts(uint32_t compression, int32_t width, int32_t height, bool topDown,
                    const Bytes& stream, uint32_t capacity) {
  const BitmapState state = StateFor(compression, width, height, topDown);
  Bytes block(BlockSize(compression, width, height));
  const auto size = static_cast<uint32_t>(block.size());
  StreamDecoding decoding{};
  Bytes part;
  size_t next = 0;
  for (;;) {
    const size_t take = std::min(stream.size() - next, capacity - part.size());
    part.insert(part.end(), stream.begin() + static_cast<ptrdiff_t>(next),
                stream.begin() + static_cast<ptrdiff_t>(next + take));
    next += take;
    const bool last = next == stream.size();
    const Bytes exact(part);  // its own allocation, for AddressSanitizer
    const ByteRange range{exact.data(), static_cast<uint32_t>(exact.size())};
    const uint32_t used =
        rletest::DecodeStreamPart(range, last, block.data(), size, state, &decoding);
    if (last || decoding.ended) break;
    part.erase(part.begin(), part.begin() + used);
  }
  return block;
}

TEST(RleRandom, PartsDecodeAsTheWholeStream) {
  std::mt19937 rng(77);
  for (uint32_t compression : kRleCompressions) {
    for (int i = 0; i < 400; ++i) {
      const auto width = static_cast<int32_t>(1 + rng() % 700);
      const auto height = static_cast<int32_t>(1 + rng() % 10);
      const bool topDown = rng() % 2 != 0;
      const Bytes s = RandomStream(rng, compression, width, 600);
      const uint32_t capacity =
          rletest::DecoderFor(StateFor(compression, width, height, topDown)).maxUnitBytes +
          rng() % 1500;
      SCOPED_TRACE(bmpgen::RleName(compression) + std::string(" W ") + std::to_string(width) +
                   " part " + std::to_string(capacity) + " seed #" + std::to_string(i));
      ASSERT_EQ(DecodeInParts(compression, width, height, topDown, s, capacity),
                Decode(compression, width, height, topDown, s));
    }
  }
}

}  // namespace
