// The bitmap side of the plug-in: the header probe, the record of the last
// probed bitmap, the row size and the size checks, and the whole-stream
// forms of the two run-length decoders (bmp/stream_decoders.h has every
// decoder of a stream, part by part).
//
// Nothing here includes a Windows header or allocates memory; files are read
// through platform/, everything else is computation on byte ranges.
#pragma once

#include <cstdint>

#include "bmp/byte_range.h"
#include "platform/platform.h"

// BITMAPINFOHEADER, the 40-byte Windows info header, as the probe leaves it:
//   +0  u32 biSize           +20 u32 biSizeImage
//   +4  i32 biWidth          +24 i32 biXPelsPerMeter
//   +8  i32 biHeight         +28 i32 biYPelsPerMeter
//   +12 u16 biPlanes         +32 u32 biClrUsed
//   +14 u16 biBitCount       +36 u32 biClrImportant
//   +16 u32 biCompression
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

struct RgbQuad {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

constexpr uint32_t kPaletteEntries = 256;

// Where a 16- or 32-bit pixel of BI_BITFIELDS or BI_ALPHABITFIELDS keeps
// each channel: the bits of the pixel that are set in the mask. All zero
// when the file declares none.
struct ColourMasks {
  uint32_t red;
  uint32_t green;
  uint32_t blue;
  uint32_t alpha;
};

// What the probe found in one bitmap. Every call of the module keeps its own
// on its stack, from its probe to its last row, so that calls from several
// threads share nothing. Each probe that finds "BM" rewrites it; palette
// entries beyond the colour count keep what the record held before (zero in a
// fresh record), and nothing reads them.
struct BitmapState {
  BitmapInfoHeader header;  // normalised: height made positive, sizes computed
  uint32_t storedDataSize;  // biSizeImage as the file declares it; 0 for OS/2
  uint32_t os2;             // 1 for a 12-byte core header
  RgbQuad palette[kPaletteEntries];
  uint32_t topDown;         // 1 when the declared height was negative
  ColourMasks masks;        // of a 16- or 32-bit masked picture, else zero
  // 1 for an OS/2 2.x info header: 16 to 64 bytes, but none of the sizes of
  // the Windows headers (40, 52, 56). Under it compression 3 is Huffman 1D
  // and 4 is RLE24.
  uint32_t os2v2;
  // An OS/2 icon or pointer (bmp/os2_icon.h): kIconMono or kIconColour,
  // with the header above describing the picture shown (half the mask's
  // height; the colour bitmap's depth and colour table, or the mask's), and
  // where the mask's rows lie, from the file's start. kIconNone (0) for a
  // bitmap.
  uint32_t icon;
  uint32_t maskOffset;
};

enum : uint32_t {
  kBiRgb = 0,
  kBiRle8 = 1,
  kBiRle4 = 2,
  kBiBitfields = 3,
  kBiAlphaBitfields = 6,
  // Windows: a JPEG or PNG stream in place of rows
  kBiJpeg = 4,
  kBiPng = 5,
  // OS/2 2.x
  kBiHuffman1d = 3,
  kBiRle24 = 4,
};

// Where a bitmap comes from: a file opened by name, or the whole file already
// in memory, read no further than `image` reaches (the host's length, or
// what the process can read, whichever ends first).
struct ImageSource {
  const char* fileName;  // file mode when not null: a name in the ANSI code page
  ByteRange image;       // memory mode: the file from its first byte
  // File mode when not null: a NUL-terminated UTF-16 name, from the Unicode
  // exports of the 64-bit module, which open names that the ANSI code page
  // cannot spell.
  const char16_t* wideFileName = nullptr;
};

inline bool IsFileMode(const ImageSource& source) {
  return source.fileName != nullptr || source.wideFileName != nullptr;
}

// Opens the file of a file-mode source for reading; kNoFile when it does not
// open.
PlatformFile OpenImageFile(const ImageSource& source);

// Bytes of one stored row: the row's bits rounded up to whole 32-bit words.
// Computed in 64 bits so that no width or bit count overflows; a negative
// width gives a result of 0 or below.
constexpr int64_t DibRowStride(int32_t width, uint16_t bitCount) {
  return (int64_t{width} * bitCount + 31) / 32 * 4;
}

constexpr uint64_t kNoSize = UINT64_MAX;

// a x b, or kNoSize when the product does not fit in 64 bits: header fields
// multiply past 2^64 (a row of 2^35 bytes times 2^30 rows), and a product
// that wrapped would describe a small block. Checked before it is formed.
constexpr uint64_t SizeProduct(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? kNoSize : a * b;
}

// True when `height` rows of `stride` bytes fit in a block of `blockSize`
// bytes, decided without forming the product. A decoder refuses a state whose
// rows do not fit the block it is given: then no position it forms from the
// state can wrap, whatever the state says.
constexpr bool RowsFitBlock(int64_t stride, int64_t height, uint64_t blockSize) {
  return stride >= 0 && height >= 0 &&
         (height == 0 || static_cast<uint64_t>(stride) <= blockSize / static_cast<uint64_t>(height));
}

// The size of the pixel block for the probed bitmap, DibRowStride times the
// height, or kNoSize when it has no sound value: a negative width, a height
// of -2147483648, which has no positive 32-bit form, or a product past 2^64.
uint64_t ComputedImageSize(const BitmapState& state);

// Reads the file header, the info or core header and the colour table into
// `state`. Returns 0 when the file does not open or is no bitmap that the
// module reads (state unchanged, or of no meaning); otherwise bfOffBits as a
// signed number, whatever it is, from the file's start.
//
// Besides "BM" it reads the OS/2 kinds: an icon or pointer ("IC", "PT",
// "CI", "CP", bmp/os2_icon.h), whose bfOffBits is then the colour bitmap's
// (the mask's for "IC" and "PT"), and a bitmap array ("BA",
// bmp/os2_array.h), whose best version it probes as if it were the file.
//
// A malformed array keeps the versions before its first fault (a link
// outside the file, one that does not lead forward, a 65th version, a
// version that is not a sound bitmap, icon or pointer) and shows the best of
// those; none gives 0. A colour icon whose second file header is missing
// (the file ends before it, or something else stands there) shows its mask
// alone, as "IC" does; one whose colour bitmap does not match the mask (other
// sizes, a compression, a depth that is not composed) gives 0.
int32_t ProbeBitmap(const ImageSource& source, BitmapState& state);

// The same for a file that the caller has open, read from its first byte; the
// file stays open.
int32_t ProbeBitmapFile(PlatformFile file, BitmapState& state);

// How many bytes from the file's start the probe of `state` read: a probe of
// the file's first bytes alone is the file's when it had at least these.
uint64_t ProbedBytes(const BitmapState& state);

// Expand a BI_RLE8 or BI_RLE4 stream into the zero-filled pixel block of
// blockSize bytes, laid out by the width, height, bit count and row order in
// `state`. Neither reads outside `pixels` nor writes outside the block.
void DecodeRle8(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                const BitmapState& state);
void DecodeRle4(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                const BitmapState& state);

