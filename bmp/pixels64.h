// 64-bit BI_RGB pixels into 32- and 24-bit rows.
//
// A 64-bit pixel is four little-endian signed 16-bit numbers (blue, green,
// red, alpha), fixed point with 13 fraction bits (8192 is 1.0), in linear
// light. Each colour is clamped to 0..1, encoded with the sRGB transfer
// function and rounded to 0..255; alpha is clamped to 0..1 and scaled to
// 0..255 with no curve, rounded. Halves round up.
#pragma once

#include <cstdint>

// The sRGB code of each clamped linear value 0..8192, made at compile time.
struct SrgbTable {
  uint8_t codes[8193];
};
extern const SrgbTable kLinearToSrgb;

// width pixels from src (8 bytes each) to dst as blue, green, red, alpha.
void ConvertRow64To32(const uint8_t* src, uint8_t* dst, uint32_t width);
// The same colours as blue, green, red, without alpha (3 bytes each).
void ConvertRow64To24(const uint8_t* src, uint8_t* dst, uint32_t width);
