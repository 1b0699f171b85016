// The decoders of pixel streams that are not stored rows, in one table: each
// row names the compression that selects it, the header it needs, the
// longest unit it reads and its part function. GetPicture, the tests and the
// fuzzers choose from it with FindStreamDecoder and nowhere else.
//
// Every decoder has the same contract: a byte range in, rows out into the
// zero-filled pixel block of blockSize bytes laid out by `state` (width,
// height, bit count, row order), no allocation and no system call. It never
// reads outside the range nor writes outside the block, and refuses a state
// whose rows do not fit the block. A stream read piece by piece decodes
// exactly as the whole: each part function takes the whole units at the
// front of its part and leaves a cut one for the next part.
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"

// Stored rows [firstRow, endRow) of the block, bytes [from, to) of each.
struct StoredSpan {
  uint32_t firstRow;
  uint32_t endRow;
  uint32_t from;
  uint32_t to;
};
constexpr uint32_t kStoredSpanCount = 64;

// Where a decoder stands between two parts of its stream. Zero before the
// first part; only the decoder reads `cursor`.
struct StreamDecoding {
  bool started;
  bool ended;         // end of the picture, of the data, or of the block
  uint32_t rowsDone;  // stream rows finished so far, for the host's progress
  // When not 0, the decoder's function returns early once rowsDone reaches it,
  // before the next unit, with the bytes it used, so that the host hears
  // of rows as they are completed; the caller sets the next and goes on
  // from there.
  uint32_t pauseAtRow;
  // Every byte that the decoding stored lies in one of these spans, so that
  // a conversion of the block need not walk what the stream never reached:
  // a stream of a few bytes may declare gigabytes of rows. A span is rows
  // and the same bytes of each, so that runs down the rows' starts make
  // one span however wide the rows; spans that touch are one, and when they
  // run out the two whose joining covers the fewest bytes more are joined.
  uint32_t rowBytes;  // the block's stride, set by the decoder
  uint32_t spanCount;
  StoredSpan spans[kStoredSpanCount];
  alignas(8) uint8_t cursor[96];
};

// Adds bytes [from, to) of the block to the decoding's spans: one row's
// bytes, or, when they reach into other rows, those rows whole.
void NoteStoredBytes(StreamDecoding* decoding, uint32_t from, uint32_t to);

// Decodes the whole units at the front of `part`, or with lastPart every
// unit of it. Returns how many bytes of `part` were used: the rest, a unit
// cut by the end of `part`, must come again at the front of the next one.
using DecodeStreamPart = uint32_t (*)(ByteRange part, bool lastPart, uint8_t* block,
                                      uint32_t blockSize, const BitmapState& state,
                                      StreamDecoding* decoding);

// Which headers can carry a stream.
enum class HeaderKind : uint8_t {
  kAny,    // every info header (the OS/2 1.x core header has no compression)
  kOs2v2,  // an OS/2 2.x header alone
};

struct StreamDecoder {
  const char* name;
  uint32_t compression;  // biCompression
  uint16_t bitCount;     // 0: whatever the header declares
  HeaderKind header;
  uint32_t maxUnitBytes;  // the longest unit: a part read by name holds one
  DecodeStreamPart decodePart;
};

extern const StreamDecoder kStreamDecoders[];
extern const uint32_t kStreamDecoderCount;

// The decoder of the probed bitmap's stream; null for stored rows.
const StreamDecoder* FindStreamDecoder(const BitmapState& state);

// The whole stream in one part.
inline StreamDecoding DecodeWholeStream(const StreamDecoder& decoder, ByteRange pixels,
                                        uint8_t* block, uint32_t blockSize,
                                        const BitmapState& state) {
  StreamDecoding decoding{};
  decoder.decodePart(pixels, true, block, blockSize, state, &decoding);
  return decoding;
}

// The run-length decoders' part functions (bmp/rle8.cpp, bmp/rle4.cpp; RLE24
// and Huffman 1D in bmp/rle24.h and bmp/huffman1d.h).
uint32_t DecodeRle8Part(ByteRange part, bool lastPart, uint8_t* block, uint32_t blockSize,
                        const BitmapState& state, StreamDecoding* decoding);
uint32_t DecodeRle4Part(ByteRange part, bool lastPart, uint8_t* block, uint32_t blockSize,
                        const BitmapState& state, StreamDecoding* decoding);
