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
#include <cstring>

#include "bmp/bitmap.h"
#include "bmp/rle_common.h"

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

}  // namespace

void DecodeRle4(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                const BitmapState& state) {
  RleCursor c;
  if (!StartRleCursor(state, blockSize, 2, &c)) return;
  ByteRange rest = pixels;
  RleUnit u;
  while (!HasLeftBlock(c) && ReadRleUnit(&rest, 2, &u)) {
    switch (u.kind) {
      case kRleRun:
        StoreRun4(block, c, u.count, u.value);
        c.pos += u.count;
        break;
      case kRleAbsolute:
        StoreAbsolute4(block, c, u.count, u.data);
        c.pos += u.count;
        break;
      case kRleEndOfLine:
        EndRleLine(&c);
        break;
      case kRleDelta:
        MoveRleCursor(&c, u.dx, u.dy);
        break;
    }
  }
}
