// The kinds of bitmap beyond stored rows and RLE8/RLE4, made with
// bitmap_builder.h for the unit tests and the wine tests alike: OS/2 2.x
// headers, RLE24 and Huffman 1D files under them, 64-bit pixels, and JPEG or
// PNG streams wrapped in a bitmap. Beside them the per-pixel models of RLE24
// and of 64-bit pixels, which the decoders' own tests share. Portable and
// header-only, free of the module's code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/common/bitmap_builder.h"

namespace bmpgen {

constexpr uint32_t kHuffman1d = 3;  // compression 3 at 1 bit
constexpr uint32_t kRle24 = 4;      // compression 4 at 24 bits, OS/2 2.x
constexpr uint32_t kJpeg = 4;       // compression 4 at bit count 0, Windows
constexpr uint32_t kPng = 5;

// An OS/2 2.x info header of `size` bytes (16 to 64, but not 40, 52 or 56,
// which are Windows ones; 20 or more to hold the compression): the first
// `size` bytes of the 40-byte fields, then zeros for the OS/2 fields past
// 40 (units, recording, rendering, colour encoding), with no masks.
inline Layout Os2v2(uint32_t size, int32_t width, int32_t height, uint16_t bitCount,
                    uint32_t compression) {
  Layout l;
  l.headerSize = size;
  l.width = width;
  l.height = height;
  l.bitCount = bitCount;
  l.compression = compression;
  l.masks = false;
  l.headerBytes = size;
  return l;
}

// A 24-bit RLE24 file: the stream at bfOffBits, its size in the header
// where the header is long enough to have that field (+20, so 24 bytes).
inline Bytes Rle24File(uint32_t headerSize, int32_t width, int32_t height, const Bytes& stream) {
  Layout l = Os2v2(headerSize, width, height, 24, kRle24);
  if (headerSize >= 24) l.sizeImage = static_cast<uint32_t>(stream.size());
  l.palette = Bytes{};
  l.pixels = stream;
  return Build(l);
}

// A 1-bit Huffman 1D file with a two-entry colour table: white (index 0)
// as given, black (index 1) as given, 4 bytes each (blue, green, red, 0).
inline Bytes HuffmanFile(uint32_t headerSize, int32_t width, int32_t height, const Bytes& stream,
                         const Bytes& palette = Hex("FF FF FF 00 00 00 00 00")) {
  Layout l = Os2v2(headerSize, width, height, 1, kHuffman1d);
  if (headerSize >= 24) l.sizeImage = static_cast<uint32_t>(stream.size());
  if (headerSize >= 36) l.clrUsed = 2;
  l.palette = palette;
  l.pixels = stream;
  return Build(l);
}

// A 64-bit BI_RGB file under a 40-byte header: rows as given, width x 8
// bytes each (never padded).
inline Bytes Pixels64File(int32_t width, int32_t height, const Bytes& rows) {
  Layout l;
  l.width = width;
  l.height = height;
  l.bitCount = 64;
  l.palette = Bytes{};
  l.pixels = rows;
  return Build(l);
}

// A JPEG (kJpeg) or PNG (kPng) stream in a bitmap: bit count 0, the stream
// at bfOffBits, `sizeImage` its length (0: to the end of the file). `tail`
// bytes follow the stream, which a file with a true size does not read.
inline Bytes EmbeddedFile(uint32_t compression, int32_t width, int32_t height,
                          const Bytes& stream, int64_t sizeImage = -1, uint32_t headerSize = 40,
                          const Bytes& tail = Bytes{}) {
  Layout l;
  l.headerSize = headerSize;
  l.width = width;
  l.height = height;
  l.bitCount = 0;
  l.compression = compression;
  l.sizeImage = sizeImage < 0 ? static_cast<uint32_t>(stream.size())
                              : static_cast<uint32_t>(sizeImage);
  l.palette = Bytes{};
  Bytes pixels = stream;
  Append(pixels, tail);
  l.pixels = pixels;
  return Build(l);
}

// ---------------- RLE24, pixel by pixel

// The block that an RLE24 stream gives, laid out as a DIB's rows (stored
// row 0 first), byte by byte: encoded runs of one pixel, absolute runs of
// that many pixels padded to an even number of bytes, end of row, end of
// picture and delta. It ends at the end of the picture; where the data
// ends, after the whole pixels of a cut absolute run; and top-down once the
// row counter reaches the height. Bottom-up it goes on past the rows, so
// that a decoder's early stops are checked to change nothing. A run past the
// row's end goes on into the bytes that follow it.
inline Bytes Rle24Model(int32_t width, int32_t height, bool topDown, const Bytes& s) {
  const auto stride = static_cast<int64_t>(RowStride(width, 24));
  Bytes block(static_cast<size_t>(stride * height));
  const auto size = static_cast<int64_t>(block.size());
  const int64_t step = topDown ? -stride : stride;
  auto rowStart = [&](int64_t t) { return (topDown ? height - 1 - t : t) * stride; };
  int64_t row = 0;
  int64_t pos = rowStart(0);
  auto store = [&](const uint8_t* pixel) {
    for (int k = 0; k < 3; ++k, ++pos) {
      if (pos >= 0 && pos < size) block[static_cast<size_t>(pos)] = pixel[k];
    }
  };
  size_t at = 0;
  while (at + 2 <= s.size() && !(topDown && row >= height)) {
    const int n = s[at], b = s[at + 1];
    if (n != 0) {
      if (at + 4 > s.size()) break;
      for (int k = 0; k < n; ++k) store(&s[at + 1]);
      at += 4;
    } else if (b == 0) {
      ++row;
      pos = rowStart(row);
      at += 2;
    } else if (b == 1) {
      break;
    } else if (b == 2) {
      if (at + 4 > s.size()) break;
      pos += 3 * s[at + 2] + s[at + 3] * step;
      row += s[at + 3];
      at += 4;
    } else {
      bool cut = false;
      for (int k = 0; k < b && !cut; ++k) {
        const size_t i = at + 2 + 3 * static_cast<size_t>(k);
        cut = i + 3 > s.size();
        if (!cut) store(&s[i]);
      }
      if (cut) break;
      at += static_cast<size_t>(2 + 3 * b + b % 2);
    }
  }
  return block;
}

// ---------------- 64-bit pixels, by the formulas

// The sRGB code of a linear value v / 8192, clamped to 0..1, in double.
inline int Srgb8(int v) {
  const double x = std::min(1.0, std::max(0.0, v / 8192.0));
  const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  return static_cast<int>(std::floor(255 * s + 0.5));
}

// Alpha v / 8192, clamped to 0..1 and scaled to 0..255 with no curve.
inline int Alpha8(int v) {
  const double a = std::min(1.0, std::max(0.0, v / 8192.0));
  return static_cast<int>(std::floor(255 * a + 0.5));
}

// One 16-bit sample, little-endian.
inline void PutSample64(Bytes& b, int v) {
  Put16(b, static_cast<uint16_t>(static_cast<int16_t>(v)));
}

// The DIB rows (stored row 0 first) of 64-bit rows `src` in `width` pixels,
// as 32-bit pixels (blue, green, red, alpha) or 24-bit ones.
inline Bytes Pixels64Model(int32_t width, int32_t height, const Bytes& src, uint32_t bitCount) {
  const auto stride = static_cast<size_t>(RowStride(width, bitCount));
  Bytes block(stride * static_cast<size_t>(height));
  auto sample = [&](size_t i) {
    return static_cast<int>(static_cast<int16_t>(Get16(src, 2 * i)));
  };
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      const size_t p = (y * static_cast<size_t>(width) + x) * 4;
      uint8_t* out = block.data() + y * stride + x * (bitCount / 8);
      if (2 * (p + 4) > src.size()) continue;  // beyond the file: 0
      for (size_t c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(Srgb8(sample(p + c)));
      if (bitCount == 32) out[3] = static_cast<uint8_t>(Alpha8(sample(p + 3)));
    }
  }
  return block;
}

// RLE24 streams of every unit, and of the faults that a stream may have,
// for the unit tests and the wine test alike: each loads in header sizes
// from the shortest OS/2 2.x one to the longest, in both row orders, as
// Rle24Model gives.
struct Rle24Stream {
  const char* name;
  int32_t width, height;
  const char* stream;
};
inline constexpr Rle24Stream kRle24Streams[] = {
    {"encoded runs and end of picture", 3, 2, "03 01 02 03 00 00 02 0A 0B 0C 01 0D 0E 0F 00 01"},
    {"absolute runs, odd and even, padded", 3, 2,
     "00 03 01 02 03 04 05 06 07 08 09 00 00 00 00 "
     "00 04 11 12 13 14 15 16 17 18 19 1A 1B 1C 00 01"},
    {"a delta across and up", 4, 3, "01 01 02 03 00 02 02 01 02 AA BB CC 00 01"},
    {"a run past the row's end", 2, 3, "05 40 50 60 00 01"},
    {"cut inside an absolute run: its whole pixels kept", 3, 2,
     "01 09 08 07 00 00 00 03 01 02 03 04"},
    {"cut inside an encoded run", 3, 2, "02 09 08 07 00 00 02 01"},
    {"no end of picture", 2, 2, "02 33 44 55 00 00 01 66 77 88"},
    {"more rows than the picture", 1, 2, "01 01 01 01 00 00 01 02 02 02 00 00 01 03 03 03 00 01"},
    // Longer than the rows it gives: a header of 20 bytes declares no size,
    // and by name the stream still runs to the end of the file.
    {"a stream longer than its rows", 2, 2,
     "01 01 02 03 01 04 05 06 00 00 01 07 08 09 01 0A 0B 0C 00 01"},
};


}  // namespace bmpgen
