// The module's run-length decoder for a stream's compression, picked in this
// one place for the native tests and fuzz_rle.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "bmp/bitmap.h"

namespace rletest {

// The decoder of `state`'s compression over the whole stream.
inline void DecodeStream(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                         const BitmapState& state) {
  switch (state.header.biCompression) {
    case kBiRle8: DecodeRle8(pixels, block, blockSize, state); return;
    case kBiRle4: DecodeRle4(pixels, block, blockSize, state); return;
  }
  std::abort();  // a test asked for a decoder that the module lacks
}

// The same decoder over one part of the stream, as a file read piece by
// piece hands it over; returns the bytes of the part it used.
inline uint32_t DecodeStreamPart(ByteRange part, bool lastPart, uint8_t* block,
                                 uint32_t blockSize, const BitmapState& state,
                                 RleDecoding* decoding) {
  switch (state.header.biCompression) {
    case kBiRle8: return DecodeRle8Part(part, lastPart, block, blockSize, state, decoding);
    case kBiRle4: return DecodeRle4Part(part, lastPart, block, blockSize, state, decoding);
  }
  std::abort();
}

// The compressions that have a decoder, for tests that run over every one.
inline constexpr uint32_t kRleCompressions[] = {kBiRle8, kBiRle4};

}  // namespace rletest
