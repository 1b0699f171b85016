// ---------------- Run-length decoders (BI_RLE8, BI_RLE4)
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <random>
#include <string>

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

BitmapState StateFor(int bits, int32_t width, int32_t height, bool topDown) {
  BitmapState s{};
  s.header.biSize = 40;
  s.header.biWidth = width;
  s.header.biHeight = height;
  s.header.biPlanes = 1;
  s.header.biBitCount = static_cast<uint16_t>(bits);
  s.header.biCompression = bits == 8 ? kBiRle8 : kBiRle4;
  s.topDown = topDown ? 1 : 0;
  return s;
}

size_t BlockSize(int bits, int32_t width, int32_t height) {
  return static_cast<size_t>(DibRowStride(width, static_cast<uint16_t>(bits)) * height);
}

// Runs the decoder with the stream and the block each in an allocation of
// exactly their size, so that AddressSanitizer sees a byte read past the
// stream's end or written outside the block.
Bytes Decode(int bits, int32_t width, int32_t height, bool topDown,
             const Bytes& stream) {
  const BitmapState state = StateFor(bits, width, height, topDown);
  const Bytes data(stream.begin(), stream.end());
  Bytes block(BlockSize(bits, width, height));
  const ByteRange pixels{data.data(), static_cast<uint32_t>(data.size())};
  const auto size = static_cast<uint32_t>(block.size());
  if (bits == 8) {
    DecodeRle8(pixels, block.data(), size, state);
  } else {
    DecodeRle4(pixels, block.data(), size, state);
  }
  return block;
}

// The decoding rule pixel by pixel, as plainly as it can be put: a byte
// position and a half, each pixel checked against the block on its own.
// It ends where the decoders are meant to end: at the end of bitmap; where
// the data ends, after storing the pixels whose bytes a cut absolute run
// holds; and top-down once the row counter reaches the height. Bottom-up it
// goes on past the last row and the block's end, so that the decoders' early
// stops there are checked to change nothing.
Bytes Model(int bits, int32_t width, int32_t height, bool topDown,
            const Bytes& s) {
  const int64_t stride = DibRowStride(width, static_cast<uint16_t>(bits));
  Bytes block(BlockSize(bits, width, height));
  const auto size = static_cast<int64_t>(block.size());
  const int64_t step = topDown ? -stride : stride;
  auto rowStart = [&](int64_t t) { return (topDown ? height - 1 - t : t) * stride; };
  int64_t row = 0;
  int64_t pos = rowStart(0);
  int low = 0;  // RLE4: the next pixel goes into the low half
  auto store = [&](int v) {
    const bool inside = pos >= 0 && pos < size;
    uint8_t* p = inside ? &block[static_cast<size_t>(pos)] : nullptr;
    if (bits == 8) {
      if (p) *p = static_cast<uint8_t>(v);
      ++pos;
    } else if (!low) {
      if (p) *p = static_cast<uint8_t>(v << 4);
      low = 1;
    } else {
      if (p) *p = static_cast<uint8_t>((*p & 0xF0) | v);
      ++pos;
      low = 0;
    }
  };
  auto pixelOf = [&](int b, int k) { return bits == 8 ? b : k % 2 == 0 ? b >> 4 : b & 15; };
  size_t at = 0;
  while (at + 2 <= s.size() && !(topDown && row >= height)) {
    const int n = s[at], b = s[at + 1];
    if (n != 0) {
      for (int k = 0; k < n; ++k) store(pixelOf(b, k));
      at += 2;
    } else if (b == 0) {
      ++row;
      pos = rowStart(row);
      low = 0;
      at += 2;
    } else if (b == 1) {
      break;
    } else if (b == 2) {
      if (at + 4 > s.size()) break;
      const int dx = s[at + 2], dy = s[at + 3];
      if (bits == 8) {
        pos += dx + dy * step;
      } else {
        const int m = dx + low;
        pos += m / 2 + dy * step;
        low = m % 2;
      }
      row += dy;
      at += 4;
    } else {
      bool cut = false;
      for (int k = 0; k < b && !cut; ++k) {
        const size_t i = at + 2 + static_cast<size_t>(bits == 8 ? k : k / 2);
        cut = i >= s.size();
        if (!cut) store(pixelOf(s[i], k));
      }
      if (cut) break;
      static const int kRle4Advance[4] = {2, 3, 3, 2};  // by n mod 4
      at += static_cast<size_t>(bits == 8 ? 2 + b + b % 2
                                          : kRle4Advance[b % 4] + (b + 1) / 2);
    }
  }
  return block;
}

void CheckCases(int bits, const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Bytes stream = Hex(c.stream);
    const std::string want = ToHex(Hex(c.want));
    EXPECT_EQ(ToHex(Decode(bits, c.width, c.height, c.topDown, stream)), want);
    // The model must agree with every case too, or the random test below
    // would compare against the wrong rule.
    EXPECT_EQ(ToHex(Model(bits, c.width, c.height, c.topDown, stream)), want);
  }
}

// ---------------- RLE8

const Case kRle8Examples[] = {
    {"absolute run of 3 with its pad byte, then end of line", 4, 2, false,
     "03 01 01 02 00 00 00 03 05 06 07 00 00 01", "01 01 01 02 / 05 06 07 00"},
    {"rows bottom-up", 4, 3, false, "04 01 00 00 04 02 00 00 04 03 00 01",
     "01 01 01 01 / 02 02 02 02 / 03 03 03 03"},
    {"rows top-down", 4, 3, true, "04 01 00 00 04 02 00 00 04 03 00 01",
     "03 03 03 03 / 02 02 02 02 / 01 01 01 01"},
    {"delta across a row, bottom-up", 6, 3, false,
     "02 09 00 02 03 01 01 07 00 00 02 08 00 01",
     "09 09 00 00 00 00 00 00 / 00 00 00 00 00 07 00 00 / 08 08 00 00 00 00 00 00"},
    {"delta across a row, top-down", 6, 3, true,
     "02 09 00 02 03 01 01 07 00 00 02 08 00 01",
     "08 08 00 00 00 00 00 00 / 00 00 00 00 00 07 00 00 / 09 09 00 00 00 00 00 00"},
    {"even absolute run has no pad byte", 4, 1, false, "00 04 01 02 03 04 00 01",
     "01 02 03 04"},
    {"delta with dy 0", 4, 1, false, "01 03 00 02 02 00 01 04 00 01", "03 00 00 04"},
    {"delta with dx 0", 4, 2, false, "01 03 00 02 00 01 01 04 00 01",
     "03 00 00 00 / 00 04 00 00"},
    {"alignment bytes stay 0", 5, 2, false, "05 01 00 00 01 02 00 01",
     "01 01 01 01 01 00 00 00 / 02 00 00 00 00 00 00 00"},
    {"early end of bitmap", 2, 2, false, "02 05 00 01", "05 05 00 00 / 00 00 00 00"},
    {"end of line after the last row", 2, 1, false, "02 07 00 00 00 01", "07 07 00 00"},
    {"run goes on into the next stored row", 3, 2, false, "06 0A 00 01",
     "0A 0A 0A 0A / 0A 0A 00 00"},
    {"top-down delta below the last row", 4, 2, true, "01 01 00 02 00 05 01 02 00 01",
     "00 00 00 00 / 01 00 00 00"},
};

const Case kRle8Hostile[] = {
    {"empty data", 4, 1, false, "", "00 00 00 00"},
    {"no end of bitmap", 4, 1, false, "02 05", "05 05 00 00"},
    {"lone byte at the end", 4, 1, false, "02 05 03", "05 05 00 00"},
    {"delta cut short", 4, 1, false, "01 05 00 02 01", "05 00 00 00"},
    {"absolute run cut short stores the bytes there", 8, 1, false, "00 05 01 02 03",
     "01 02 03 00 00 00 00 00"},
    {"absolute run without its pad byte", 4, 1, false, "00 03 01 02 03", "01 02 03 00"},
    {"runs of 255 past the block's end", 4, 2, false, "FF 03 FF 04 00 01",
     "03 03 03 03 / 03 03 03 03"},
    {"end of line comes back after a run left the block", 4, 2, false,
     "FF 03 00 00 01 09 00 01", "03 03 03 03 / 09 03 03 03"},
    {"top-down: end of line comes back after a run left the block", 4, 2, true,
     "FF 03 00 00 01 09 00 01", "09 00 00 00 / 03 03 03 03"},
    {"delta past the block's end", 4, 2, false, "01 01 00 02 03 01 01 02 00 01",
     "01 00 00 00 / 00 00 00 00"},
    {"delta far past the rows", 4, 2, false, "00 02 00 FF 01 02 00 01",
     "00 00 00 00 / 00 00 00 00"},
    // Decoding ends below stored row 0: the run, which would climb back
    // over the row end into stored row 0, is not stored.
    {"top-down below row 0 ends decoding", 4, 2, true, "00 00 00 00 08 07 00 01",
     "00 00 00 00 / 00 00 00 00"},
    {"height 0", 4, 0, false, "04 01 00 01", ""},
    {"height 0, top-down", 4, 0, true, "04 01 00 01", ""},
};

TEST(Rle8, WorkedExamples) {
  CheckCases(8, kRle8Examples, std::size(kRle8Examples));
}

TEST(Rle8, HostileStreams) {
  CheckCases(8, kRle8Hostile, std::size(kRle8Hostile));
}

// ---------------- RLE4

const Case kRle4Examples[] = {
    {"odd run ends in a high half", 5, 1, false, "05 12 00 01", "12 12 10 00"},
    {"run from an odd column starts with the high nibble", 5, 1, false,
     "01 C3 04 AB 00 01", "CA BA B0 00"},
    {"absolute run of 3: no pad, unused nibble not stored", 3, 1, false,
     "00 03 12 3F 00 01", "12 30 00 00"},
    {"unit after an absolute run of 3 at a low half", 8, 1, false,
     "00 03 12 3F 01 90 00 01", "12 39 00 00"},
    {"absolute run of 5: three data bytes and a pad", 8, 1, false,
     "00 05 12 34 5F 00 01 90 00 01", "12 34 59 00"},
    {"absolute run of 4", 4, 1, false, "00 04 12 34 00 01", "12 34 00 00"},
    {"absolute run of 6", 6, 1, false, "00 06 12 34 56 00 00 01", "12 34 56 00"},
    {"absolute run of 7", 8, 1, false, "00 07 12 34 56 7F 00 01", "12 34 56 70"},
    {"absolute run from an odd column", 4, 1, false, "01 F0 00 03 12 30 00 01",
     "F1 23 00 00"},
    {"delta dx 1 from column 1", 8, 1, false, "01 70 00 02 01 00 01 50 00 01",
     "70 50 00 00"},
    {"delta dx 3 from column 0", 8, 1, false, "00 02 03 00 01 90 00 01", "00 09 00 00"},
    {"delta dx 2 from column 1", 8, 1, false, "01 70 00 02 02 00 01 50 00 01",
     "70 05 00 00"},
    {"delta dx 0 dy 1 keeps the low half", 8, 2, false,
     "01 70 00 02 00 01 01 50 00 01", "70 00 00 00 / 05 00 00 00"},
    {"end of line from a low half", 3, 2, false, "01 A0 00 00 01 B0 00 01",
     "A0 00 00 00 / B0 00 00 00"},
    {"top-down rows", 4, 2, true, "02 12 00 00 02 34 00 01",
     "34 00 00 00 / 12 00 00 00"},
    {"top-down delta", 8, 3, true, "01 50 00 02 02 01 01 60 00 00 01 70 00 01",
     "70 00 00 00 / 00 06 00 00 / 50 00 00 00"},
    {"width 9 has stride 8", 9, 2, false, "09 12 00 00 01 F0 00 01",
     "12 12 12 12 10 00 00 00 / F0 00 00 00 00 00 00 00"},
    {"run into the next row, later pixel clears the low nibble", 1, 2, false,
     "0A 12 00 00 01 30 00 01", "12 12 12 12 / 30 00 00 00"},
    {"end of line after the last row", 2, 1, false, "02 12 00 00 00 01", "12 00 00 00"},
    {"early end of bitmap", 4, 2, false, "02 55 00 01", "55 00 00 00 / 00 00 00 00"},
    {"top-down delta below the last row", 8, 2, true, "01 10 00 02 00 05 01 20 00 01",
     "00 00 00 00 / 10 00 00 00"},
};

const Case kRle4Hostile[] = {
    {"empty data", 4, 1, false, "", "00 00 00 00"},
    {"no end of bitmap", 4, 1, false, "03 12", "12 10 00 00"},
    {"lone byte at the end", 4, 1, false, "03 12 05", "12 10 00 00"},
    {"delta cut short", 4, 1, false, "01 50 00 02 03", "50 00 00 00"},
    {"absolute run cut short stores the nibbles there", 8, 1, false, "00 05 12 34",
     "12 34 00 00"},
    {"absolute run cut short from an odd column", 8, 1, false, "01 F0 00 07 12 34",
     "F1 23 40 00"},
    {"absolute run without its pad byte", 8, 1, false, "00 05 12 34 5F", "12 34 50 00"},
    {"runs of 255 past the block's end", 4, 2, false, "FF 12 FF 34 00 01",
     "12 12 12 12 / 12 12 12 12"},
    {"run of 255 from an odd column, then end of line", 4, 2, false,
     "01 A0 FF 12 00 00 01 90 00 01", "A1 21 21 21 / 90 21 21 21"},
    {"delta past the block's end", 8, 2, false, "01 10 00 02 0F 01 01 20 00 01",
     "10 00 00 00 / 00 00 00 00"},
    {"top-down below row 0 ends decoding", 8, 2, true, "00 00 00 00 10 77 00 01",
     "00 00 00 00 / 00 00 00 00"},
    {"height 0", 8, 0, true, "04 12 00 01", ""},
};

TEST(Rle4, WorkedExamples) {
  CheckCases(4, kRle4Examples, std::size(kRle4Examples));
}

TEST(Rle4, HostileStreams) {
  CheckCases(4, kRle4Hostile, std::size(kRle4Hostile));
}

// One encoded run of each length around the fast paths' fill sizes, from
// an even and (RLE4) an odd column, then an end of line and enough stream
// behind it for the fast path to take the run: the run's bytes and no more.
TEST(RleFills, RunsOfEveryFillSizeStopAtTheirEnd) {
  for (int bits : {8, 4}) {
    for (int odd : {0, 1}) {
      for (int n : {15, 16, 17, 29, 30, 31, 32, 33, 34, 127, 128, 129, 254, 255}) {
        Bytes s;
        if (odd) s.insert(s.end(), {1, 0x50});
        s.insert(s.end(), {static_cast<uint8_t>(n), 0x9C});
        for (int k = 0; k < 200; ++k) s.insert(s.end(), {0, 0});
        SCOPED_TRACE("RLE" + std::to_string(bits) + (odd ? " from column 1" : "") +
                     ", run of " + std::to_string(n));
        ASSERT_EQ(ToHex(Decode(bits, 600, 2, false, s)), ToHex(Model(bits, 600, 2, false, s)));
      }
      if (bits == 8) break;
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
  const Bytes block = Decode(4, 1000, 2, false, s);
  ASSERT_EQ(block, Model(4, 1000, 2, false, s));
  const uint8_t* row1 = block.data() + 500;
  EXPECT_EQ(ToHex(Bytes(row1 + 21, row1 + 34)), "0E A0 FA 44 44 44 44 44 44 44 44 55 55");
}

// ---------------- Both decoders against the pixel-by-pixel model

// Mostly well-formed units about a row long, with long runs, wide deltas,
// stray byte pairs and cut or missing ends mixed in.
Bytes RandomStream(std::mt19937& rng, int bits, int32_t width,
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
        const int dataBytes = bits == 8 ? n : (n + 1) / 2;
        s.push_back(0);
        s.push_back(static_cast<uint8_t>(n));
        for (int i = 0; i < dataBytes + dataBytes % 2; ++i) s.push_back(pick(256));
      }
    } else if (kind < 35) {  // encoded run
      s.push_back(pick(8) == 0 ? 255 - pick(4) : 1 + pick(rowish));
      s.push_back(pick(256));
    } else if (kind < 60) {  // absolute run
      const int n = pick(4) == 0 ? 3 + pick(3) : pick(8) == 0 ? 3 + pick(253) : 3 + pick(rowish);
      const int dataBytes = bits == 8 ? n : (n + 1) / 2;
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
  for (int bits : {8, 4}) {
    for (int i = 0; i < 4000; ++i) {
      const auto width = static_cast<int32_t>(rng() % 13);
      const auto height = static_cast<int32_t>(rng() % 6);
      const bool topDown = rng() % 2 != 0;
      const Bytes s = RandomStream(rng, bits, width);
      SCOPED_TRACE("RLE" + std::to_string(bits) + " W " + std::to_string(width) +
                   " H " + std::to_string(height) + (topDown ? " top-down" : "") +
                   ": " + ToHex(s));
      ASSERT_EQ(ToHex(Decode(bits, width, height, topDown, s)),
                ToHex(Model(bits, width, height, topDown, s)));
    }
  }
}

// Pictures wide and long enough that most units lie far from both ends of
// the block and of the data, where the decoders take their fast paths.
TEST(RleRandom, LargePicturesMatchPixelByPixelModel) {
  std::mt19937 rng(20261220);
  for (int bits : {8, 4}) {
    for (int i = 0; i < 300; ++i) {
      const auto width = static_cast<int32_t>(200 + rng() % 600);
      const auto height = static_cast<int32_t>(1 + rng() % 12);
      const bool topDown = rng() % 2 != 0;
      const Bytes s = RandomStream(rng, bits, width, 1500);
      SCOPED_TRACE("RLE" + std::to_string(bits) + " W " + std::to_string(width) +
                   " H " + std::to_string(height) + (topDown ? " top-down" : "") +
                   " seed #" + std::to_string(i));
      ASSERT_EQ(Decode(bits, width, height, topDown, s),
                Model(bits, width, height, topDown, s));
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
    const size_t size = BlockSize(4, width, height);
    const size_t pages = (size + page - 1) / page;
    auto* base = static_cast<uint8_t*>(mmap(nullptr, (pages + 2) * page, PROT_NONE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + page, pages * page, PROT_READ | PROT_WRITE), 0);
    const Bytes s = RandomStream(rng, 4, width, 400);
    const BitmapState state = StateFor(4, width, height, topDown);
    const ByteRange pixels{s.data(), static_cast<uint32_t>(s.size())};
    const Bytes want = Decode(4, width, height, topDown, s);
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
Bytes DecodeInParts(int bits, int32_t width, int32_t height, bool topDown,
                    const Bytes& stream, uint32_t capacity) {
  const BitmapState state = StateFor(bits, width, height, topDown);
  Bytes block(BlockSize(bits, width, height));
  const auto size = static_cast<uint32_t>(block.size());
  RleDecoding decoding{};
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
        bits == 8 ? DecodeRle8Part(range, last, block.data(), size, state, &decoding)
                  : DecodeRle4Part(range, last, block.data(), size, state, &decoding);
    if (last || decoding.ended) break;
    part.erase(part.begin(), part.begin() + used);
  }
  return block;
}

TEST(RleRandom, PartsDecodeAsTheWholeStream) {
  std::mt19937 rng(77);
  for (int bits : {8, 4}) {
    for (int i = 0; i < 400; ++i) {
      const auto width = static_cast<int32_t>(1 + rng() % 700);
      const auto height = static_cast<int32_t>(1 + rng() % 10);
      const bool topDown = rng() % 2 != 0;
      const Bytes s = RandomStream(rng, bits, width, 600);
      const uint32_t capacity = kRleMaxUnitBytes + rng() % 1500;
      SCOPED_TRACE("RLE" + std::to_string(bits) + " W " + std::to_string(width) +
                   " part " + std::to_string(capacity) + " seed #" + std::to_string(i));
      ASSERT_EQ(DecodeInParts(bits, width, height, topDown, s, capacity),
                Decode(bits, width, height, topDown, s));
    }
  }
}

}  // namespace
