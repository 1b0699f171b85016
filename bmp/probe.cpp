// The header probe: file header, info or core header and colour table.
//
// A file read by name and the same file in memory must leave the same state,
// so both modes take the same bytes: the 14-byte file header and the 56 bytes
// after it (whatever size the header declares: the 40 bytes of fields and
// what may hold colour masks), then the colour table at 14 + declared header
// size. Bytes that the file or the memory image does not have count as zero.
//
//   +0  u16 bfType ("BM")     +14 u32 biSize / bcSize (declared header size)
//   +2  u32 bfSize            core header (12 bytes):
//   +6  u16 bfReserved1         +18 u16 bcWidth   +20 i16 bcHeight
//   +8  u16 bfReserved2         +22 u16 bcPlanes  +24 u16 bcBitCount
//   +10 u32 bfOffBits         info header: the BITMAPINFOHEADER at +14
#include <cstring>

#include "bmp/bitmap.h"
#include "bmp/os2_array.h"
#include "bmp/os2_icon.h"
#include "bmp/source_bytes.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kCoreHeaderSize = 12;
// The masks lie at most 56 bytes into the header: four after a 40-byte one.
constexpr uint32_t kMaskedHeaderSize = 56;
constexpr uint32_t kHeadSize = kFileHeaderSize + kMaskedHeaderSize;

BitmapInfoHeader ParseInfoHeader(const uint8_t* h) {
  BitmapInfoHeader b;
  b.biSize = ReadU32(h + 0);
  b.biWidth = ReadI32(h + 4);
  b.biHeight = ReadI32(h + 8);
  b.biPlanes = ReadU16(h + 12);
  b.biBitCount = ReadU16(h + 14);
  b.biCompression = ReadU32(h + 16);
  b.biSizeImage = ReadU32(h + 20);
  b.biXPelsPerMeter = ReadI32(h + 24);
  b.biYPelsPerMeter = ReadI32(h + 28);
  b.biClrUsed = ReadU32(h + 32);
  b.biClrImportant = ReadU32(h + 36);
  return b;
}

// An OS/2 1.x core header becomes an info header with no compression and no
// resolution; its 16-bit height is signed, its width is not.
void NormaliseCoreHeader(const uint8_t* h, BitmapState& state) {
  BitmapInfoHeader& b = state.header;
  const int16_t bcHeight = static_cast<int16_t>(ReadU16(h + 6));
  b = BitmapInfoHeader{};
  b.biSize = kCoreHeaderSize;
  b.biWidth = ReadU16(h + 4);
  b.biHeight = bcHeight;
  b.biPlanes = ReadU16(h + 8);
  b.biBitCount = ReadU16(h + 10);
  b.biClrUsed = b.biBitCount <= 8 ? 1u << b.biBitCount : 0;
  state.os2 = 1;
  state.os2v2 = 0;
  state.storedDataSize = 0;
  if (bcHeight < 0) {
    b.biHeight = -bcHeight;
    state.topDown = 1;
  }
}

// An OS/2 2.x header may stop after any of its fields from the 16th byte on;
// the fields it leaves out are zero.
bool IsOs2v2HeaderSize(uint32_t size) {
  return size >= 16 && size <= 64 && size != kInfoHeaderSize && size != 52 && size != 56;
}

void NormaliseInfoHeader(const uint8_t* h, BitmapState& state) {
  BitmapInfoHeader& b = state.header;
  const uint32_t size = ReadU32(h);
  state.os2v2 = IsOs2v2HeaderSize(size) ? 1 : 0;
  if (state.os2v2 && size < kInfoHeaderSize) {
    uint8_t fields[kInfoHeaderSize] = {};
    std::memcpy(fields, h, size);
    b = ParseInfoHeader(fields);
  } else {
    b = ParseInfoHeader(h);
  }
  state.os2 = 0;
  state.storedDataSize = b.biSizeImage;
  if (b.biClrUsed == 0 && b.biBitCount <= 8) b.biClrUsed = 1u << b.biBitCount;
  // -2147483648 has no positive form; it stays as it is, with the top-down
  // flag set, and ComputedImageSize() refuses it.
  if (b.biHeight < 0) {
    if (b.biHeight != INT32_MIN) b.biHeight = -b.biHeight;
    state.topDown = 1;
  }
}

// Entries beyond the 256 of the palette table are not read: no bitmap of up
// to 8 bits per pixel can use them.
void ReadColourTable(const ImageSource& source, PlatformFile file,
                     uint64_t pos, BitmapState& state) {
  const uint32_t count = state.header.biClrUsed < kPaletteEntries
                             ? state.header.biClrUsed
                             : kPaletteEntries;
  uint8_t raw[kPaletteEntries * 4];
  if (state.os2) {
    FetchBytes(source, file, pos, raw, count * 3);
    for (uint32_t i = 0; i < count; ++i) {
      state.palette[i] = RgbQuad{raw[i * 3], raw[i * 3 + 1], raw[i * 3 + 2], 0};
    }
  } else {
    FetchBytes(source, file, pos, raw, count * 4);
    std::memcpy(state.palette, raw, count * 4);
  }
}

// The colour masks of a 16- or 32-bit info header with BI_BITFIELDS (red,
// green, blue) or BI_ALPHABITFIELDS (and alpha). A 40-byte header is followed
// by them; the later Windows headers (52 bytes and more) hold red, green and
// blue at +40, +44 and +48 whatever the compression, and from 56 bytes on
// alpha at +52. The 64-byte OS/2 2.x header has none, nor has a size that no
// Windows header has between 41 and 51 bytes.
ColourMasks ReadColourMasks(const uint8_t* h, const BitmapInfoHeader& b) {
  ColourMasks m{};
  const uint32_t size = b.biSize;
  const bool masked = b.biCompression == kBiBitfields ||
                      b.biCompression == kBiAlphaBitfields;
  if (!masked || (b.biBitCount != 16 && b.biBitCount != 32)) return m;
  if (size != kInfoHeaderSize && (size < 52 || size == 64)) return m;
  m.red = ReadU32(h + 40);
  m.green = ReadU32(h + 44);
  m.blue = ReadU32(h + 48);
  const bool hasAlpha = size == kInfoHeaderSize
                            ? b.biCompression == kBiAlphaBitfields
                            : size >= 56;
  if (hasAlpha) m.alpha = ReadU32(h + 52);
  return m;
}

}  // namespace

void FetchBytes(const ImageSource& source, PlatformFile file, uint64_t pos, uint8_t* dst,
                uint32_t n) {
  if (file == kNoFile) {
    CopyOut(source.image, pos, dst, n);
    return;
  }
  uint32_t got = 0;
  if (PlatformSeek(file, pos)) {
    while (got < n) {
      const uint32_t step = PlatformRead(file, dst + got, n - got);
      if (step == 0) break;
      got += step;
    }
  }
  std::memset(dst + got, 0, n - got);
}

uint64_t SourceSize(const ImageSource& source, PlatformFile file) {
  return file == kNoFile ? source.image.size : PlatformFileSize(file);
}

uint64_t ComputedImageSize(const BitmapState& state) {
  const BitmapInfoHeader& b = state.header;
  if (b.biWidth < 0 || b.biHeight < 0) return kNoSize;
  return SizeProduct(static_cast<uint64_t>(DibRowStride(b.biWidth, b.biBitCount)),
                     static_cast<uint64_t>(b.biHeight));
}

PlatformFile OpenImageFile(const ImageSource& source) {
  if (source.wideFileName != nullptr) {
    return PlatformOpenReadWide(source.wideFileName);
  }
  return PlatformOpenRead(source.fileName);
}

namespace {

// The record keeps the image size it can hold; callers that size blocks use
// ComputedImageSize(), which also tells when there is no such size.
void RecordImageSize(BitmapState& state) {
  const uint64_t imageSize = ComputedImageSize(state);
  state.header.biSizeImage =
      imageSize <= UINT32_MAX ? static_cast<uint32_t>(imageSize) : UINT32_MAX;
}

// The bitmap whose file header lies at `base` (whatever its type), with
// the kHeadSize bytes there in `head`: its header and colour table into
// `state`. Returns bfOffBits.
int32_t ReadBitmapAt(const ImageSource& source, PlatformFile file, uint64_t base,
                     const uint8_t* head, BitmapState& state) {
  const int32_t bfOffBits = ReadI32(head + 10);
  const uint8_t* header = head + kFileHeaderSize;
  const uint32_t declaredSize = ReadU32(header);

  state.topDown = 0;
  state.masks = ColourMasks{};
  state.icon = kIconNone;
  state.maskOffset = 0;
  if (declaredSize == kCoreHeaderSize) {
    NormaliseCoreHeader(header, state);
  } else {
    NormaliseInfoHeader(header, state);
    state.masks = ReadColourMasks(header, state.header);
  }
  RecordImageSize(state);

  if (state.header.biBitCount <= 8) {
    ReadColourTable(source, file, base + kFileHeaderSize + declaredSize, state);
  }
  return bfOffBits;
}

bool TypeIs(const uint8_t* type, const char* name) {
  return type[0] == static_cast<uint8_t>(name[0]) && type[1] == static_cast<uint8_t>(name[1]);
}

// An icon's or pointer's bitmaps are plain rows, bottom-up.
bool IsPlainBitmap(const BitmapState& state, int32_t offBits) {
  return offBits > 0 && state.header.biCompression == kBiRgb && state.topDown == 0 &&
         state.header.biWidth >= 0;
}

// The icon or pointer whose first file header, of type `type`, lies at
// `base` (bmp/os2_icon.h has the layout).
int32_t ProbeIcon(const ImageSource& source, PlatformFile file, uint64_t base,
                  const uint8_t* head, BitmapState& state) {
  const uint8_t* type = head;
  const int32_t maskOffset = ReadBitmapAt(source, file, base, head, state);
  const BitmapInfoHeader& b = state.header;
  if (!IsPlainBitmap(state, maskOffset) || b.biBitCount != 1 || b.biHeight % 2 != 0) return 0;
  const int32_t width = b.biWidth;
  const int32_t height = b.biHeight / 2;
  // The second file header, straight after the mask's colour table. A
  // colour bitmap is there when that header, of the icon's own type, and
  // its whole info header lie inside the file; else the mask is shown alone.
  const uint64_t second = base + kFileHeaderSize + ReadU32(head + kFileHeaderSize) +
                          uint64_t{b.biClrUsed} * (state.os2 ? 3u : 4u);
  uint8_t secondHead[kFileHeaderSize + 4] = {};
  const bool colour = TypeIs(type, "CI") || TypeIs(type, "CP");
  if (colour) FetchBytes(source, file, second, secondHead, sizeof secondHead);
  const uint64_t secondEnd = second + kFileHeaderSize + ReadU32(secondHead + kFileHeaderSize);
  if (!colour || secondHead[0] != type[0] || secondHead[1] != type[1] ||
      secondEnd > SourceSize(source, file)) {
    state.header.biHeight = height;
    RecordImageSize(state);
    state.icon = kIconMono;
    state.maskOffset = static_cast<uint32_t>(maskOffset);
    return maskOffset;
  }
  uint8_t colourHead[kHeadSize];
  FetchBytes(source, file, second, colourHead, kHeadSize);
  const int32_t colourOffset = ReadBitmapAt(source, file, second, colourHead, state);
  if (!IsPlainBitmap(state, colourOffset) || !IsIconColourDepth(b.biBitCount) ||
      b.biWidth != width || b.biHeight != height) {
    return 0;
  }
  state.icon = kIconColour;
  state.maskOffset = static_cast<uint32_t>(maskOffset);
  return colourOffset;
}

// The bitmap, icon or pointer whose file header lies at `base`, with the
// kHeadSize bytes there in `head`.
int32_t ProbeVersionHead(const ImageSource& source, PlatformFile file, uint64_t base,
                         const uint8_t* head, BitmapState& state) {
  if (TypeIs(head, "BM")) return ReadBitmapAt(source, file, base, head, state);
  if (TypeIs(head, "IC") || TypeIs(head, "PT") || TypeIs(head, "CI") || TypeIs(head, "CP")) {
    return ProbeIcon(source, file, base, head, state);
  }
  return 0;
}

int32_t ProbeVersion(const ImageSource& source, PlatformFile file, uint64_t base,
                     BitmapState& state) {
  uint8_t head[kHeadSize];
  FetchBytes(source, file, base, head, kHeadSize);
  return ProbeVersionHead(source, file, base, head, state);
}

// The best version of a bitmap array; 0 when its first is not sound.
int32_t ProbeArray(const ImageSource& source, PlatformFile file, BitmapState& state) {
  ArrayChain chain;
  WalkArrayChain(source, file, SourceSize(source, file), &chain);
  BitmapState trial{};
  uint32_t best = kMaxArrayEntries;
  ArrayEntrySize bestSize{0, 0};
  for (uint32_t i = 0; i < chain.count; ++i) {
    const int32_t offset = ProbeVersion(source, file, chain.entries[i] + kArrayHeaderSize, trial);
    const BitmapInfoHeader& b = trial.header;
    if (offset <= 0 || b.biWidth < 0 || b.biHeight < 0) break;
    const ArrayEntrySize size{uint64_t{static_cast<uint32_t>(b.biWidth)} *
                                  static_cast<uint32_t>(b.biHeight),
                              b.biBitCount};
    if (best == kMaxArrayEntries || BetterArrayEntry(size, bestSize)) {
      best = i;
      bestSize = size;
    }
  }
  if (best == kMaxArrayEntries) return 0;
  return ProbeVersion(source, file, chain.entries[best] + kArrayHeaderSize, state);
}

// The probe of a source whose file, in file mode, is open as `file`.
int32_t ProbeOpenBitmap(const ImageSource& source, PlatformFile file, BitmapState& state) {
  // One read of the head for a plain bitmap.
  uint8_t head[kHeadSize];
  FetchBytes(source, file, 0, head, kHeadSize);
  if (TypeIs(head, "BA")) return ProbeArray(source, file, state);
  return ProbeVersionHead(source, file, 0, head, state);
}

}  // namespace

int32_t ProbeBitmap(const ImageSource& source, BitmapState& state) {
  if (!IsFileMode(source)) return ProbeOpenBitmap(source, kNoFile, state);
  PlatformFile file = OpenImageFile(source);
  if (file == kNoFile) return 0;
  const int32_t offset = ProbeOpenBitmap(source, file, state);
  PlatformClose(file);
  return offset;
}

int32_t ProbeBitmapFile(PlatformFile file, BitmapState& state) {
  return ProbeOpenBitmap(ImageSource{nullptr, ByteRange{nullptr, 0}}, file, state);
}

uint64_t ProbedBytes(const BitmapState& state) {
  uint64_t end = kHeadSize;
  if (state.header.biBitCount <= 8) {
    const uint32_t count = state.header.biClrUsed < kPaletteEntries ? state.header.biClrUsed
                                                                   : kPaletteEntries;
    const uint64_t table = uint64_t{kFileHeaderSize} + state.header.biSize +
                           uint64_t{count} * (state.os2 ? 3 : 4);
    if (table > end) end = table;
  }
  return end;
}
