// Every decoder of the table of stream decoders (bmp/stream_decoders.h) on
// its own, over a pixel block of exactly the picture's size, so that
// AddressSanitizer sees every byte read past the stream or written past the
// block.
//
// Input: byte 0 bits 0 and 6 the decoder (row bit0 + 2 x bit6 of the table:
// RLE8, RLE4, RLE24, Huffman 1D), bit 1 top-down, bits 2-4 the bit count
// (0, 1, 4, 8, 16, 24, 32, or 7 for the decoder's own); bytes 1-2 the
// width, bytes 3-4 the height (little-endian, 16 bits each); then the
// stream.
//
// With bit 5 of byte 0 set, the picture is as large as a header can make it:
// bytes 1-4 the width and 5-8 the height (32 bits each, a negative height
// top-down), bytes 9-10 the bit count, then the stream. Its block is
// reserved at its real size when that fits in 32 bits, as a 64-bit host
// hands it over, and only the pages that the decoders write cost anything;
// a picture whose block cannot be described is given a block of a few bytes,
// which the decoders must leave alone.
//
// Each stream is decoded with the decoders' vector steps and with their
// portable twins, which must give the same block byte for byte, and in
// parts of a size that the stream's length picks, which must give the
// whole stream's block.
//
// Where an RLE8 or RLE4 stream is well formed (it reaches its end-of-bitmap
// unit, stores no pixel outside the block and none below the last row), the
// result must equal that of the plain decoder of tests/common/rle_model.h,
// written from the format's rules; what a decoder does past those limits is
// its own choice.
#include <sys/mman.h>
#include <unistd.h>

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

// The table's decoder that byte 0 chooses, and the state of a picture of it.
const StreamDecoder& ChosenDecoder(uint8_t flags) {
  const uint32_t row = ((flags & 1) | (flags >> 5 & 2)) % kStreamDecoderCount;
  return kStreamDecoders[row];
}

uint16_t OwnBitCount(const StreamDecoder& d) {
  if (d.bitCount != 0) return d.bitCount;
  return d.compression == kBiRle4 ? 4 : 8;
}

BitmapState StateOf(const StreamDecoder& d, int32_t width, int32_t height, bool topDown,
                    uint16_t bitCount) {
  BitmapState state{};
  state.header.biSize = d.header == HeaderKind::kOs2v2 ? 64 : 40;
  state.os2v2 = d.header == HeaderKind::kOs2v2 ? 1 : 0;
  state.header.biWidth = width;
  state.header.biHeight = height;
  state.header.biPlanes = 1;
  state.header.biBitCount = bitCount;
  state.header.biCompression = d.compression;
  state.topDown = topDown ? 1 : 0;
  return state;
}

void Decode(const StreamDecoder& d, ByteRange pixels, uint8_t* block, uint32_t blockSize,
            const BitmapState& state) {
  DecodeWholeStream(d, pixels, block, blockSize, state);
}

// A block of the portable platform, reserved and committed only where it is
// written; null when there is no room.
struct ReservedBlock {
  explicit ReservedBlock(uint32_t size) {
    PortableSetAllocLimit(kSixtyFourBitHostLimit);
    bytes = static_cast<uint8_t*>(PlatformBufferAlloc(size));
  }
  ~ReservedBlock() {
    if (bytes != nullptr) PlatformBufferFree(bytes);
  }
  uint8_t* bytes;
};

// The pages of a reserved block that hold something: those written, which
// alone are resident.
std::vector<uint8_t> ResidentPages(const uint8_t* block, uint64_t size) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<uint8_t> resident((size + page - 1) / page, 0);
  FUZZ_CHECK(mincore(const_cast<uint8_t*>(block), size, resident.data()) == 0);
  return resident;
}

// Pictures of extreme sizes: the decoders with their vector steps and with
// the portable twins write the same bytes, and nothing outside the rows.
void FuzzExtremeSizes(const uint8_t* data, size_t size) {
  if (size < 11) return;
  const StreamDecoder& d = ChosenDecoder(data[0]);
  const auto width = static_cast<int32_t>(ReadU32(data + 1));
  const auto height = static_cast<int32_t>(ReadU32(data + 5));
  const uint16_t bitCount = d.bitCount != 0 ? d.bitCount : ReadU16(data + 9);
  BitmapState state = StateOf(d, width, height < 0 && height != INT32_MIN ? -height : height,
                              height < 0, bitCount);
  const ByteRange pixels{data + 11, static_cast<uint32_t>(size - 11)};
  const uint64_t blockSize = ComputedImageSize(state);
  const bool vector = VectorStepsChosen();
  if (blockSize == kNoSize || blockSize > UINT32_MAX || blockSize == 0) {
    // No block can hold these rows: a few bytes must stay as they are.
    uint8_t few[16] = {};
    Decode(d, pixels, few, sizeof few, state);
    ChooseVectorSteps(!vector);
    Decode(d, pixels, few, sizeof few, state);
    ChooseVectorSteps(vector);
    for (const uint8_t b : few) FUZZ_CHECK(b == 0);
    return;
  }
  const ReservedBlock one(static_cast<uint32_t>(blockSize));
  const ReservedBlock two(static_cast<uint32_t>(blockSize));
  PortableReset();
  if (one.bytes == nullptr || two.bytes == nullptr) return;
  Decode(d, pixels, one.bytes, static_cast<uint32_t>(blockSize), state);
  ChooseVectorSteps(!vector);
  Decode(d, pixels, two.bytes, static_cast<uint32_t>(blockSize), state);
  ChooseVectorSteps(vector);
  // Blocks of up to 16 MiB are on the heap, compared whole.
  if (blockSize <= (16u << 20)) {
    FUZZ_CHECK(std::memcmp(one.bytes, two.bytes, blockSize) == 0);
    return;
  }
  const std::vector<uint8_t> a = ResidentPages(one.bytes, blockSize);
  const std::vector<uint8_t> b = ResidentPages(two.bytes, blockSize);
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  for (size_t i = 0; i < a.size(); ++i) {
    if (((a[i] | b[i]) & 1) == 0) continue;
    const uint64_t at = i * page;
    const uint64_t n = blockSize - at < page ? blockSize - at : page;
    FUZZ_CHECK(std::memcmp(one.bytes + at, two.bytes + at, n) == 0);
  }
}

// The stream in parts, each its own allocation, as a file read by name
// hands them over.
Bytes DecodeInParts(const StreamDecoder& d, const Bytes& stream, uint32_t blockSize,
                    const BitmapState& state) {
  Bytes block(blockSize, 0);
  const size_t capacity = d.maxUnitBytes + stream.size() % 61;
  StreamDecoding decoding{};
  Bytes part;
  size_t next = 0;
  for (;;) {
    const size_t take = std::min(stream.size() - next, capacity - part.size());
    part.insert(part.end(), stream.begin() + static_cast<ptrdiff_t>(next),
                stream.begin() + static_cast<ptrdiff_t>(next + take));
    next += take;
    const bool last = next == stream.size();
    auto* exact = new uint8_t[part.size() + 1];
    if (!part.empty()) std::memcpy(exact, part.data(), part.size());
    const uint32_t used = d.decodePart(ByteRange{exact, static_cast<uint32_t>(part.size())},
                                       last, block.data(), blockSize, state, &decoding);
    delete[] exact;
    FUZZ_CHECK(used <= part.size());
    if (last || decoding.ended) break;
    part.erase(part.begin(), part.begin() + used);
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  if ((data[0] & 0x20) != 0) {
    FuzzExtremeSizes(data, size);
    return 0;
  }
  static const uint16_t kBitCounts[] = {0, 1, 4, 8, 16, 24, 32, 0};
  const StreamDecoder& decoder = ChosenDecoder(data[0]);
  const uint32_t compression = decoder.compression;
  const bool topDown = (data[0] & 2) != 0;
  uint16_t bitCount = kBitCounts[(data[0] >> 2) & 7];
  if (((data[0] >> 2) & 7) == 7) bitCount = OwnBitCount(decoder);
  const int32_t width = data[1] | data[2] << 8;
  const int32_t height = data[3] | data[4] << 8;
  const Bytes stream(data + 5, data + size);
  // A decoder chosen by its bit count is a row of the table only at it.
  if (decoder.bitCount != 0 && bitCount != decoder.bitCount) return 0;

  const uint64_t blockSize =
      static_cast<uint64_t>(DibRowStride(width, bitCount)) * static_cast<uint64_t>(height);
  // GetPicture decodes nothing into an empty block.
  if (blockSize == 0 || blockSize > kMaxBlock) return 0;
  const BitmapState state = StateOf(decoder, width, height, topDown, bitCount);
  FUZZ_CHECK(FindStreamDecoder(state) == &decoder);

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
  FUZZ_CHECK(DecodeInParts(decoder, stream, static_cast<uint32_t>(blockSize), state) == block);
  if (compression != kBiRle8 && compression != kBiRle4) return 0;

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
