// The two run-length decoders on their own, over a pixel block of exactly
// the picture's size, so that AddressSanitizer sees every byte read past the
// stream or written past the block.
//
// Input: byte 0 bit 0 RLE4 (else RLE8), bit 1 top-down, bits 2-4 the bit
// count (0, 1, 4, 8, 16, 24, 32 or the bit count of the format); bytes 1-2
// the width, bytes 3-4 the height (little-endian, 16 bits each); then the
// stream.
//
// Each stream is decoded with the decoders' vector steps and with their
// portable twins, which must give the same block byte for byte.
//
// Where a stream is well formed (it reaches its end-of-bitmap unit, stores
// no pixel outside the block and none below the last row), the result must
// equal that of the plain decoder of tests/common/rle_model.h, written from
// the format's rules; what a decoder does past those limits is its own
// choice.
#include <cstring>
#include <vector>

#include "bmp/steps/steps.h"
#include "fuzz/fuzz_support.h"
#include "tests/common/rle_decoder.h"
#include "tests/common/rle_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Larger blocks only cost time: the decoders work in 64-bit positions, and a
// 16-bit width and height reach no overflow.
constexpr uint64_t kMaxBlock = 256u << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const uint16_t kBitCounts[] = {0, 1, 4, 8, 16, 24, 32, 0};
  const uint32_t compression = rletest::kRleCompressions[data[0] & 1];
  const bool topDown = (data[0] & 2) != 0;
  uint16_t bitCount = kBitCounts[(data[0] >> 2) & 7];
  if (((data[0] >> 2) & 7) == 7) bitCount = bmpgen::RleBitCount(compression);
  const int32_t width = data[1] | data[2] << 8;
  const int32_t height = data[3] | data[4] << 8;
  const Bytes stream(data + 5, data + size);

  const uint64_t blockSize =
      static_cast<uint64_t>(DibRowStride(width, bitCount)) * static_cast<uint64_t>(height);
  // GetPicture decodes nothing into an empty block.
  if (blockSize == 0 || blockSize > kMaxBlock) return 0;

  BitmapState state{};
  state.header.biSize = 40;
  state.header.biWidth = width;
  state.header.biHeight = height;
  state.header.biPlanes = 1;
  state.header.biBitCount = bitCount;
  state.header.biCompression = compression;
  state.header.biSizeImage = static_cast<uint32_t>(blockSize);
  state.topDown = topDown ? 1 : 0;

  // Both blocks of their exact size: a stream of its own allocation, too.
  Bytes block(blockSize, 0);
  auto* copy = new uint8_t[stream.size()];
  if (!stream.empty()) std::memcpy(copy, stream.data(), stream.size());
  const ByteRange pixels{copy, static_cast<uint32_t>(stream.size())};
  // Once with the vector steps and once with their portable twins
  // (bmp/steps/steps.h): whatever the stream, the two give the same bytes.
  auto decode = [&](Bytes& into) {
    rletest::DecodeStream(pixels, into.data(), static_cast<uint32_t>(blockSize), state);
  };
  const bool vector = VectorStepsChosen();
  decode(block);
  ChooseVectorSteps(!vector);
  Bytes other(blockSize, 0);
  decode(other);
  ChooseVectorSteps(vector);
  delete[] copy;
  FUZZ_CHECK(block == other);

  const bmpgen::RleModelResult model =
      bmpgen::RleModel(compression, bitCount, width, height, topDown, stream);
  if (model.wellFormed) {
    const Bytes& plain = model.block;
    if (block != plain) {
      size_t at = 0;
      while (block[at] == plain[at]) ++at;
      std::fprintf(stderr, "%s %dx%d%s bpp %u: byte %zu is %02X, want %02X\n",
                   bmpgen::RleName(compression), width, height, topDown ? " top-down" : "",
                   bitCount, at, block[at], plain[at]);
      FUZZ_CHECK(block == plain);
    }
  }
  return 0;
}
