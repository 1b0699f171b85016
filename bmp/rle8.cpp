// DecodeRle8: a BI_RLE8 stream into rows of one byte per pixel.
//
// Each unit expands as one block move: an encoded run is a fill, an absolute
// run a copy, both clipped to the block. bmp/rle_common.h describes the units
// and how the end of the data and the block's bounds end decoding.
#include <cstring>

#include "bmp/bitmap.h"
#include "bmp/rle_common.h"

void DecodeRle8(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                const BitmapState& state) {
  RleCursor c;
  if (!StartRleCursor(state, blockSize, 1, &c)) return;
  ByteRange rest = pixels;
  RleUnit u;
  while (!HasLeftBlock(c) && ReadRleUnit(&rest, 1, &u)) {
    int64_t first, last;
    switch (u.kind) {
      case kRleRun:
        if (ClipRleRun(c, u.count, &first, &last)) {
          std::memset(block + first, u.value, static_cast<size_t>(last - first));
        }
        c.pos += u.count;
        break;
      case kRleAbsolute:
        if (ClipRleRun(c, u.count, &first, &last)) {
          std::memcpy(block + first, u.data + (first - c.pos),
                      static_cast<size_t>(last - first));
        }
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
