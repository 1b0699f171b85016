// DecodeRle8: a BI_RLE8 stream into rows of one byte per pixel.
//
// Each unit expands as one block move: an encoded run is a fill, an absolute
// run a copy, both clipped to the block. bmp/rle_common.h describes the units
// and how the end of the data and the block's bounds end decoding.
//
// Most units of a stream lie far from both ends: the whole unit is in the
// data, and every pixel it stores is in the block. ExpandRle8Runs
// (bmp/rle8_fast.cpp) takes those; everything else goes through the careful
// unit-by-unit stores below.
#include <cstring>

#include "bmp/bitmap.h"
#include "bmp/rle_common.h"
#include "bmp/rle_fast.h"

namespace {

struct Rle8 {
  static constexpr uint32_t kPixelsPerByte = 1;

  static void ExpandRuns(ByteRange* rest, uint8_t* block, RleCursor* c, bool vector) {
    ExpandRle8Runs(rest, block, c, vector);
  }

  static void StoreRun(uint8_t* block, const RleCursor& c, uint32_t n, uint8_t v) {
    int64_t first, last;
    if (ClipRleRun(c, n, &first, &last)) {
      std::memset(block + first, v, static_cast<size_t>(last - first));
    }
  }

  static void StoreAbsolute(uint8_t* block, const RleCursor& c, uint32_t n,
                            const uint8_t* data) {
    int64_t first, last;
    if (ClipRleRun(c, n, &first, &last)) {
      std::memcpy(block + first, data + (first - c.pos), static_cast<size_t>(last - first));
    }
  }

  // RLE8 measured no faster with the pages of rows ahead faulted in.
  static void AtNewRow(uint8_t*, RleCursor*) {}
};

}  // namespace

uint32_t DecodeRle8Part(ByteRange part, bool lastPart, uint8_t* block, uint32_t blockSize,
                        const BitmapState& state, StreamDecoding* decoding) {
  return DecodeRlePart<Rle8>(part, lastPart, block, blockSize, state, decoding);
}

void DecodeRle8(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                const BitmapState& state) {
  StreamDecoding decoding{};
  DecodeRle8Part(pixels, true, block, blockSize, state, &decoding);
}
