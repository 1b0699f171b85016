// The module's decoder for a stream's compression, found in its table of
// stream decoders (bmp/stream_decoders.h) as GetPicture finds it, for the
// native tests and fuzz_rle.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "bmp/stream_decoders.h"

namespace rletest {

// The table's decoder for `state`; a test that asks for one the table lacks
// ends at once.
inline const StreamDecoder& DecoderFor(const BitmapState& state) {
  const StreamDecoder* d = FindStreamDecoder(state);
  if (d == nullptr) std::abort();
  return *d;
}

// The decoder of `state`'s compression over the whole stream.
inline void DecodeStream(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                         const BitmapState& state) {
  DecodeWholeStream(DecoderFor(state), pixels, block, blockSize, state);
}

// The same decoder over one part of the stream, as a file read piece by
// piece hands it over; returns how many of its bytes it used.
inline uint32_t DecodeStreamPart(ByteRange part, bool lastPart, uint8_t* block,
                                 uint32_t blockSize, const BitmapState& state,
                                 StreamDecoding* decoding) {
  return DecoderFor(state).decodePart(part, lastPart, block, blockSize, state, decoding);
}

// The table's run-length decoders of the RLE8 grammar, which the plain model
// of tests/common/rle_model.h decodes too.
inline constexpr uint32_t kRleCompressions[] = {kBiRle8, kBiRle4};

}  // namespace rletest
