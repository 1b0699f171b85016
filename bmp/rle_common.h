// What the RLE8 and RLE4 decoders share: reading the units of a stream, and
// the write cursor that places pixels in the pixel block.
//
// A stream is a sequence of units of two bytes or more:
//   n v        n = 1..255: an encoded run of n pixels made from v
//   00 00      end of line: column 0 of the next stream row
//   00 01      end of bitmap
//   00 02 x y  delta: x columns right and y stream rows on
//   00 n ...   n = 3..255: an absolute run of n pixels in the data bytes that
//              follow, padded with one byte to an even length when needed
//
// The end of the data and the block's bounds, the same in both decoders:
//   - Decoding ends at the end of bitmap and where the data ends: when fewer
//     than two bytes are left, or a delta lacks its two bytes. An absolute
//     run cut short stores the pixels whose bytes are there, then decoding
//     ends; a missing pad byte alone changes nothing.
//   - A pixel outside the block is not stored. Decoding goes on as long as a
//     later end of line or delta can bring the cursor back: a run that
//     overshoots the block's end from any but the last stream row is cut at
//     the end, and the next end of line goes on inside the block.
//   - Decoding ends once the row counter reaches the height. Bottom-up, every
//     later position lies at or past the block's end, so this only saves the
//     work. Top-down, the cursor then lies below stored row 0, and a later
//     run that would climb back over the row's end into stored row 0 is not
//     stored: its pixels belong to no row of the picture.
//   - Decoding ends, too, once the cursor has passed the block's end on the
//     last stream row: from there every move goes forward or off the rows.
#pragma once

#include <cstdint>
#include <cstring>

#include "bmp/bitmap.h"
#include "bmp/byte_range.h"
#include "bmp/steps/steps.h"
#include "bmp/stream_decoders.h"

// The longest unit of either stream (an RLE8 absolute run of 255 with its
// pad byte): a part must have room for one.
constexpr uint32_t kRleMaxUnitBytes = 2 + 255 + 1;

// The most pixels that one unit stores: a unit that starts this far from the
// block's end, and kRleMaxUnitBytes from the data's end, cannot reach past
// either.
constexpr int64_t kRleMaxRunPixels = 255;

// Where the next pixel goes, in pixels (bytes for RLE8, nibbles for RLE4)
// from the start of the block. It is one offset into the whole block, not a
// column: runs go on past the row end into the next stored row. Signed and
// 64 bits wide, so that no stream can overflow it.
struct RleCursor {
  int64_t pos;
  int64_t row;       // stream row of the cursor
  int64_t rowStart;  // column 0 of that row
  int64_t rowStep;   // one stream row on: +stride bottom-up, -stride top-down
  int64_t height;
  int64_t end;       // the block's size
  int64_t faultedRows;  // stream rows [0, faultedRows) have had their pages faulted in
};
static_assert(sizeof(RleCursor) <= sizeof(StreamDecoding::cursor));

enum RleUnitKind : uint8_t { kRleRun, kRleAbsolute, kRleEndOfLine, kRleDelta };

struct RleUnit {
  RleUnitKind kind;
  uint8_t value;        // encoded run: the byte that makes its pixels
  uint8_t dx, dy;       // delta
  uint32_t count;       // runs: pixels to store
  const uint8_t* data;  // absolute run: its data bytes
};

// Reads the unit at the front of *rest and drops it from there. Returns
// false at the end of bitmap and where the data ends (see above).
// pixelsPerByte is 1 for RLE8 and 2 for RLE4; it sets the number of data
// bytes of an absolute run.
inline bool ReadRleUnit(ByteRange* rest, uint32_t pixelsPerByte, RleUnit* unit) {
  if (rest->size < 2) return false;
  const uint8_t* p = rest->data;
  uint32_t length = 2;
  if (p[0] != 0) {
    *unit = RleUnit{kRleRun, p[1], 0, 0, p[0], nullptr};
  } else if (p[1] == 0) {
    *unit = RleUnit{kRleEndOfLine, 0, 0, 0, 0, nullptr};
  } else if (p[1] == 1) {
    return false;
  } else if (p[1] == 2) {
    if (rest->size < 4) return false;
    *unit = RleUnit{kRleDelta, 0, p[2], p[3], 0, nullptr};
    length = 4;
  } else {
    // Absolute run: whole data bytes, then a pad byte when their number is
    // odd, so that every unit stays an even number of bytes long.
    const uint32_t dataBytes = (p[1] + pixelsPerByte - 1) / pixelsPerByte;
    const uint32_t have = rest->size - 2;
    *unit = RleUnit{kRleAbsolute, 0, 0, 0, p[1], p + 2};
    if (have < dataBytes) unit->count = have * pixelsPerByte;
    length = 2 + dataBytes + (dataBytes & 1);
  }
  // A unit longer than the rest (a cut run, a missing pad byte) leaves
  // nothing behind it.
  length = length < rest->size ? length : rest->size;
  rest->data += length;
  rest->size -= length;
  return true;
}

// True when the unit at the front of `rest` is there whole, its pad byte
// included: then ReadRleUnit reads it as it would in the whole stream.
inline bool HoldsWholeUnit(ByteRange rest, uint32_t pixelsPerByte) {
  if (rest.size < 2) return false;
  const uint8_t* p = rest.data;
  uint32_t length = 2;
  if (p[0] == 0 && p[1] == 2) {
    length = 4;
  } else if (p[0] == 0 && p[1] > 2) {
    const uint32_t dataBytes = (p[1] + pixelsPerByte - 1) / pixelsPerByte;
    length = 2 + dataBytes + (dataBytes & 1);
  }
  return rest.size >= length;
}

// The cursor at column 0 of stream row 0, which is the top stored row of a
// top-down bitmap. The block is stride x height bytes as GetPicture sizes
// it; whatever blockSize says, no pixel is stored at or past it. False when
// there is nothing to decode: an empty block, or rows that do not fit in it.
// Every position the cursor then forms lies within a few hundred rows of the
// block, so none of them can wrap, whatever the state declares.
inline bool StartRleCursor(const BitmapState& state, uint32_t blockSize,
                           uint32_t pixelsPerByte, RleCursor* c) {
  const int64_t rowBytes = DibRowStride(state.header.biWidth, state.header.biBitCount);
  const int64_t height = state.header.biHeight;
  if (rowBytes <= 0 || height <= 0 || blockSize == 0 ||
      !RowsFitBlock(rowBytes, height, blockSize)) {
    return false;
  }
  const int64_t stride = rowBytes * pixelsPerByte;
  c->row = 0;
  c->rowStart = state.topDown ? (height - 1) * stride : 0;
  c->rowStep = state.topDown ? -stride : stride;
  c->pos = c->rowStart;
  c->height = height;
  c->end = int64_t{blockSize} * pixelsPerByte;
  c->faultedRows = 0;
  return true;
}

inline void EndRleLine(RleCursor* c) {
  ++c->row;
  c->rowStart += c->rowStep;
  c->pos = c->rowStart;
}

// dx pixels right and dy stream rows on. Counted in nibbles this is the
// RLE4 rule of bytes and halves: from a low half m = dx + 1, else m = dx;
// the cursor goes m / 2 bytes on and lands in a low half when m is odd.
inline void MoveRleCursor(RleCursor* c, uint8_t dx, uint8_t dy) {
  c->row += dy;
  c->rowStart += dy * c->rowStep;
  c->pos += dx + dy * c->rowStep;
}

// Notes the pixels [from, to) that a unit, or a stretch of the fast path
// (within which positions only grow), may have stored, clipped to the block.
inline void NoteRleStores(const RleCursor& c, int64_t from, int64_t to,
                          uint32_t pixelsPerByte, StreamDecoding* decoding) {
  if (from < 0) from = 0;
  if (to > c.end) to = c.end;
  if (from >= to) return;
  NoteStoredBytes(decoding, static_cast<uint32_t>(from / pixelsPerByte),
                  static_cast<uint32_t>((to + pixelsPerByte - 1) / pixelsPerByte));
}

// True when no later unit can store a pixel (see above).
inline bool HasLeftBlock(const RleCursor& c) {
  return c.row >= c.height || (c.row == c.height - 1 && c.pos >= c.end);
}

// The pixels [*first, *last) of a run of n from the cursor that lie in the
// block; false when there are none. The cursor never lies before the block
// while rows remain, but the clip does not rely on it.
inline bool ClipRleRun(const RleCursor& c, uint32_t n, int64_t* first,
                       int64_t* last) {
  *first = c.pos > 0 ? c.pos : 0;
  *last = c.pos + n < c.end ? c.pos + n : c.end;
  return *first < *last;
}

// ---------------- Block moves of the fast paths

// n bytes from in to out, n of 1 and more (the word moves and kShortRun of
// bmp/steps/portable.h).
inline void CopyBytes(uint8_t* out, const uint8_t* in, uint32_t n) {
  if (n > kShortRun) {
    std::memcpy(out, in, n);
  } else if (n >= 8) {
    const uint32_t a = Load32(in), b = Load32(in + 4);
    const uint32_t c = Load32(in + n - 8), d = Load32(in + n - 4);
    Store32(out, a);
    Store32(out + 4, b);
    Store32(out + n - 8, c);
    Store32(out + n - 4, d);
  } else if (n >= 4) {
    const uint32_t a = Load32(in), b = Load32(in + n - 4);
    Store32(out, a);
    Store32(out + n - 4, b);
  } else {
    const uint8_t a = in[0], b = in[n >> 1], c = in[n - 1];
    out[0] = a;
    out[n >> 1] = b;
    out[n - 1] = c;
  }
}

// ---------------- The piece-by-piece loop of both decoders

// True when the decoding is to pause at the cursor's row.
inline bool PausesAt(const RleCursor& c, const StreamDecoding& decoding) {
  return decoding.pauseAtRow != 0 && c.row >= decoding.pauseAtRow && c.row < c.height;
}

inline void SaveRleCursor(const RleCursor& c, StreamDecoding* decoding) {
  std::memcpy(decoding->cursor, &c, sizeof c);
  const int64_t done = c.row < c.height ? c.row : c.height;
  decoding->rowsDone = static_cast<uint32_t>(done > 0 ? done : 0);
}

// Decodes a part of an RLE8 or RLE4 stream with the stores of `Format`:
//   kPixelsPerByte               1 or 2
//   ExpandRuns(rest, block, c, vector)  the fast path: units far from both ends
//   StoreRun(block, c, n, v)     an encoded run of n, clipped to the block
//   StoreAbsolute(block, c, n, data)    an absolute run of n, clipped
//   AtNewRow(block, c)           the cursor has moved to another row
template <typename Format>
uint32_t DecodeRlePart(ByteRange part, bool lastPart, uint8_t* block, uint32_t blockSize,
                       const BitmapState& state, StreamDecoding* decoding) {
  RleCursor c{};
  constexpr uint32_t kPpb = Format::kPixelsPerByte;
  if (!decoding->started) {
    decoding->started = true;
    decoding->ended = !StartRleCursor(state, blockSize, Format::kPixelsPerByte, &c);
    if (decoding->ended) return part.size;
    // The rows fit the block, so a row's bytes fit in 32 bits.
    decoding->rowBytes =
        static_cast<uint32_t>((c.rowStep < 0 ? -c.rowStep : c.rowStep) / kPpb);
  } else {
    if (decoding->ended) return part.size;
    std::memcpy(&c, decoding->cursor, sizeof c);
  }
  ByteRange rest = part;
  RleUnit u;
  const bool vector = UseVectorSteps();
  Format::AtNewRow(block, &c);
  while (!HasLeftBlock(c)) {
    const int64_t before = c.pos;
    Format::ExpandRuns(&rest, block, &c, vector);
    NoteRleStores(c, before, c.pos, kPpb, decoding);
    if (!lastPart && !HoldsWholeUnit(rest, Format::kPixelsPerByte)) {
      SaveRleCursor(c, decoding);
      return part.size - rest.size;
    }
    if (!ReadRleUnit(&rest, Format::kPixelsPerByte, &u)) break;
    switch (u.kind) {
      case kRleRun:
        Format::StoreRun(block, c, u.count, u.value);
        NoteRleStores(c, c.pos, c.pos + u.count, kPpb, decoding);
        c.pos += u.count;
        break;
      case kRleAbsolute:
        Format::StoreAbsolute(block, c, u.count, u.data);
        NoteRleStores(c, c.pos, c.pos + u.count, kPpb, decoding);
        c.pos += u.count;
        break;
      case kRleEndOfLine:
        EndRleLine(&c);
        Format::AtNewRow(block, &c);
        break;
      case kRleDelta:
        MoveRleCursor(&c, u.dx, u.dy);
        Format::AtNewRow(block, &c);
        break;
    }
    if ((u.kind == kRleEndOfLine || u.kind == kRleDelta) && PausesAt(c, *decoding)) {
      SaveRleCursor(c, decoding);
      return part.size - rest.size;
    }
  }
  SaveRleCursor(c, decoding);
  decoding->ended = true;
  return part.size;
}
