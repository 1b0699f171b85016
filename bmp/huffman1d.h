// The OS/2 2.x Huffman 1D decoder: compression 3 in a 1-bit OS/2 2.x
// bitmap, the one-dimensional modified Huffman code of ITU-T T.4 (fax
// group 3), read most significant bit first.
//
// Each row is a sequence of runs, colours alternating, the first one white
// (it may be 0 long). A run is any number of make-up codes (64 to 1728 of
// the colour's own table, or the extended 1792 to 2560 that both colours
// share) and then one terminating code (0 to 63); its length is their sum.
// White is palette index 0 (bit 0), black index 1 (bit 1).
//
// A row ends when its runs sum to the width exactly, right after a
// terminating code; the next code begins the next stream row with a white
// run. Before any row, at column 0 and before its first code, there may be
// EOLs: 000000000001, each with any number of fill zeros before it.
//
// Decoding ends, and what has been stored stays (the rest of the block
// stays 0):
//   - once every row is decoded;
//   - at a code that does not decode: a bit pattern of no code, an EOL
//     within a row, or fewer than eleven zeros before a row's 1 bit;
//   - at a run that would overrun the width: it is not stored, and neither
//     is anything after it;
//   - where the data ends, a code cut short included.
//
// Rows are laid out as in every other decoder: stream row 0 at stored row 0
// bottom-up, at the last stored row top-down, DibRowStride(width, bit count)
// apart, and no byte at or past blockSize is written.
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"
#include "bmp/byte_range.h"
#include "bmp/stream_decoders.h"

// The most bytes that one code can span from any bit: 13 bits from bit 7.
// A part of this many bytes or more always moves on.
constexpr uint32_t kHuffmanMaxCodeBytes = 3;

// Decodes the whole codes at the front of `part`, or with lastPart all of
// it, exactly as DecodeHuffman1d decodes all the pieces joined into one
// stream. Returns how many bytes of `part` were used; the decoding keeps how
// many bits of the next byte were, and the rest must come again at the
// front of the next part. Nothing is stored when the state's rows do not fit
// the block.
uint32_t DecodeHuffman1dPart(ByteRange part, bool lastPart, uint8_t* block,
                             uint32_t blockSize, const BitmapState& state,
                             StreamDecoding* decoding);

// The whole stream into the zero-filled block of blockSize bytes.
void DecodeHuffman1d(ByteRange stream, uint8_t* block, uint32_t blockSize,
                     const BitmapState& state);
