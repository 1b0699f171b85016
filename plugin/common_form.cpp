// The conversion into the forms that every viewer shows: 1-, 2- and 4-bit
// indices into bytes, 16- and 32-bit pixels into blue, green, red; and of
// 64-bit pixels, which no viewer shows, into 32- or 24-bit ones.
#include "bmp/pixels64.h"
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

// The stored bytes of the picture at its own depth, `from`, into the output
// block of the other form: both are bottom-up. Only the spans that the file
// held, or the stream stored, are converted, each of its rows from the
// first pixel that the span reaches to the last: both conversions turn a
// zero pixel into zero bytes, so the rest of the zero-filled output block
// already holds what it would give, and the padding of its rows is zero
// too. Spans may overlap; a pixel converted twice comes out the same.
void ConvertStoredRows(const uint8_t* from, const BitmapState& state, const OutputPlan& plan,
                       const PixelRepack& repack, const HeldSpans& held, uint8_t* block) {
  const BitmapInfoHeader& b = state.header;
  const auto width = static_cast<uint32_t>(b.biWidth);
  const auto height = static_cast<uint32_t>(b.biHeight);
  const uint16_t bits = b.biBitCount;
  const auto fromStride = static_cast<uint32_t>(DibRowStride(b.biWidth, bits));
  const auto toStride = static_cast<uint32_t>(DibRowStride(b.biWidth, plan.bitCount));
  const uint32_t outBytes = plan.bitCount / 8u;
  if (fromStride == 0 || bits == 0) return;
  for (uint32_t i = 0; i < held.count; ++i) {
    const StoredSpan& span = held.spans[i];
    const uint32_t b0 = span.from;
    const uint32_t b1 = Min32(span.to, fromStride);
    // Pixels [p0, p1) of each row: p0 starts a byte at every depth that is
    // expanded, and a whole pixel at 16, 32 and 64 bits.
    const uint32_t p0 = static_cast<uint32_t>(uint64_t{b0} * 8 / bits);
    const uint32_t p1 = Min32((uint64_t{b1} * 8 + bits - 1) / bits, width);
    if (p0 >= p1) continue;
    for (uint32_t r = span.firstRow; r < span.endRow && r < height; ++r) {
      const uint8_t* src = from + uint64_t{r} * fromStride + uint64_t{p0} * bits / 8;
      uint8_t* dst = block + uint64_t{r} * toStride + uint64_t{p0} * outBytes;
      if (plan.conversion == Conversion::kExpandIndices) {
        ExpandIndexRow(src, bits, p1 - p0, dst);
      } else if (plan.conversion == Conversion::kFrom64) {
        if (outBytes == 4) {
          ConvertRow64To32(src, dst, p1 - p0);
        } else {
          ConvertRow64To24(src, dst, p1 - p0);
        }
      } else {
        RepackRow(src, dst, p1 - p0, (p1 - p0) * outBytes, repack);
      }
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
