// DecodeRle4: a BI_RLE4 stream into rows of two pixels per byte, the even
// column in the high nibble.
//
// The cursor counts nibbles, so a pixel's byte is pos / 2 and its half is
// pos % 2 (odd: the low nibble). A run stores at most one lone nibble at each
// end and moves whole bytes in between: an encoded run as a fill, an absolute
// run as a copy when its nibbles line up with the block's and as bytes built
// from two neighbouring data nibbles when they do not. bmp/rle_common.h
// describes the units and how the end of the data and the block's bounds end
// decoding.
//
// As in RLE8, the units that lie far from both ends of the block and of the
// data are taken by ExpandRle4Runs (bmp/rle4_fast.cpp) with a byte pointer
// and a half, and only the rest by the careful stores below.
#include <cstring>

#include "bmp/bitmap.h"
#include "bmp/rle_common.h"
#include "bmp/rle_fast.h"

namespace {


uint8_t NibbleAt(const uint8_t* bytes, int64_t i) {
  const uint8_t b = bytes[i >> 1];
  return static_cast<uint8_t>(i & 1 ? b & 0x0F : b >> 4);
}

// A pixel in a low half keeps the high nibble beside it.
void StoreLowHalf(uint8_t* byte, uint8_t v) {
  *byte = static_cast<uint8_t>((*byte & 0xF0) | v);
}

// An encoded run takes its pixels from b high nibble first, wherever it
// starts, so from an odd column every whole byte holds b's nibbles swapped.
// A final pixel in a high half clears the low nibble beside it.
void StoreRun4(uint8_t* block, const RleCursor& c, uint32_t n, uint8_t b) {
  int64_t first, last;
  if (!ClipRleRun(c, n, &first, &last)) return;
  const uint8_t fill = c.pos & 1 ? static_cast<uint8_t>(b << 4 | b >> 4) : b;
  if (first & 1) StoreLowHalf(&block[first++ >> 1], fill & 0x0F);
  std::memset(block + (first >> 1), fill, static_cast<size_t>((last - first) >> 1));
  if (last & 1) block[last >> 1] = fill & 0xF0;
}

// An absolute run's nibble k goes to nibble pos + k of the block. From an
// even column the data bytes are the block's bytes; from an odd one each
// whole byte takes the low nibble of one data byte and the high nibble of the
// next. As in a run, a final pixel in a high half clears its low nibble.
void StoreAbsolute4(uint8_t* block, const RleCursor& c, uint32_t n,
                    const uint8_t* data) {
  int64_t first, last;
  if (!ClipRleRun(c, n, &first, &last)) return;
  int64_t k = first - c.pos;
  if (first & 1) StoreLowHalf(&block[first++ >> 1], NibbleAt(data, k++));
  uint8_t* out = block + (first >> 1);
  const uint8_t* in = data + (k >> 1);
  const int64_t bytes = (last - first) >> 1;
  if ((k & 1) == 0) {
    std::memcpy(out, in, static_cast<size_t>(bytes));
  } else {
    for (int64_t i = 0; i < bytes; ++i) {
      out[i] = static_cast<uint8_t>(in[i] << 4 | in[i + 1] >> 4);
    }
  }
  if (last & 1) block[last >> 1] = static_cast<uint8_t>(NibbleAt(data, k + 2 * bytes) << 4);
}

// The pages of the next 64 KiB of stream rows, faulted in one after another
// just before the decoder writes them (PlatformFaultInPages): a fault met
// among the decoder's short stores costs more than one of a tight row of
// faults (bench/RESULTS.md, "Figures quoted in the code's comments"); the
// RLE8 decoder gains nothing from it and goes without. Called at the start
// of each row, and rarely, so out of line.
// (The loader faults in the whole block first for a stream at least as long
// as the block; there these touches find their pages present and cost
// little.)
constexpr uint32_t kFaultAheadBytes = 1u << 16;

__attribute__((noinline)) void FaultInRowsAhead(uint8_t* block, RleCursor* c) {
  if (c->row < c->faultedRows || c->row >= c->height) return;
  // A row's nibbles, 64 bits wide: a row may hold 2^32 of them and more.
  const int64_t step = c->rowStep < 0 ? -c->rowStep : c->rowStep;
  const int64_t window = 2 * int64_t{kFaultAheadBytes};
  if (step <= 0) return;
  // Rows shorter than the window are faulted in whole, as many as fill it; a
  // longer row only as far as the window reaches from its start, so that a
  // row of gigabytes is not committed ahead of what the stream writes.
  int64_t rows = step < window ? window / step : 1;
  if (rows > c->height - c->row) rows = c->height - c->row;
  const int64_t lastStart = c->rowStart + (rows - 1) * c->rowStep;
  int64_t first = (c->rowStart < lastStart ? c->rowStart : lastStart) >> 1;
  int64_t end = ((c->rowStart > lastStart ? c->rowStart : lastStart) +
                 (step < window ? step : window)) >> 1;
  if (first < 0) first = 0;
  if (end > c->end >> 1) end = c->end >> 1;
  if (first < end) PlatformFaultInPages(block + first, static_cast<uint32_t>(end - first));
  c->faultedRows = c->row + rows;
}

struct Rle4 {
  static constexpr uint32_t kPixelsPerByte = 2;

  static void ExpandRuns(ByteRange* rest, uint8_t* block, RleCursor* c, bool vector) {
    if (vector) {
      ExpandRle4RunsByVector(rest, block, c);
    } else {
      ExpandRle4Runs(rest, block, c);
    }
  }
  static void StoreRun(uint8_t* block, const RleCursor& c, uint32_t n, uint8_t v) {
    StoreRun4(block, c, n, v);
  }
  static void StoreAbsolute(uint8_t* block, const RleCursor& c, uint32_t n,
                            const uint8_t* data) {
    StoreAbsolute4(block, c, n, data);
  }
  static void AtNewRow(uint8_t* block, RleCursor* c) { FaultInRowsAhead(block, c); }
};

}  // namespace

uint32_t DecodeRle4Part(ByteRange part, bool lastPart, uint8_t* block, uint32_t blockSize,
                        const BitmapState& state, StreamDecoding* decoding) {
  return DecodeRlePart<Rle4>(part, lastPart, block, blockSize, state, decoding);
}

void DecodeRle4(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                const BitmapState& state) {
  StreamDecoding decoding{};
  DecodeRle4Part(pixels, true, block, blockSize, state, &decoding);
}
