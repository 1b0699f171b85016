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

uint64_t Area(const StoredSpan& s) { return uint64_t{s.endRow - s.firstRow} * (s.to - s.from); }

StoredSpan Joined(const StoredSpan& a, const StoredSpan& b) {
  return StoredSpan{Min(a.firstRow, b.firstRow), Max(a.endRow, b.endRow), Min(a.from, b.from),
                    Max(a.to, b.to)};
}

// The bytes that joining spans a and b would add to what they cover.
uint64_t JoinCost(const StoredSpan& a, const StoredSpan& b) {
  const uint64_t joined = Area(Joined(a, b));
  const uint64_t both = Area(a) + Area(b);
  return joined > both ? joined - both : 0;
}

// True when the two touch or overlap in rows and in bytes alike: together
// they are one span with nothing more in it.
bool Touch(const StoredSpan& a, const StoredSpan& b) {
  const bool sameRows = a.firstRow == b.firstRow && a.endRow == b.endRow;
  const bool sameBytes = a.from == b.from && a.to == b.to;
  const bool rowsTouch = a.firstRow <= b.endRow && b.firstRow <= a.endRow;
  const bool bytesTouch = a.from <= b.to && b.from <= a.to;
  return (sameRows && bytesTouch) || (sameBytes && rowsTouch);
}

}  // namespace

void NoteStoredBytes(StreamDecoding* d, uint32_t from, uint32_t to) {
  if (from >= to || d->rowBytes == 0) return;
  const uint32_t stride = d->rowBytes;
  const uint32_t first = from / stride;
  const uint32_t last = (to - 1) / stride;
  const StoredSpan incoming =
      first == last ? StoredSpan{first, first + 1, from - first * stride, to - first * stride}
                    : StoredSpan{first, last + 1, 0, stride};
  if (d->spanCount > 0) {
    StoredSpan& previous = d->spans[d->spanCount - 1];
    if (Touch(previous, incoming)) {
      previous = Joined(previous, incoming);
      return;
    }
  }
  if (d->spanCount < kStoredSpanCount) {
    d->spans[d->spanCount++] = incoming;
    return;
  }
  // Full: the new span joins the list, and the pair of neighbours in it that
  // costs least to join becomes one.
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
    d->spans[best] = Joined(d->spans[best], incoming);
    return;
  }
  d->spans[best] = Joined(d->spans[best], d->spans[best + 1]);
  for (uint32_t i = best + 1; i + 1 < kStoredSpanCount; ++i) d->spans[i] = d->spans[i + 1];
  d->spans[kStoredSpanCount - 1] = incoming;
}
