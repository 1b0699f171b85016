// The conversion into the forms that every viewer shows: 1-, 2- and 4-bit
// indices into bytes, 16- and 32-bit pixels into blue, green, red.
#include "plugin/picture_parts.h"

namespace {

// One stored row of 1-, 2- or 4-bit indices as one byte each.
void ExpandIndexRow(const uint8_t* src, uint16_t bits, uint32_t width,
                    uint8_t* dst) {
  const uint32_t perByte = 8u / bits;
  const uint32_t top = (1u << bits) - 1;
  for (uint32_t x = 0; x < width; x += perByte) {
    const uint32_t byte = src[x / perByte];
    const uint32_t n = width - x < perByte ? width - x : perByte;
    for (uint32_t k = 0; k < n; ++k) {
      dst[x + k] = static_cast<uint8_t>(byte >> (8 - bits * (k + 1)) & top);
    }
  }
}

}  // namespace

// The stored rows of the picture at its own depth, `from`, into the output
// block of the other form: both are bottom-up. Only the part that the file
// held is converted: both conversions turn a zero pixel into zero bytes, so
// the rest of the zero-filled output block already holds what it would
// give, and the padding of its rows is zero too.
void ConvertStoredRows(const uint8_t* from, const BitmapState& state,
                       const OutputPlan& plan, const PixelRepack& repack,
                       const HeldRows& held, uint8_t* block) {
  const BitmapInfoHeader& b = state.header;
  const auto width = static_cast<uint32_t>(b.biWidth);
  const auto height = static_cast<uint32_t>(b.biHeight);
  const auto fromStride = static_cast<uint32_t>(DibRowStride(b.biWidth, b.biBitCount));
  const auto toStride = static_cast<uint32_t>(DibRowStride(b.biWidth, plan.bitCount));
  const uint32_t outBytes = plan.bitCount / 8u;
  const bool topDown = state.topDown != 0;
  for (uint32_t t = 0; t < held.rows && t < height; ++t) {
    const uint32_t r = topDown ? height - 1 - t : t;
    const uint8_t* src = from + uint64_t{r} * fromStride;
    uint8_t* dst = block + uint64_t{r} * toStride;
    const uint32_t pixels =
        t + 1 == held.rows ? PixelsIn(held.lastBytes, b.biBitCount, width) : width;
    if (plan.conversion == Conversion::kExpandIndices) {
      ExpandIndexRow(src, b.biBitCount, pixels, dst);
    } else {
      RepackRow(src, dst, pixels, pixels * outBytes, repack);
    }
  }
}

// The masks through which the pixels reach the host: the file's, or for a
// conversion to 24 bits of a picture without masks those of its BI_RGB
// layout (5-5-5, or blue, green, red).
ColourMasks MasksOf(const BitmapState& state) {
  if (HasColourMasks(state)) return state.masks;
  if (state.header.biBitCount == 16) return ColourMasks{0x7C00, 0x03E0, 0x001F, 0};
  return ColourMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
}
