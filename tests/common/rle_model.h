// The run-length decoding rule pixel by pixel, as plainly as it can be put,
// for the unit tests and fuzz_rle to hold the module's decoders against.
//
// Portable and free of the module's code. A byte position and a half, each
// pixel stored on its own; BI_RLE8 stores a byte a pixel, BI_RLE4 a nibble,
// high half first. Decoding ends where the decoders are meant to end: at the
// end of bitmap; where the data ends, after storing the pixels whose bytes a
// cut absolute run holds; and top-down once the row counter reaches the
// height. Bottom-up it goes on past the last row and the block's end, so that
// the decoders' early stops there are checked to change nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/common/bitmap_builder.h"
#include "tests/common/rle_streams.h"

namespace bmpgen {

// What the rule gives for one stream: the block, and whether the stream
// stayed inside what the format fixes (it reaches its end of bitmap, no
// unit is cut, and no pixel falls outside the block or below the last row).
// Past those limits the block is still the rule's, but a decoder may stop
// sooner.
struct RleModelResult {
  Bytes block;
  bool wellFormed = true;
};

// `bitCount` sets the row stride alone (a header may declare a depth that
// is not the compression's); `height` counts the rows, `topDown` their order.
inline RleModelResult RleModel(uint32_t compression, uint16_t bitCount, int32_t width,
                               int32_t height, bool topDown, const Bytes& s) {
  const bool nibbles = compression == kRle4;
  const auto stride = static_cast<int64_t>(RowStride(width, bitCount));
  RleModelResult r;
  r.block.assign(static_cast<size_t>(stride * (height > 0 ? height : 0)), 0);
  Bytes& block = r.block;
  const auto size = static_cast<int64_t>(block.size());
  const int64_t step = topDown ? -stride : stride;
  auto rowStart = [&](int64_t t) { return (topDown ? height - 1 - t : t) * stride; };
  int64_t row = 0;
  int64_t pos = rowStart(0);
  int low = 0;  // RLE4: the next pixel goes into the low half
  auto store = [&](int v) {
    if (topDown && row >= height) {  // decoding has ended
      r.wellFormed = false;
      return;
    }
    const bool inside = pos >= 0 && pos < size;
    if (!inside || row >= height) r.wellFormed = false;
    uint8_t* p = inside ? &block[static_cast<size_t>(pos)] : nullptr;
    if (!nibbles) {
      if (p) *p = static_cast<uint8_t>(v);
      ++pos;
    } else if (!low) {
      if (p) *p = static_cast<uint8_t>(v << 4);
      low = 1;
    } else {
      if (p) *p = static_cast<uint8_t>((*p & 0xF0) | v);
      ++pos;
      low = 0;
    }
  };
  auto pixelOf = [&](int b, int k) { return !nibbles ? b : k % 2 == 0 ? b >> 4 : b & 15; };
  size_t at = 0;
  bool ended = false;  // by its end of bitmap
  while (at + 2 <= s.size()) {
    const int n = s[at], b = s[at + 1];
    if (n != 0) {  // an encoded run
      for (int k = 0; k < n; ++k) store(pixelOf(b, k));
      at += 2;
    } else if (b == 0) {  // end of line
      ++row;
      pos = rowStart(row);
      low = 0;
      at += 2;
    } else if (b == 1) {  // end of bitmap
      ended = true;
      break;
    } else if (b == 2) {  // delta
      if (at + 4 > s.size()) break;
      const int dx = s[at + 2], dy = s[at + 3];
      if (!nibbles) {
        pos += dx + dy * step;
      } else {
        const int m = dx + low;
        pos += m / 2 + dy * step;
        low = m % 2;
      }
      row += dy;
      at += 4;
    } else {  // an absolute run of b pixels
      bool cut = false;
      for (int k = 0; k < b && !cut; ++k) {
        const size_t i = at + 2 + static_cast<size_t>(!nibbles ? k : k / 2);
        cut = i >= s.size();
        if (!cut) store(pixelOf(s[i], k));
      }
      if (cut) break;
      static const int kRle4Advance[4] = {2, 3, 3, 2};  // by n mod 4
      at += static_cast<size_t>(!nibbles ? 2 + b + b % 2 : kRle4Advance[b % 4] + (b + 1) / 2);
    }
  }
  if (!ended) r.wellFormed = false;
  return r;
}

}  // namespace bmpgen
