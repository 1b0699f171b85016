// DecodeRle8: a BI_RLE8 stream into rows of one byte per pixel.
//
// Each unit expands as one block move: an encoded run is a fill, an absolute
// run a copy, both clipped to the block. bmp/rle_common.h describes the units
// and how the end of the data and the block's bounds end decoding.
//
// Most units of a stream lie far from both ends: the whole unit is in the
// data, and every pixel it stores is in the block. ExpandRle8Runs takes those
// with plain pointers and no checks but two per unit; everything else goes
// through the careful unit-by-unit path.
#include <cstring>

#include "bmp/bitmap.h"
#include "bmp/rle_common.h"

namespace {

// Two one-pixel runs in a row, 01 a 01 b, read as one little-endian word:
// the format's very worst case, two pixels for four stream bytes.
constexpr uint32_t kTwoPixelsMask = 0x00FF00FF;
constexpr uint32_t kTwoPixels = 0x00010001;

// The head of the shortest absolute run, 00 03 a b c pad: three pixels for
// six stream bytes.
constexpr uint32_t kAbsoluteOf3 = 0x0300;

// Encoded and absolute runs for as long as the cursor lies at least
// kRleMaxRunPixels before the block's end and the data holds at least
// kRleMaxUnitBytes more: then no unit can reach past either, and each one
// stores exactly what the careful path would. Stops at the first escape that
// is not an absolute run.
void ExpandRle8Runs(ByteRange* rest, uint8_t* block, RleCursor* c) {
  if (c->pos < 0 || c->end - c->pos < kRleMaxRunPixels ||
      rest->size < kRleMaxUnitBytes) {
    return;
  }
  const uint8_t* p = rest->data;
  const uint8_t* const lastUnit = p + (rest->size - kRleMaxUnitBytes);
  uint8_t* out = block + static_cast<uint32_t>(c->pos);
  uint8_t* const lastRun = block + static_cast<uint32_t>(c->end - kRleMaxRunPixels);
  while (p <= lastUnit && out <= lastRun) {
    const uint32_t w = Load32(p);
    if ((w & kTwoPixelsMask) == kTwoPixels) {
      Store16(out, (w >> 8 & 0xFF) | (w >> 16 & 0xFF00));
      out += 2;
      p += 4;
      continue;
    }
    if ((w & 0xFFFF) == kAbsoluteOf3) {
      Store16(out, w >> 16);
      out[2] = p[4];
      out += 3;
      p += 6;
      continue;
    }
    const uint32_t n = p[0];
    const uint32_t v = p[1];
    if (n != 0) {
      FillBytes(out, static_cast<uint8_t>(v), n);
      out += n;
      p += 2;
    } else if (v >= 3) {
      CopyBytes(out, p + 2, v);
      out += v;
      p += 2 + v + (v & 1);
    } else {
      break;
    }
  }
  c->pos = out - block;
  rest->size -= static_cast<uint32_t>(p - rest->data);
  rest->data = p;
}

}  // namespace

uint32_t DecodeRle8Part(ByteRange part, bool lastPart, uint8_t* block,
                        uint32_t blockSize, const BitmapState& state,
                        RleDecoding* decoding) {
  if (!decoding->started) {
    decoding->started = true;
    decoding->ended = !StartRleCursor(state, blockSize, 1, &decoding->cursor);
  }
  if (decoding->ended) return part.size;
  RleCursor c = decoding->cursor;
  ByteRange rest = part;
  RleUnit u;
  while (!HasLeftBlock(c)) {
    ExpandRle8Runs(&rest, block, &c);
    if (!lastPart && !HoldsWholeUnit(rest, 1)) {
      decoding->cursor = c;
      return part.size - rest.size;
    }
    if (!ReadRleUnit(&rest, 1, &u)) break;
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
  decoding->cursor = c;
  decoding->ended = true;
  return part.size;
}

void DecodeRle8(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                const BitmapState& state) {
  RleDecoding decoding{};
  DecodeRle8Part(pixels, true, block, blockSize, state, &decoding);
}
