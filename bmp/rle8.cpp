// Placeholder until the run-length decoder lands: leaves the block zero.
#include "bmp/bitmap.h"

void DecodeRle8(ByteRange, uint8_t*, uint32_t, const BitmapState&) {}
