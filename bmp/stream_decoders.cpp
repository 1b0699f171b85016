// The table of stream decoders, and the one place that chooses from it.
#include "bmp/stream_decoders.h"

#include "bmp/rle_common.h"

const StreamDecoder kStreamDecoders[] = {
    {"RLE8", kBiRle8, 0, HeaderKind::kAny, kRleMaxUnitBytes, DecodeRle8Part},
    {"RLE4", kBiRle4, 0, HeaderKind::kAny, kRleMaxUnitBytes, DecodeRle4Part},
};
const uint32_t kStreamDecoderCount = sizeof kStreamDecoders / sizeof kStreamDecoders[0];

namespace {

bool HeaderFits(HeaderKind kind, const BitmapState&) {
  switch (kind) {
    case HeaderKind::kAny: return true;
  }
  return false;
}

}  // namespace

// The run-length decoders are chosen by the compression alone, whatever the
// bit count, as stored files rely on.
const StreamDecoder* FindStreamDecoder(const BitmapState& state) {
  for (uint32_t i = 0; i < kStreamDecoderCount; ++i) {
    const StreamDecoder& d = kStreamDecoders[i];
    if (d.compression != state.header.biCompression) continue;
    if (d.bitCount != 0 && d.bitCount != state.header.biBitCount) continue;
    if (HeaderFits(d.header, state)) return &d;
  }
  return nullptr;
}
