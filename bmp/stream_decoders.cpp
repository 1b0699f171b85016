// The table of stream decoders, and the one place that chooses from it.
#include "bmp/stream_decoders.h"

#include "bmp/huffman1d.h"
#include "bmp/rle24.h"
#include "bmp/rle_common.h"

// RLE8 and RLE4 go by the compression alone, whatever the bit count, as
// stored files rely on. Compression 3 at 1 bit is Huffman 1D under any
// header: a Windows writer never pairs colour masks with 1 bit; compression
// 4 at 24 bits is RLE24 under an OS/2 2.x header, where a Windows one would
// mean a JPEG stream.
const StreamDecoder kStreamDecoders[] = {
    {"RLE8", kBiRle8, 0, HeaderKind::kAny, kRleMaxUnitBytes, DecodeRle8Part},
    {"RLE4", kBiRle4, 0, HeaderKind::kAny, kRleMaxUnitBytes, DecodeRle4Part},
    {"RLE24", kBiRle24, 24, HeaderKind::kOs2v2, kRle24MaxUnitBytes, DecodeRle24Part},
    {"Huffman 1D", kBiHuffman1d, 1, HeaderKind::kAny, kHuffmanMaxCodeBytes, DecodeHuffman1dPart},
};
const uint32_t kStreamDecoderCount = sizeof kStreamDecoders / sizeof kStreamDecoders[0];

namespace {

bool HeaderFits(HeaderKind kind, const BitmapState& state) {
  switch (kind) {
    case HeaderKind::kAny: return true;
    case HeaderKind::kOs2v2: return state.os2v2 != 0;
  }
  return false;
}

}  // namespace

const StreamDecoder* FindStreamDecoder(const BitmapState& state) {
  for (uint32_t i = 0; i < kStreamDecoderCount; ++i) {
    const StreamDecoder& d = kStreamDecoders[i];
    if (d.compression != state.header.biCompression) continue;
    if (d.bitCount != 0 && d.bitCount != state.header.biBitCount) continue;
    if (HeaderFits(d.header, state)) return &d;
  }
  return nullptr;
}

namespace {

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }

// The bytes that joining spans a and b would add to what they cover.
uint64_t JoinCost(const StoredSpan& a, const StoredSpan& b) {
  const uint64_t joined = uint64_t{Max(a.to, b.to)} - Min(a.from, b.from);
  const uint64_t both = uint64_t{a.to - a.from} + (b.to - b.from);
  return joined > both ? joined - both : 0;
}

}  // namespace

void NoteStoredBytes(StreamDecoding* d, uint32_t from, uint32_t to) {
  if (from >= to) return;
  if (d->spanCount > 0) {
    StoredSpan& last = d->spans[d->spanCount - 1];
    if (from <= last.to && to >= last.from) {
      last = StoredSpan{Min(from, last.from), Max(to, last.to)};
      return;
    }
  }
  if (d->spanCount < kStoredSpanCount) {
    d->spans[d->spanCount++] = StoredSpan{from, to};
    return;
  }
  // Full: the new span joins the list, and the pair of neighbours in it that
  // costs least to join becomes one.
  StoredSpan incoming{from, to};
  uint32_t best = kStoredSpanCount - 1;  // the last span and the new one
  uint64_t bestCost = JoinCost(d->spans[best], incoming);
  for (uint32_t i = 0; i + 1 < kStoredSpanCount; ++i) {
    const uint64_t cost = JoinCost(d->spans[i], d->spans[i + 1]);
    if (cost < bestCost) {
      best = i;
      bestCost = cost;
    }
  }
  if (best == kStoredSpanCount - 1) {
    StoredSpan& last = d->spans[best];
    last = StoredSpan{Min(last.from, from), Max(last.to, to)};
    return;
  }
  d->spans[best] = StoredSpan{Min(d->spans[best].from, d->spans[best + 1].from),
                              Max(d->spans[best].to, d->spans[best + 1].to)};
  for (uint32_t i = best + 1; i + 1 < kStoredSpanCount; ++i) d->spans[i] = d->spans[i + 1];
  d->spans[kStoredSpanCount - 1] = incoming;
}
