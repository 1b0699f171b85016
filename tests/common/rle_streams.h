// Run-length streams for test bitmaps: named BI_RLE8 and BI_RLE4 streams,
// long mixed ones such as an encoder makes, and the bitmaps that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/bitmap_builder.h"

namespace bmpgen {

inline constexpr uint32_t kRle8 = 1;  // BI_RLE8
inline constexpr uint32_t kRle4 = 2;  // BI_RLE4

// The name of a compression, to tell its cases apart in a report.
inline const char* RleName(uint32_t compression) {
  return compression == kRle8 ? "RLE8" : compression == kRle4 ? "RLE4" : "RLE?";
}

// The depth of a compression's pixels, which its bitmaps declare.
inline uint16_t RleBitCount(uint32_t compression) { return compression == kRle4 ? 4 : 8; }

struct Stream {
  const char* name;
  int32_t width;
  int32_t height;  // negative: top-down
  const char* hex;
};

// RLE8 streams: encoded runs, absolute runs of odd length (with their pad
// byte) and even length, deltas, ends of line, runs past the row, streams
// that end early or never end, deltas that leave the picture.
inline const std::vector<Stream>& Rle8Streams() {
  static const std::vector<Stream> kStreams = {
      {"rle8_runs_abs_delta", 5, 3,
       "03 11 00 03 0A 0B 0C 00 00 00 00 02 01 00 02 22 00 00 "
       "00 04 01 02 03 04 00 01"},
      {"rle8_topdown", 4, -2, "02 0A 00 00 04 0B 00 01"},
      {"rle8_delta_rows", 4, 3, "01 03 00 02 02 01 01 04 00 00 01 05 00 01"},
      {"rle8_run_past_row", 3, 2, "06 0A 00 01"},
      {"rle8_no_eob", 4, 2, "02 01 00 00 02 02"},
      {"rle8_cut_unit", 4, 2, "02 01 00 03 0A"},
      {"rle8_eol_after_last", 2, 1, "02 07 00 00 00 00 01 08 00 01"},
      {"rle8_delta_out_topdown", 4, -2, "01 01 00 02 00 05 01 02 00 01"},
      {"rle8_abs_255", 4, 4,
       "00 FF 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "
       "11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 00 01"},
      {"rle8_big_delta", 8, 8, "00 02 FF FF 01 09 00 01"},
  };
  return kStreams;
}

inline const std::vector<Stream>& Rle4Streams() {
  static const std::vector<Stream> kStreams = {
      {"rle4_runs_abs_delta", 8, 3,
       "05 12 00 00 00 03 12 3F 01 90 00 00 00 02 01 00 "
       "00 05 12 34 5F 00 00 01"},
      {"rle4_odd_column", 4, 1, "01 F0 00 03 12 30 00 01"},
      {"rle4_topdown", 8, -3, "01 50 00 02 02 01 01 60 00 00 01 70 00 01"},
      {"rle4_run_past_row", 1, 2, "0A 12 00 00 01 30 00 01"},
      {"rle4_abs_even", 8, 1, "00 04 12 34 00 06 12 34 56 00 00 01"},
      {"rle4_no_eob", 8, 2, "04 12 00 00 04 34"},
      {"rle4_cut_unit", 8, 2, "04 12 00 05 12"},
      {"rle4_delta_out_topdown", 8, -2, "01 10 00 02 00 05 01 20 00 01"},
  };
  return kStreams;
}

// A long stream of every kind of unit, row after row, such as an encoder
// makes for a real picture: runs of two (one output byte of RLE4), short and
// long runs, absolute runs of every length mod 4, now and then a delta;
// every row ends with an end of line, the stream with an end of bitmap. Each
// seed gives streams of its own.
inline Bytes MixedStream(int32_t width, int32_t height, bool rle4,
                         uint32_t seed = 1) {
  Bytes b;
  uint32_t state = seed;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int32_t row = 0; row < height; ++row) {
    int32_t x = 0;
    while (x < width) {
      const uint32_t kind = next(8);
      const auto left = static_cast<uint32_t>(width - x);
      if (kind < 3) {  // runs of two, many in a row
        b.push_back(2);
        b.push_back(static_cast<uint8_t>(next(256)));
        x += 2;
      } else if (kind < 5) {  // an encoded run
        const uint32_t n = 1 + next(left < 40 ? left : 40);
        b.push_back(static_cast<uint8_t>(n));
        b.push_back(static_cast<uint8_t>(next(256)));
        x += static_cast<int32_t>(n);
      } else if (kind < 7 && left >= 3) {  // an absolute run
        const uint32_t n = 3 + next(left - 2 < 30 ? left - 2 : 30);
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(n));
        const uint32_t bytes = rle4 ? (n + 1) / 2 : n;
        for (uint32_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(next(256)));
        if (bytes & 1) b.push_back(0);
        x += static_cast<int32_t>(n);
      } else if (left > 4) {  // a short delta along the row
        b.push_back(0);
        b.push_back(2);
        b.push_back(static_cast<uint8_t>(1 + next(3)));
        b.push_back(0);
        x += 4;
      } else {
        break;
      }
    }
    b.push_back(0);
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(1);
  return b;
}

inline Bytes RleBitmap(const Stream& s, uint32_t compression,
                       uint32_t headerSize = 40, uint16_t bitCount = 0) {
  Layout l;
  l.headerSize = headerSize;
  l.width = s.width;
  l.height = s.height;
  l.bitCount = bitCount != 0 ? bitCount : RleBitCount(compression);
  l.compression = compression;
  l.pixels = Hex(s.hex);
  l.sizeImage = static_cast<uint32_t>(l.pixels->size());
  l.clrUsed = compression == 1 ? 16 : 0;
  return Build(l);
}

}  // namespace bmpgen
