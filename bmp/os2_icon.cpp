// The pixels of an OS/2 icon or pointer (bmp/os2_icon.h).
#include "bmp/os2_icon.h"

#include "bmp/byte_range.h"

namespace {

uint8_t ByteAt(ByteRange r, uint64_t pos) { return pos < r.size ? r.data[pos] : 0; }

uint32_t BitAt(ByteRange r, uint64_t rowStart, uint32_t x) {
  return (ByteAt(r, rowStart + x / 8) >> (7 - x % 8)) & 1u;
}

// Blue, green, red of pixel x of the colour row at `rowStart`.
RgbQuad ColourAt(const IconPixels& icon, uint64_t rowStart, uint32_t x) {
  const uint16_t bits = icon.colourBits;
  if (bits <= 8) {
    const uint64_t bit = uint64_t{x} * bits;
    const uint32_t shift = 8 - bits - static_cast<uint32_t>(bit % 8);
    const uint32_t index = (ByteAt(icon.colour, rowStart + bit / 8) >> shift) & ((1u << bits) - 1);
    return icon.palette[index];
  }
  const uint64_t at = rowStart + uint64_t{x} * (bits / 8u);
  if (bits == 16) {
    const uint32_t v = ByteAt(icon.colour, at) | uint32_t{ByteAt(icon.colour, at + 1)} << 8;
    const auto scale = [](uint32_t c) { return static_cast<uint8_t>((c * 255 + 15) / 31); };
    return RgbQuad{scale(v & 31), scale(v >> 5 & 31), scale(v >> 10 & 31), 0};
  }
  return RgbQuad{ByteAt(icon.colour, at), ByteAt(icon.colour, at + 1),
                 ByteAt(icon.colour, at + 2), 0};
}

}  // namespace

void ComposeIcon(const IconPixels& icon, uint16_t outBits, uint8_t* block, uint64_t blockSize) {
  const int64_t outStride = DibRowStride(static_cast<int32_t>(icon.width), outBits);
  if (icon.width > INT32_MAX || !RowsFitBlock(outStride, icon.height, blockSize)) return;
  const auto maskStride = static_cast<uint64_t>(DibRowStride(static_cast<int32_t>(icon.width), 1));
  const auto colourStride =
      icon.kind == kIconColour
          ? static_cast<uint64_t>(DibRowStride(static_cast<int32_t>(icon.width), icon.colourBits))
          : 0;
  const uint32_t outBytes = outBits / 8u;
  for (uint32_t y = 0; y < icon.height; ++y) {
    uint8_t* out = block + static_cast<uint64_t>(outStride) * y;
    const uint64_t xorRow = maskStride * y;
    const uint64_t andRow = maskStride * (uint64_t{icon.height} + y);
    const uint64_t colourRow = colourStride * y;
    // The rows above the last AND row that the file reaches stay as the
    // block holds them, so that a header of a few bytes that declares a
    // huge icon costs no more than the bytes it has.
    if (andRow >= icon.mask.size) break;
    for (uint32_t x = 0; x < icon.width; ++x, out += outBytes) {
      const uint32_t andBit = BitAt(icon.mask, andRow, x);
      const uint32_t xorBit = BitAt(icon.mask, xorRow, x);
      RgbQuad c{0, 0, 0, 0};
      if (andBit == 0) {
        c = icon.kind == kIconColour ? ColourAt(icon, colourRow, x) : icon.palette[xorBit];
        c.rgbReserved = 255;
      } else if (xorBit == 1) {
        c.rgbReserved = 255;  // inverted: black over white
      }
      out[0] = c.rgbBlue;
      out[1] = c.rgbGreen;
      out[2] = c.rgbRed;
      if (outBytes == 4) out[3] = c.rgbReserved;
    }
  }
}
