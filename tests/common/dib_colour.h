// The colour that a viewer shows for a pixel of the DIB that the plug-in
// hands over, for the unit tests and the wine tests of the output forms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/common/bitmap_builder.h"

namespace bmpgen {

struct Rgb {
  uint32_t r, g, b;
  bool operator==(const Rgb&) const = default;
  uint32_t operator[](int channel) const { return channel == 0 ? r : channel == 1 ? g : b; }
};

// The colour of pixel (x, y), y counting stored rows, of a BI_RGB DIB given
// as its BITMAPINFO block and its pixel block, as a viewer shows it: an
// index past the colour table is black, as GDI shows it; 16-bit pixels are
// 5-5-5 and keep their 5 bits a channel; 32-bit ones are blue, green, red
// and a byte that is no colour.
inline Rgb DibColourAt(const Bytes& info, const Bytes& pixels, int32_t x, int32_t y) {
  const uint32_t bits = Get16(info, 14);
  const auto width = static_cast<int32_t>(Get32(info, 4));
  const size_t row = static_cast<size_t>(RowStride(width, bits)) * static_cast<size_t>(y);
  const uint8_t* p = pixels.data() + row;
  if (bits <= 8) {
    const uint32_t bit = static_cast<uint32_t>(x) * bits;
    const uint32_t index = (p[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    if (index >= Get32(info, 32) || 40 + 4 * (index + 1) > info.size()) return {0, 0, 0};
    const uint8_t* q = info.data() + 40 + 4 * index;
    return {q[2], q[1], q[0]};
  }
  if (bits == 16) {
    const uint32_t v = p[2 * x] | p[2 * x + 1] << 8;
    return {v >> 10 & 31, v >> 5 & 31, v & 31};
  }
  const uint8_t* q = p + static_cast<size_t>(x) * (bits / 8);
  return {q[2], q[1], q[0]};
}

// An 8-bit channel at 5 bits, by the same rounding as every other scaling.
inline uint32_t To5Bits(uint32_t v) { return (2 * v * 31 + 255) / 510; }

}  // namespace bmpgen
