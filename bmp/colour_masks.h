// Pixels of 16 and 32 bits whose channels lie where the file's colour masks
// say, repacked into the layouts that a BI_RGB bitmap implies: 5-5-5 at 16
// bits (bit 15 clear), blue, green, red at 24, and blue, green, red, alpha at
// 32. A viewer is handed no masks, so a picture whose masks differ from those
// layouts must reach it repacked.
//
// Each channel with mask m is scaled on its own: s is the index of m's lowest
// set bit, M = m >> s and v = (pixel & m) >> s, and the value at o output
// bits is floor((2 v (2^o - 1) + M) / (2 M)), v scaled from 0..M to
// 0..2^o - 1 and rounded half up. A channel whose mask is zero is 0.
//
// No memory is allocated here: the caller provides the space for the tables
// (RepackTableBytes), which lives as long as the PixelRepack built in it.
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"

// The masks of the file, when its pixels are to be read through them: a 16-
// or 32-bit picture with BI_BITFIELDS or BI_ALPHABITFIELDS whose red, green
// and blue masks are not all zero. Pictures without such masks are read as
// BI_RGB.
bool HasColourMasks(const BitmapState& state);

// True when the masks describe the BI_RGB layout of the depth itself (16:
// 7C00/03E0/001F; 32: 00FF0000/0000FF00/000000FF, alpha 0 or the spare bits
// 8000 or FF000000): the stored pixels are then already what a viewer reads.
bool IsBiRgbLayout(const ColourMasks& masks, uint16_t bitCount);

// True when the picture's stored pixels must be repacked for a BI_RGB output
// at the file's depth.
bool NeedsRepacking(const BitmapState& state);

// One channel: v = (pixel & mask) >> shift, in 0..max, scaled to 0..outMax.
struct ChannelScale {
  uint32_t mask;
  uint32_t shift;
  uint32_t max;          // mask >> shift; 0 for a channel the file has not
  uint32_t outMax;       // 2^o - 1
  const uint8_t* table;  // max + 1 scaled values, or null: scaled per pixel
};

// When every channel's scaling is a move of its bits (5-6-5 to 5-5-5: green
// loses its lowest bit; 8-bit channels in any order to blue, green, red,
// alpha), pixels are repacked a word at a time: each move takes the word's
// bits in `mask` (given for 64 bits, of which a 32-bit word uses the low
// half), shifts them left by `left` and right by `right`,
// and the results OR together over `fill` (the alpha bytes of a 32-bit
// output without alpha) and the bits in `still`, which stay where they are.
// Channels that move alike share one move.
struct BitMoves {
  bool found;      // false: some channel's scaling is no move
  uint32_t count;  // moves that shift
  uint64_t still;
  uint64_t mask[4];
  uint32_t left[4];
  uint32_t right[4];
  uint64_t fill;
};

// How the pixels of one picture are repacked.
struct PixelRepack {
  uint16_t inBits;   // 16 or 32
  uint16_t outBits;  // 16 (5-5-5), 24 (blue, green, red) or 32 (and alpha)
  ChannelScale red, green, blue, alpha;
  uint8_t opaque;    // the alpha byte at 32 bits when the file has no alpha
  // Every 16-bit input's output, built for 16-bit input, where one look-up
  // per pixel is the cheapest: 16-bit outputs (half the size, so that more
  // of it stays in the cache), or 24-bit ones packed from their lowest byte.
  const uint16_t* pixelTable16;
  const uint32_t* pixelTable24;
  bool zeroStaysZero;  // a zero pixel repacks to zero bytes
  BitMoves moves;      // for outputs of the input's size
  bool vector;         // the processor has SSE2: moves 16 bytes at a time
};

// The bytes of table space that BuildPixelRepack needs; at most 512 KiB.
uint32_t RepackTableBytes(const ColourMasks& masks, uint16_t inBits,
                          uint16_t outBits);

// Builds the repacking of `inBits` pixels (16 or 32) with `masks` into
// `outBits` (16 only from 16; 24; 32 only from 32) in `space`, which holds
// RepackTableBytes(masks, inBits) bytes aligned for 32-bit words.
PixelRepack BuildPixelRepack(const ColourMasks& masks, uint16_t inBits,
                             uint16_t outBits, uint8_t* space);

// Repacks one row of `width` pixels from `src` into `dst`, then zeroes the
// rest of the dst row up to `dstStride` bytes (the padding of a stored row).
// `src` may be `dst` itself when both have the same pixel size: every pixel
// is read before its place is written.
void RepackRow(const uint8_t* src, uint8_t* dst, uint32_t width,
               uint32_t dstStride, const PixelRepack& repack);

// The channel rule for one value, as the tables hold it.
uint32_t ScaleChannel(uint32_t v, uint32_t max, uint32_t outMax);
