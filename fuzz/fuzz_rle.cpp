// The two run-length decoders on their own, over a pixel block of exactly
// the picture's size, so that AddressSanitizer sees every byte read past the
// stream or written past the block.
//
// Input: byte 0 bit 0 RLE4 (else RLE8), bit 1 top-down, bits 2-4 the bit
// count (0, 1, 4, 8, 16, 24, 32 or the bit count of the format), bits 5-6
// 1 for RLE24 and 2 for Huffman 1D in place of bit 0's choice; bytes 1-2
// the width, bytes 3-4 the height (little-endian, 16 bits each); then the
// stream. RLE24 and Huffman 1D are decoded whole and in parts, which must
// give the same block.
//
// Each stream is decoded with the decoders' vector steps and with their
// portable twins, which must give the same block byte for byte.
//
// Where a stream is well formed (it reaches its end-of-bitmap unit, stores
// no pixel outside the block and none below the last row), the result must
// equal that of the plain decoder below, written from the format's rules;
// what a decoder does past those limits is its own choice.
#include <cstring>
#include <vector>

#include "bmp/huffman1d.h"
#include "bmp/rle24.h"
#include "bmp/steps/steps.h"
#include "fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Larger blocks only cost time: the decoders work in 64-bit positions, and a
// 16-bit width and height reach no overflow.
constexpr uint64_t kMaxBlock = 256u << 10;

struct Picture {
  int32_t width;
  int32_t height;
  uint16_t bitCount;
  bool topDown;
  bool rle4;
};

// Decodes `in` by the rules of BI_RLE8 / BI_RLE4 into `out`; false when the
// stream goes beyond what those rules fix.
bool DecodePlainly(const Bytes& in, const Picture& p, Bytes& out) {
  const int64_t s = DibRowStride(p.width, p.bitCount);
  const int64_t h = p.height;
  const auto size = static_cast<int64_t>(out.size());
  const int64_t step = p.topDown ? -s : s;
  auto rowStart = [&](int64_t row) { return p.topDown ? (h - 1 - row) * s : row * s; };
  int64_t row = 0;
  int64_t pos = rowStart(0);
  bool low = false;  // RLE4: the next pixel goes to the low nibble
  auto store = [&](uint32_t v) {
    if (row >= h || pos < 0 || pos >= size) return false;
    auto& b = out[static_cast<size_t>(pos)];
    if (!p.rle4) {
      b = static_cast<uint8_t>(v);
      ++pos;
    } else if (!low) {
      b = static_cast<uint8_t>(v << 4);
      low = true;
    } else {
      b = static_cast<uint8_t>((b & 0xF0) | v);
      ++pos;
      low = false;
    }
    return true;
  };
  size_t i = 0;
  while (i + 2 <= in.size()) {
    const uint32_t b0 = in[i], b1 = in[i + 1];
    if (b0 != 0) {  // encoded run
      for (uint32_t k = 0; k < b0; ++k) {
        const uint32_t v = !p.rle4 ? b1 : (k % 2 == 0 ? b1 >> 4 : b1 & 15);
        if (!store(v)) return false;
      }
      i += 2;
    } else if (b1 == 0) {  // end of line
      ++row;
      pos = rowStart(row);
      low = false;
      i += 2;
    } else if (b1 == 1) {  // end of bitmap
      return true;
    } else if (b1 == 2) {  // delta
      if (i + 4 > in.size()) return false;
      const int64_t dx = in[i + 2], dy = in[i + 3];
      if (!p.rle4) {
        pos += dx + dy * step;
      } else {
        const int64_t m = dx + (low ? 1 : 0);
        pos += m / 2 + dy * step;
        low = m % 2 != 0;
      }
      row += dy;
      i += 4;
    } else {  // absolute run of b1 pixels
      const size_t data = p.rle4 ? (b1 + 1) / 2 : b1;
      const size_t pad = p.rle4 ? (b1 % 4 == 1 || b1 % 4 == 2) : (b1 & 1);
      if (i + 2 + data > in.size()) return false;
      for (uint32_t k = 0; k < b1; ++k) {
        const uint32_t byte = in[i + 2 + (p.rle4 ? k / 2 : k)];
        const uint32_t v = !p.rle4 ? byte : (k % 2 == 0 ? byte >> 4 : byte & 15);
        if (!store(v)) return false;
      }
      i += 2 + data + pad;
    }
  }
  return false;  // no end-of-bitmap unit
}

// RLE24 or Huffman 1D, whole and in parts of a size that the stream's
// length picks; the parts must give the whole stream's block.
int DecodeOtherKinds(const Bytes& stream, const Picture& p, bool huffman) {
  const uint64_t blockSize = static_cast<uint64_t>(DibRowStride(p.width, p.bitCount)) *
                             static_cast<uint64_t>(p.height);
  if (blockSize == 0 || blockSize > kMaxBlock) return 0;
  BitmapState state{};
  state.header.biSize = 64;
  state.header.biWidth = p.width;
  state.header.biHeight = p.height;
  state.header.biPlanes = 1;
  state.header.biBitCount = p.bitCount;
  state.header.biCompression = huffman ? 3 : 4;
  state.os2 = 1;
  state.topDown = p.topDown ? 1 : 0;
  const auto size = static_cast<uint32_t>(blockSize);
  Bytes whole(blockSize, 0), parts(blockSize, 0);
  {
    auto* copy = new uint8_t[stream.size()];
    if (!stream.empty()) std::memcpy(copy, stream.data(), stream.size());
    const ByteRange range{copy, static_cast<uint32_t>(stream.size())};
    if (huffman) {
      DecodeHuffman1d(range, whole.data(), size, state);
    } else {
      DecodeRle24(range, whole.data(), size, state);
    }
    delete[] copy;
  }
  const size_t capacity = (huffman ? kHuffmanMaxCodeBytes : kRle24MaxUnitBytes) + stream.size() % 61;
  RleDecoding rle{};
  HuffmanDecoding fax{};
  size_t next = 0;
  while (next < stream.size() || next == 0) {
    const size_t take = std::min(capacity, stream.size() - next);
    const bool last = next + take == stream.size();
    auto* part = new uint8_t[take];
    if (take != 0) std::memcpy(part, stream.data() + next, take);
    const ByteRange range{part, static_cast<uint32_t>(take)};
    const uint32_t used =
        huffman ? DecodeHuffman1dPart(range, last, parts.data(), size, state, &fax)
                : DecodeRle24Part(range, last, parts.data(), size, state, &rle);
    delete[] part;
    FUZZ_CHECK(used <= take && (used > 0 || last));
    if (last || (huffman ? fax.ended : rle.ended)) break;
    next += used;
  }
  FUZZ_CHECK(whole == parts);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const uint16_t kBitCounts[] = {0, 1, 4, 8, 16, 24, 32, 0};
  Picture p;
  p.rle4 = (data[0] & 1) != 0;
  p.topDown = (data[0] & 2) != 0;
  p.bitCount = kBitCounts[(data[0] >> 2) & 7];
  if (((data[0] >> 2) & 7) == 7) p.bitCount = p.rle4 ? 4 : 8;
  p.width = data[1] | data[2] << 8;
  p.height = data[3] | data[4] << 8;
  const Bytes stream(data + 5, data + size);
  const uint32_t kind = (data[0] >> 5) & 3;
  if (kind == 1 || kind == 2) {
    if (((data[0] >> 2) & 7) == 7) p.bitCount = kind == 1 ? 24 : 1;
    return DecodeOtherKinds(stream, p, kind == 2);
  }

  const uint64_t blockSize =
      static_cast<uint64_t>(DibRowStride(p.width, p.bitCount)) *
      static_cast<uint64_t>(p.height);
  // GetPicture decodes nothing into an empty block.
  if (blockSize == 0 || blockSize > kMaxBlock) return 0;

  BitmapState state{};
  state.header.biSize = 40;
  state.header.biWidth = p.width;
  state.header.biHeight = p.height;
  state.header.biPlanes = 1;
  state.header.biBitCount = p.bitCount;
  state.header.biCompression = p.rle4 ? kBiRle4 : kBiRle8;
  state.header.biSizeImage = static_cast<uint32_t>(blockSize);
  state.topDown = p.topDown ? 1 : 0;

  // Both blocks of their exact size: a stream of its own allocation, too.
  Bytes block(blockSize, 0);
  auto* copy = new uint8_t[stream.size()];
  if (!stream.empty()) std::memcpy(copy, stream.data(), stream.size());
  const ByteRange pixels{copy, static_cast<uint32_t>(stream.size())};
  // Once with the vector steps and once with their portable twins
  // (bmp/steps/steps.h): whatever the stream, the two give the same bytes.
  auto decode = [&](Bytes& into) {
    if (p.rle4) {
      DecodeRle4(pixels, into.data(), static_cast<uint32_t>(blockSize), state);
    } else {
      DecodeRle8(pixels, into.data(), static_cast<uint32_t>(blockSize), state);
    }
  };
  const bool vector = VectorStepsChosen();
  decode(block);
  ChooseVectorSteps(!vector);
  Bytes other(blockSize, 0);
  decode(other);
  ChooseVectorSteps(vector);
  delete[] copy;
  FUZZ_CHECK(block == other);

  Bytes plain(blockSize, 0);
  if (DecodePlainly(stream, p, plain)) {
    if (block != plain) {
      size_t at = 0;
      while (block[at] == plain[at]) ++at;
      std::fprintf(stderr, "RLE%d %dx%d%s bpp %u: byte %zu is %02X, want %02X\n",
                   p.rle4 ? 4 : 8, p.width, p.height,
                   p.topDown ? " top-down" : "", p.bitCount, at, block[at],
                   plain[at]);
      FUZZ_CHECK(block == plain);
    }
  }
  return 0;
}
