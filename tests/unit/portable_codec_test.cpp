// The portable platform's codec for JPEG and PNG streams inside bitmaps:
// no codec until a test says otherwise, and then a stand-in that keeps the
// Windows codec's contract (the same refusals, bottom-up rows, padding left
// alone) so that the module's handling of the stream can be tested and
// fuzzed natively.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/codecs.h"
#include "platform/portable_control.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

uint32_t Stride(uint32_t width, uint16_t bitCount) {
  return static_cast<uint32_t>((uint64_t{width} * bitCount + 31) / 32 * 4);
}

class PortableCodec : public ::testing::Test {
 protected:
  void SetUp() override { PortableReset(); }
  void TearDown() override { PortableReset(); }

  const std::vector<uint8_t> stream_ = std::vector<uint8_t>(50, 7);
};

bool AllUntouched(const std::vector<uint8_t>& block) {
  for (uint8_t b : block) {
    if (b != kUntouched) return false;
  }
  return true;
}

TEST_F(PortableCodec, AnswersNoCodecUntilTold) {
  EmbeddedFacts facts{1, 2, true};
  std::vector<uint8_t> block(Stride(5, 24) * 3, kUntouched);
  for (EmbeddedKind kind : {EmbeddedKind::kJpeg, EmbeddedKind::kPng}) {
    EXPECT_FALSE(PlatformReadEmbeddedFacts(stream_.data(), 50, kind, &facts));
    EXPECT_FALSE(PlatformDecodeEmbedded(stream_.data(), 50, kind, block.data(),
                                        static_cast<uint32_t>(block.size()), 5, 3, 24));
  }
  EXPECT_EQ(facts.width, 1u);
  EXPECT_TRUE(AllUntouched(block));
  // Counted all the same, with the last stream seen.
  const PortableEmbeddedCalls calls = PortableEmbeddedCallsSoFar();
  EXPECT_EQ(calls.facts, 2u);
  EXPECT_EQ(calls.decodes, 2u);
  EXPECT_EQ(calls.stream, stream_.data());
  EXPECT_EQ(calls.size, 50u);
  EXPECT_EQ(calls.kind, EmbeddedKind::kPng);
}

// Every pixel as PortableEmbeddedSample gives it, the top row of the
// picture last in the block, the padding of each row as it was.
TEST_F(PortableCodec, DecodesThePatternBottomUp) {
  for (bool alpha : {false, true}) {
    PortableSetEmbeddedCodec(PortableCodecAnswer::kDecodes, {5, 3, alpha});
    EmbeddedFacts facts{};
    ASSERT_TRUE(PlatformReadEmbeddedFacts(stream_.data(), 50, EmbeddedKind::kJpeg, &facts));
    EXPECT_EQ(facts.width, 5u);
    EXPECT_EQ(facts.height, 3u);
    EXPECT_EQ(facts.hasAlpha, alpha);
    for (uint16_t bitCount : {uint16_t{24}, uint16_t{32}}) {
      const uint32_t stride = Stride(5, bitCount);
      std::vector<uint8_t> block(stride * 3, kUntouched);
      ASSERT_TRUE(PlatformDecodeEmbedded(stream_.data(), 50, EmbeddedKind::kJpeg, block.data(),
                                         static_cast<uint32_t>(block.size()), 5, 3, bitCount));
      const uint32_t channels = bitCount / 8u;
      for (uint32_t y = 0; y < 3; ++y) {
        const uint8_t* row = block.data() + (2 - y) * stride;
        for (uint32_t x = 0; x < 5; ++x) {
          for (uint32_t ch = 0; ch < channels; ++ch) {
            EXPECT_EQ(row[x * channels + ch], PortableEmbeddedSample(x, y, ch, alpha))
                << "pixel (" << x << ", " << y << ") channel " << ch << ", " << bitCount;
          }
        }
        for (uint32_t i = 5 * channels; i < stride; ++i) EXPECT_EQ(row[i], kUntouched);
      }
    }
  }
  EXPECT_EQ(PortableEmbeddedSample(1, 2, 3, false), 255);
}

// The Windows codec's refusals, each with nothing written.
TEST_F(PortableCodec, RefusesAsTheSystemCodecDoes) {
  PortableSetEmbeddedCodec(PortableCodecAnswer::kDecodes, {5, 3, false});
  struct Case {
    const char* what;
    uint32_t width, height;
    uint16_t bitCount;
    uint32_t blockSize;
  };
  const Case cases[] = {
      {"another width", 6, 3, 24, 1000},
      {"another height", 5, 2, 24, 1000},
      {"8 bits", 5, 3, 8, 1000},
      {"0 bits", 5, 3, 0, 1000},
      {"a block one byte short", 5, 3, 24, Stride(5, 24) * 3 - 1},
      {"a block one byte short, 32 bits", 5, 3, 32, Stride(5, 32) * 3 - 1},
      {"rows beyond 32 bits", 0x7FFFFFFF, 0x7FFFFFFF, 32, 0xFFFFFFFF},
      {"width 0", 0, 3, 24, 1000},
      {"width above 0x7FFFFFFF", 0x80000000u, 1, 24, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block(1000, kUntouched);
    EXPECT_FALSE(PlatformDecodeEmbedded(stream_.data(), 50, EmbeddedKind::kPng, block.data(),
                                        c.blockSize, c.width, c.height, c.bitCount))
        << c.what;
    EXPECT_TRUE(AllUntouched(block)) << c.what;
  }
  std::vector<uint8_t> block(1000, kUntouched);
  EXPECT_FALSE(PlatformDecodeEmbedded(nullptr, 50, EmbeddedKind::kPng, block.data(), 1000, 5,
                                      3, 24));
  EXPECT_FALSE(PlatformDecodeEmbedded(stream_.data(), 50, EmbeddedKind::kPng, nullptr, 1000, 5,
                                      3, 24));
  EmbeddedFacts facts{};
  EXPECT_FALSE(PlatformReadEmbeddedFacts(nullptr, 50, EmbeddedKind::kPng, &facts));
  EXPECT_FALSE(PlatformReadEmbeddedFacts(stream_.data(), 50, EmbeddedKind::kPng, nullptr));
}

// A stream that breaks part way: the facts read, the top half of the rows
// written, then false. PortableReset brings back "no codec".
TEST_F(PortableCodec, FailsPartwayAndResets) {
  PortableSetEmbeddedCodec(PortableCodecAnswer::kFailsPartway, {4, 4, true});
  EmbeddedFacts facts{};
  EXPECT_TRUE(PlatformReadEmbeddedFacts(stream_.data(), 50, EmbeddedKind::kPng, &facts));
  const uint32_t stride = Stride(4, 32);
  std::vector<uint8_t> block(stride * 4, kUntouched);
  EXPECT_FALSE(PlatformDecodeEmbedded(stream_.data(), 50, EmbeddedKind::kPng, block.data(),
                                      static_cast<uint32_t>(block.size()), 4, 4, 32));
  for (uint32_t i = 0; i < 2 * stride; ++i) EXPECT_EQ(block[i], kUntouched) << i;
  EXPECT_EQ(block[3 * stride], PortableEmbeddedSample(0, 0, 0, true));
  EXPECT_EQ(block[2 * stride + 4], PortableEmbeddedSample(1, 1, 0, true));

  PortableReset();
  EXPECT_FALSE(PlatformReadEmbeddedFacts(stream_.data(), 50, EmbeddedKind::kPng, &facts));
  EXPECT_EQ(PortableEmbeddedCallsSoFar().facts, 1u);
}

}  // namespace
