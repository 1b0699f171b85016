// OS/2 icons and pointers: their layout, and their pixels composed into one
// picture with transparency.
//
// "IC" (icon) and "PT" (pointer): one bitmap, the mask.
//   +0  u16 usType "IC" or "PT"
//   +2  u32 cbSize
//   +6  i16 xHotspot, +8 i16 yHotspot (where the bitmap file header has its
//       reserved fields; not used)
//   +10 u32 offBits: the mask's rows, from the file's start
//   +14 the mask's core (12-byte) or info header: 1 bit per pixel, width w,
//       height 2h, no compression; then its colour table of 2 entries (3
//       bytes each after a core header, 4 after an info header)
// The mask's rows are bottom-up, like any bitmap's, with the AND mask as
// the upper half: stored rows 0 to h-1 are the XOR mask, h to 2h-1 the AND
// mask, both w x h.
//
// "CI" (colour icon) and "CP" (colour pointer): the mask bitmap as above,
// and straight after the mask's colour table (at 14 + the mask header's
// declared size + its table, from the first file header) a second file
// header of the same type, with its own header and colour table:
//   +0  u16 usType, the same "CI" or "CP"
//   +10 u32 offBits: the colour bitmap's rows, from the file's start (not
//       from the second header)
//   +14 the colour bitmap's core or info header: width w, height h (half
//       the mask's), any depth, no compression; then its colour table.
//
// The picture, pixel by pixel, from the AND bit, the XOR bit and the colour
// (for IC and PT, the colour of the XOR bit's palette entry in the mask's
// own table):
//   AND 0          the colour, opaque
//   AND 1, XOR 0   transparent: 0, 0, 0, 0
//   AND 1, XOR 1   the screen inverted: opaque black, what inverting a
//                  white background shows
// In 24 bits (the common form) the alpha is dropped.
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"

enum : uint32_t {
  kIconNone = 0,
  kIconMono = 1,    // "IC", "PT": the colours are the XOR mask's
  kIconColour = 2,  // "CI", "CP": the colours are the colour bitmap's
};

// The colour depths of a colour icon's bitmap that are composed: palette
// depths, 16 bits (5-5-5), 24 and 32 (blue, green, red, unused).
constexpr bool IsIconColourDepth(uint16_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
         bits == 32;
}

// The stored bytes of one icon or pointer. A row whose AND row the mask
// does not reach at all is not written: in the zero-filled block it is
// transparent, as pixels that no file byte describes. Other bytes that a
// range does not hold read as zero: colour 0 where the AND bit is 0.
struct IconPixels {
  uint32_t width;
  uint32_t height;         // of the picture: half the mask's
  ByteRange mask;          // the mask's 2 x height rows, bottom-up
  ByteRange colour;        // the colour bitmap's rows, bottom-up; kIconColour only
  uint16_t colourBits;     // of the colour bitmap; kIconColour only
  uint32_t kind;           // kIconMono or kIconColour
  const RgbQuad* palette;  // 256 entries: the colour bitmap's, or the mask's
};

// Writes the picture bottom-up into `block` as 32-bit BGRA (`outBits` 32)
// or 24-bit BGR rows (24), leaving each row's padding as the block holds it.
// Writes nothing when its rows do not fit `blockSize`.
void ComposeIcon(const IconPixels& icon, uint16_t outBits, uint8_t* block, uint64_t blockSize);
