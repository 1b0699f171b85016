// The OS/2 2.x RLE24 decoder: compression 4 in a 24-bit OS/2 2.x bitmap.
//
// The stream has RLE8's grammar with 3-byte pixels (blue, green, red):
//   n b g r    n = 1..255: an encoded run of n copies of one pixel
//   00 00      end of line: column 0 of the next stream row
//   00 01      end of bitmap
//   00 02 x y  delta: x pixels right and y stream rows on
//   00 n ...   n = 3..255: an absolute run of n pixels, 3n bytes, padded
//              with one byte to an even length when n is odd
//
// Rows, the cursor and the block's bounds behave as in RLE8
// (bmp/rle_common.h), counted in bytes: a run goes on past the row's end
// into the next stored row, and every byte outside the block is dropped.
// The end of the data:
//   - fewer than two bytes, an encoded run or a delta without its four
//     bytes: decoding ends, the unit stores nothing;
//   - an absolute run cut short stores the whole pixels that are there, then
//     decoding ends; a missing pad byte alone changes nothing.
//
// Its row of the table of stream decoders is in bmp/stream_decoders.cpp.
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"
#include "bmp/byte_range.h"
#include "bmp/stream_decoders.h"

// The longest unit: an absolute run of 255 pixels with its pad byte.
constexpr uint32_t kRle24MaxUnitBytes = 2 + 3 * 255 + 1;

// Decodes the whole units at the front of `part`, or with lastPart every
// unit of it, exactly as DecodeRle24 decodes all the pieces joined into one
// stream. Returns how many bytes of `part` were used: the rest, a unit cut
// by the end of `part`, must come again at the front of the next one; a
// part of kRle24MaxUnitBytes or more always moves on. `decoding` is zero
// before the first part. Nothing is stored when the state's rows do not fit
// the block.
uint32_t DecodeRle24Part(ByteRange part, bool lastPart, uint8_t* block,
                         uint32_t blockSize, const BitmapState& state,
                         StreamDecoding* decoding);

// The whole stream into the zero-filled block of blockSize bytes, laid out
// by the state's width, height, bit count and row order.
void DecodeRle24(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                 const BitmapState& state);
