// The fast path of the RLE8 decoder (bmp/rle8.cpp): the units of a stream
// that lie far from both ends of the block and of the data, taken with plain
// pointers and no checks but two per unit.
#include <algorithm>
#include <cstring>

#include "bmp/rle_common.h"
#include "bmp/rle_fast.h"

namespace {

// Two one-pixel runs in a row, 01 a 01 b, read as one little-endian word:
// the format's very worst case, two pixels for four stream bytes.
constexpr uint32_t kTwoPixelsMask = 0x00FF00FF;
constexpr uint32_t kTwoPixels = 0x00010001;

// An encoded run of 16 to 255 pixels in sixteen 16-byte stores, which take
// less time than a block move for each run (bench/RESULTS.md). Only when
// UseVectorSteps().
PELORIN_VECTOR_HELPER void FillRunByVector(uint8_t* out, uint8_t v, uint32_t n) {
  FillUpTo<256>(out, v, n);
}

}  // namespace

void ExpandRle8Runs(ByteRange* rest, uint8_t* block, RleCursor* c, bool vector) {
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
      // A stretch of them goes 32 runs at a time, each step checking the
      // bounds as the loop does.
      const auto steps = static_cast<uint32_t>(
          std::min((lastUnit - p) / 64, (lastRun - out) / 32));
      const uint32_t done = vector ? ExpandRle8OnePixelRuns<true>(p, out, steps)
                                   : ExpandRle8OnePixelRuns<false>(p, out, steps);
      p += 64 * done;
      out += 32 * done;
      if (done != 0) continue;
      Store16(out, (w >> 8 & 0xFF) | (w >> 16 & 0xFF00));
      out += 2;
      p += 4;
      continue;
    }
    if ((w & 0xFFFF) == kAbsoluteOf3) {
      // A stretch of absolute runs of 3 in a loop of its own, with one bound
      // in place of two: each unit moves p on six bytes and out three, so
      // while p stays at or before `stop`, out stays at or before lastRun.
      const uint8_t* const stop =
          lastUnit - p <= 2 * (lastRun - out) ? lastUnit : p + 2 * (lastRun - out);
      do {
        const uint32_t pixels = Load32(p + 2);
        Store16(out, pixels);
        out[2] = static_cast<uint8_t>(pixels >> 16);
        out += 3;
        p += 6;
      } while (__builtin_expect(p <= stop && (Load32(p) & 0xFFFF) == kAbsoluteOf3, 1));
      continue;
    }
    const uint32_t n = p[0];
    const uint32_t v = p[1];
    if (n != 0) {
      if (vector && n >= 16) {
        FillRunByVector(out, static_cast<uint8_t>(v), n);
      } else {
        FillBytes(out, static_cast<uint8_t>(v), n);
      }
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

