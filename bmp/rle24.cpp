// DecodeRle24: an OS/2 2.x RLE24 stream into rows of three bytes per pixel.
//
// As in RLE8, each unit expands as block moves: an encoded run is a fill of
// a 3-byte pattern, an absolute run a copy. Units far from both ends go
// through ExpandRle24Runs with plain pointers; the rest through the careful
// unit-by-unit path, which clips every run to the block.
#include "bmp/rle24.h"

#include <cstring>

#include "bmp/rle_common.h"

namespace {

constexpr int64_t kMaxRunBytes = 3 * 255;

// n pixels of (b, g, r) from out, exactly 3n bytes. The pattern repeats
// every 3 bytes, so each 12- or 48-byte store starts in phase at any
// multiple of 3 from the run's start, the last one ending at the run's end.
inline void FillPixels(uint8_t* out, const uint8_t* pixel, uint32_t n) {
  const uint32_t b = pixel[0], g = pixel[1], r = pixel[2];
  const uint32_t w0 = b | g << 8 | r << 16 | b << 24;
  const uint32_t w1 = g | r << 8 | b << 16 | g << 24;
  const uint32_t w2 = r | b << 8 | g << 16 | r << 24;
  const uint32_t bytes = 3 * n;
  if (n < 4) {
    Store16(out, w0);
    out[2] = static_cast<uint8_t>(r);
    if (n >= 2) Store32(out + 2, w2);  // bytes 2-5: r b g r
    if (n == 3) {
      Store16(out + 6, w2 >> 8);  // b g
      out[8] = static_cast<uint8_t>(r);
    }
    return;
  }
  const uint64_t lo = uint64_t{w0} | uint64_t{w1} << 32;
  if (bytes < 48) {
    uint32_t at = 0;
    for (; at + 12 <= bytes; at += 12) {
      Store64(out + at, lo);
      Store32(out + at + 8, w2);
    }
    if (at != bytes) {
      Store64(out + bytes - 12, lo);
      Store32(out + bytes - 4, w2);
    }
    return;
  }
  uint8_t pattern[48];
  for (uint32_t k = 0; k < 48; k += 12) {
    Store64(pattern + k, lo);
    Store32(pattern + k + 8, w2);
  }
  uint32_t at = 0;
  for (; at + 48 <= bytes; at += 48) std::memcpy(out + at, pattern, 48);
  if (at != bytes) std::memcpy(out + bytes - 48, pattern, 48);
}

// Encoded and absolute runs for as long as the cursor lies at least one
// run's bytes before the block's end and the data holds at least
// kRle24MaxUnitBytes more: no unit can then reach past either. Stops at the
// first escape that is not an absolute run.
void ExpandRle24Runs(ByteRange* rest, uint8_t* block, RleCursor* c) {
  if (c->pos < 0 || c->end - c->pos < kMaxRunBytes || rest->size < kRle24MaxUnitBytes) {
    return;
  }
  const uint8_t* p = rest->data;
  const uint8_t* const lastUnit = p + (rest->size - kRle24MaxUnitBytes);
  uint8_t* out = block + c->pos;
  uint8_t* const lastRun = block + (c->end - kMaxRunBytes);
  while (p <= lastUnit && out <= lastRun) {
    const uint32_t n = p[0];
    if (n != 0) {
      FillPixels(out, p + 1, n);
      out += 3 * n;
      p += 4;
      continue;
    }
    const uint32_t v = p[1];
    if (v < 3) break;
    CopyBytes(out, p + 2, 3 * v);
    out += 3 * v;
    p += 2 + 3 * v + (v & 1);
  }
  c->pos = out - block;
  rest->size -= static_cast<uint32_t>(p - rest->data);
  rest->data = p;
}

// The length of the unit at the front of `rest` as the whole stream has it,
// pad byte included; 2 when fewer than two bytes are left.
uint32_t UnitLength(ByteRange rest) {
  if (rest.size < 2) return 2;
  const uint8_t* p = rest.data;
  if (p[0] != 0 || p[1] == 2) return 4;
  if (p[1] < 2) return 2;
  return 2 + 3 * uint32_t{p[1]} + (p[1] & 1u);
}

// Stores the bytes [pos, pos + bytes) of a run that lie in the block, from
// `from` (an absolute run's data) or as copies of `pixel`.
void StoreClipped(const RleCursor& c, uint8_t* block, uint32_t bytes,
                  const uint8_t* from, const uint8_t* pixel) {
  int64_t first, last;
  if (!ClipRleRun(c, bytes, &first, &last)) return;
  if (from != nullptr) {
    std::memcpy(block + first, from + (first - c.pos), static_cast<uint32_t>(last - first));
    return;
  }
  for (int64_t at = first; at < last; ++at) block[at] = pixel[(at - c.pos) % 3];
}

}  // namespace

uint32_t DecodeRle24Part(ByteRange part, bool lastPart, uint8_t* block,
                         uint32_t blockSize, const BitmapState& state,
                         StreamDecoding* decoding) {
  RleCursor c{};
  // Positions count bytes, three to a pixel.
  if (!decoding->started) {
    decoding->started = true;
    decoding->ended = !StartRleCursor(state, blockSize, 1, &c);
    if (decoding->ended) return part.size;
    decoding->rowBytes = static_cast<uint32_t>(c.rowStep < 0 ? -c.rowStep : c.rowStep);
  } else {
    if (decoding->ended) return part.size;
    std::memcpy(&c, decoding->cursor, sizeof c);
  }
  ByteRange rest = part;
  while (!HasLeftBlock(c)) {
    const int64_t before = c.pos;
    ExpandRle24Runs(&rest, block, &c);
    NoteRleStores(c, before, c.pos, 1, decoding);
    const uint32_t length = UnitLength(rest);
    if (!lastPart && rest.size < length) {
      SaveRleCursor(c, decoding);
      return part.size - rest.size;
    }
    if (rest.size < 2) break;
    const uint8_t* p = rest.data;
    if (p[0] != 0) {
      if (rest.size < 4) break;
      const uint32_t bytes = 3 * uint32_t{p[0]};
      if (c.pos >= 0 && c.end - c.pos >= bytes) {
        FillPixels(block + c.pos, p + 1, p[0]);
      } else {
        StoreClipped(c, block, bytes, nullptr, p + 1);
      }
      NoteRleStores(c, c.pos, c.pos + bytes, 1, decoding);
      c.pos += bytes;
    } else if (p[1] == 0) {
      EndRleLine(&c);
    } else if (p[1] == 1) {
      break;
    } else if (p[1] == 2) {
      if (rest.size < 4) break;
      MoveRleCursor(&c, 0, p[3]);
      c.pos += 3 * int64_t{p[2]};
    } else {
      const uint32_t have = (rest.size - 2) / 3;
      const uint32_t pixels = have < p[1] ? have : p[1];
      StoreClipped(c, block, 3 * pixels, p + 2, nullptr);
      NoteRleStores(c, c.pos, c.pos + 3 * int64_t{pixels}, 1, decoding);
      c.pos += 3 * int64_t{pixels};
      if (pixels < p[1]) break;
    }
    // A unit longer than the rest (a missing pad byte) leaves nothing.
    const uint32_t used = length < rest.size ? length : rest.size;
    rest.data += used;
    rest.size -= used;
    if (p[0] == 0 && (p[1] == 0 || p[1] == 2) && PausesAt(c, *decoding)) {
      SaveRleCursor(c, decoding);
      return part.size - rest.size;
    }
  }
  SaveRleCursor(c, decoding);
  decoding->ended = true;
  return part.size;
}

void DecodeRle24(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                 const BitmapState& state) {
  StreamDecoding decoding{};
  DecodeRle24Part(pixels, true, block, blockSize, state, &decoding);
}
