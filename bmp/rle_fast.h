// The fast paths of the run-length decoders: the units of a stream that lie
// at least kRleMaxRunPixels before the block's end and kRleMaxUnitBytes
// before the data's end, where no unit can reach past either, taken with
// plain pointers. Each stores exactly what the careful stores of its decoder
// would, moves `rest` and the cursor past what it took, and stops at the
// first unit that it does not take.
#pragma once

#include <cstdint>

#include "bmp/byte_range.h"
#include "bmp/rle_common.h"

// RLE8 (bmp/rle8_fast.cpp): encoded and absolute runs; `vector` when the
// processor has the vector steps.
void ExpandRle8Runs(ByteRange* rest, uint8_t* block, RleCursor* c, bool vector);

// RLE4 (bmp/rle4_fast.cpp): the same, with the portable steps or the vector
// ones (a PELORIN_VECTOR_FUNCTION, called only where UseVectorSteps() says
// yes).
void ExpandRle4Runs(ByteRange* rest, uint8_t* block, RleCursor* c);
PELORIN_VECTOR_FUNCTION void ExpandRle4RunsByVector(ByteRange* rest, uint8_t* block,
                                                    RleCursor* c);
