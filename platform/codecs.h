// The system's image codecs, for the JPEG and PNG streams that a bitmap
// file may carry in place of its rows (compression 4 and 5, bit count 0).
//
// codecs_win32.cpp decodes them with the Windows Imaging Component, loaded
// the first time a stream comes; platform_portable.cpp answers "no codec"
// unless a test tells it otherwise (portable_control.h). Both take the
// stream as a pointer and a length and read nothing outside it, and both
// may be called from several threads at once, from any thread but never
// from the module's entry point: the first call loads libraries.
#pragma once

#include <cstdint>

// The kind of stream, by the compression value that names it.
enum class EmbeddedKind : uint32_t { kJpeg = 4, kPng = 5 };

// What a stream says of itself: its size in pixels, and whether it carries
// alpha (an alpha channel, or a palette or colour key with transparency).
// A JPEG stream never does.
struct EmbeddedFacts {
  uint32_t width;
  uint32_t height;
  bool hasAlpha;
};

// Reads the facts of the stream's first picture; false when there is no
// codec, when the stream is not of `kind` (a PNG stream labelled JPEG) or
// when its header does not decode. `*facts` is written only on true.
bool PlatformReadEmbeddedFacts(const uint8_t* stream, uint32_t size, EmbeddedKind kind,
                               EmbeddedFacts* facts);

// Decodes the stream's first picture into `block` as a bottom-up DIB's
// rows, each DibRowStride(width, bitCount) bytes: bitCount 24 gives blue,
// green, red; 32 gives blue, green, red and alpha, the alpha straight (not
// multiplied into the colours), 255 where the stream has none. Alpha is
// dropped, not blended, for 24. The bytes of each row past its pixels are
// left as they were.
//
// False, with nothing written, when bitCount is neither 24 nor 32, when
// width or height is 0 or above 0x7FFFFFFF, when the rows do not fit in
// blockSize bytes, when the stream is not of `kind`, or when the stream's
// own width and height are not `width` and `height`; false when the codec
// is missing or fails part way, with some rows written (the caller throws
// the block away).
bool PlatformDecodeEmbedded(const uint8_t* stream, uint32_t size, EmbeddedKind kind,
                            uint8_t* block, uint32_t blockSize, uint32_t width,
                            uint32_t height, uint16_t bitCount);
