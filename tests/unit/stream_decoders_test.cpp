// The table of stream decoders: which stream each compression selects, and
// that every decoder of the table has cases of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bmp/stream_decoders.h"
#include "tests/common/rle_cases.h"

namespace {

BitmapState StateOf(uint32_t compression, uint16_t bitCount) {
  BitmapState s{};
  s.header.biSize = 40;
  s.header.biCompression = compression;
  s.header.biBitCount = bitCount;
  return s;
}

// The run-length decoders go by the compression alone, whatever the bit
// count, as stored files rely on; stored rows have none.
TEST(StreamDecoders, TheCompressionChoosesTheDecoder) {
  struct Case {
    uint32_t compression;
    uint16_t bitCount;
    const char* want;  // null: stored rows
  };
  const Case kCases[] = {
      {kBiRle8, 8, "RLE8"}, {kBiRle8, 4, "RLE8"}, {kBiRle8, 24, "RLE8"},
      {kBiRle4, 4, "RLE4"}, {kBiRle4, 8, "RLE4"}, {kBiRle4, 0, "RLE4"},
      {kBiRgb, 8, nullptr}, {kBiBitfields, 16, nullptr}, {kBiBitfields, 32, nullptr},
      // Compression 3 at 1 bit is Huffman 1D under any header; at 8 bits
      // it is stored rows, as writers produce them.
      {kBiHuffman1d, 1, "Huffman 1D"}, {kBiBitfields, 8, nullptr},
  };
  for (const Case& c : kCases) {
    const StreamDecoder* d = FindStreamDecoder(StateOf(c.compression, c.bitCount));
    SCOPED_TRACE(std::to_string(c.compression) + " at " + std::to_string(c.bitCount) + " bits");
    if (c.want == nullptr) {
      EXPECT_EQ(d, nullptr);
    } else {
      ASSERT_NE(d, nullptr);
      EXPECT_STREQ(d->name, c.want);
    }
  }
}

// A decoder added to the table comes with a file of cases: here, every
// compression of the table is among those the shared case tables cover,
// and every part read by name has room for the longest unit of each.
TEST(StreamDecoders, EveryRowHasCasesAndFitsAPart) {
  std::set<uint32_t> covered;
  for (const bmpgen::RleCase& c : bmpgen::kRleWorkedExamples) covered.insert(c.compression);
  for (const bmpgen::RleCase& c : bmpgen::kRleHostileStreams) covered.insert(c.compression);
  // The decoders whose cases have a file of their own (rle24_test.cpp,
  // huffman1d_test.cpp).
  const std::set<std::string> ownFiles = {"RLE24", "Huffman 1D"};
  for (uint32_t i = 0; i < kStreamDecoderCount; ++i) {
    const StreamDecoder& d = kStreamDecoders[i];
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(covered.count(d.compression) == 1 || ownFiles.count(d.name) == 1)
        << "no cases for this decoder";
    EXPECT_LE(d.maxUnitBytes, (1u << 18) / 2);
    EXPECT_NE(d.decodePart, nullptr);
  }
}

}  // namespace

// The spans that tell a conversion where a stream stored: spans that touch
// join, and once they run out the two that lie closest join, so that every
// stored byte stays inside one and as little else as can be.
TEST(StreamDecoders, StoredSpansCoverEveryStoredByte) {
  StreamDecoding d{};
  d.rowBytes = 1u << 30;  // one row holds them all
  NoteStoredBytes(&d, 10, 20);
  NoteStoredBytes(&d, 20, 30);  // touches: one span
  NoteStoredBytes(&d, 5, 12);   // overlaps: still one
  ASSERT_EQ(d.spanCount, 1u);
  EXPECT_EQ(d.spans[0].from, 5u);
  EXPECT_EQ(d.spans[0].to, 30u);
  NoteStoredBytes(&d, 7, 7);  // empty: nothing
  EXPECT_EQ(d.spanCount, 1u);
  // Far apart, many more than there are spans, every 1000th byte, then two
  // close together.
  d = StreamDecoding{};
  d.rowBytes = 1u << 30;
  for (uint32_t i = 0; i < 3 * kStoredSpanCount; ++i) NoteStoredBytes(&d, i * 1000, i * 1000 + 1);
  NoteStoredBytes(&d, 500000, 500001);
  NoteStoredBytes(&d, 500002, 500003);
  EXPECT_EQ(d.spanCount, kStoredSpanCount);
  auto covered = [&](uint32_t at) {
    for (uint32_t i = 0; i < d.spanCount; ++i) {
      if (d.spans[i].from <= at && at < d.spans[i].to) return true;
    }
    return false;
  };
  for (uint32_t i = 0; i < 3 * kStoredSpanCount; ++i) EXPECT_TRUE(covered(i * 1000)) << i;
  EXPECT_TRUE(covered(500000));
  EXPECT_TRUE(covered(500002));
  // The far one stays apart from the spans of the first stretch.
  uint64_t total = 0;
  for (uint32_t i = 0; i < d.spanCount; ++i) total += d.spans[i].to - d.spans[i].from;
  EXPECT_LT(total, 3 * kStoredSpanCount * 1000u);
}

// Runs down the rows' starts, as a stream of one run a row writes them,
// make one span of those rows and those bytes, however wide the rows and
// however many: a conversion then walks the runs' bytes, not the rows'.
TEST(StreamDecoders, RunsDownTheRowsAreOneSpan) {
  for (const bool topDown : {false, true}) {
    StreamDecoding d{};
    d.rowBytes = 1u << 20;
    for (uint32_t i = 0; i < 1000; ++i) {
      const uint32_t row = topDown ? 999 - i : i;
      NoteStoredBytes(&d, row << 20, (row << 20) + 128);
    }
    ASSERT_EQ(d.spanCount, 1u);
    EXPECT_EQ(d.spans[0].firstRow, 0u);
    EXPECT_EQ(d.spans[0].endRow, 1000u);
    EXPECT_EQ(d.spans[0].from, 0u);
    EXPECT_EQ(d.spans[0].to, 128u);
  }
  // A run that goes on past a row's end takes both rows whole.
  StreamDecoding d{};
  d.rowBytes = 100;
  NoteStoredBytes(&d, 150, 260);
  ASSERT_EQ(d.spanCount, 1u);
  EXPECT_EQ(d.spans[0].firstRow, 1u);
  EXPECT_EQ(d.spans[0].endRow, 3u);
  EXPECT_EQ(d.spans[0].from, 0u);
  EXPECT_EQ(d.spans[0].to, 100u);
}

// Compression 4 at 24 bits is RLE24 under an OS/2 2.x header only.
TEST(StreamDecoders, Rle24NeedsAnOs2Header) {
  BitmapState s = StateOf(kBiRle24, 24);
  EXPECT_EQ(FindStreamDecoder(s), nullptr);
  s.os2v2 = 1;
  ASSERT_NE(FindStreamDecoder(s), nullptr);
  EXPECT_STREQ(FindStreamDecoder(s)->name, "RLE24");
}
