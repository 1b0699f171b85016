// GetPictureInfo: the picture's facts for the host, and a short text when the
// bitmap has something out of the ordinary to say.
#include <cstring>

#include "plugin/picture_parts.h"

namespace {

// The pieces of the text, in code page 932.
constexpr char kOs2Line[] = "OS/2\x8C\x60\x8E\xAE\n";              // OS/2形式
constexpr char kTopDownLine[] = "\x8F\xE3\x89\xBA\x94\xBD\x93\x5D\n";  // 上下反転
constexpr char kRleLine[] = "RLE\x88\xB3\x8F\x6B\n";                // RLE圧縮
constexpr char kCommonLabel[] = "\x89\xF0\x91\x9C\x93\x78 ";        // 解像度
constexpr char kHorizontalLabel[] =
    "\x90\x85\x95\xBD\x89\xF0\x91\x9C\x93\x78 ";  // 水平解像度
constexpr char kVerticalLabel[] =
    "\x90\x82\x92\xBC\x89\xF0\x91\x9C\x93\x78 ";  // 垂直解像度
constexpr char kUnit[] = "dpi";

char* Append(char* out, const char* piece) {
  const size_t n = std::strlen(piece);
  std::memcpy(out, piece, n);
  return out + n;
}

char* AppendDecimal(char* out, uint32_t v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* AppendResolution(char* out, const char* label, int32_t pelsPerMeter) {
  out = Append(out, label);
  out = AppendDecimal(out, static_cast<uint32_t>(PelsPerMeterToDpi(pelsPerMeter)));
  return Append(out, kUnit);
}

// v × 8522821, rounded to the 53 significant bits of a double (ties to even),
// so that the result is the same on every floating-point unit.
uint64_t RoundToDoublePrecision(uint64_t p) {
  int bits = 0;
  for (uint64_t x = p; x != 0; x >>= 1) ++bits;
  if (bits <= 53) return p;
  const int drop = bits - 53;
  const uint64_t half = uint64_t{1} << (drop - 1);
  const uint64_t rest = p & ((uint64_t{1} << drop) - 1);
  uint64_t kept = p >> drop;
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  return kept << drop;
}

}  // namespace

// The conversion multiplies by the single-precision constant 0x3E820C45,
// exactly 8522821 / 2^25 (a little under 0.254), forms the product in double
// precision and truncates it: t is the resolution in tenths of a dot per inch.
// The product is formed here in integers, rounded as a double would be, so
// that the x87 unit of a 32-bit build cannot give other digits.
int32_t PelsPerMeterToDpi(int32_t pelsPerMeter) {
  if (pelsPerMeter <= 0) return 0;
  const uint64_t product =
      RoundToDoublePrecision(static_cast<uint64_t>(pelsPerMeter) * 8522821u);
  const uint64_t tenths = product >> 25;
  return static_cast<int32_t>(tenths / 10 + (tenths % 10 >= 5 ? 1 : 0));
}

uint32_t FormatInfoText(const BitmapState& state, char* out) {
  const BitmapInfoHeader& b = state.header;
  char* p = out;
  if (state.os2) p = Append(p, kOs2Line);
  if (state.topDown) p = Append(p, kTopDownLine);
  if (b.biCompression != kBiRgb) p = Append(p, kRleLine);
  if (b.biXPelsPerMeter != 0) {
    // Equal raw values share one entry; values that merely convert alike
    // get two.
    if (b.biXPelsPerMeter == b.biYPelsPerMeter) {
      p = AppendResolution(p, kCommonLabel, b.biXPelsPerMeter);
    } else {
      p = AppendResolution(p, kHorizontalLabel, b.biXPelsPerMeter);
      if (b.biYPelsPerMeter != 0) {
        p = AppendResolution(p, kVerticalLabel, b.biYPelsPerMeter);
      }
    }
  } else if (b.biYPelsPerMeter != 0) {
    p = AppendResolution(p, kVerticalLabel, b.biYPelsPerMeter);
  }
  *p = '\0';
  return static_cast<uint32_t>(p - out);
}

namespace {

int32_t DescribePicture(ByteRange image, PlatformFile file, int32_t offset, BitmapState& state,
                        PictureInfo* lpInfo) {
  if (offset <= 0) return kSpiNotSupported;
  // A height of -2147483648 has no positive 32-bit form to report.
  if (state.header.biHeight < 0) return kSpiNotSupported;
  PixelKind kind = PixelKind::kRows;
  if (!ReadsPicture(state, &kind)) return kSpiNotSupported;
  int16_t depth = static_cast<int16_t>(state.header.biBitCount);
  if (kind == PixelKind::kJpeg || kind == PixelKind::kPng) {
    // The depth is the stream's, which only its codec can tell; its size
    // must be the header's.
    EmbeddedFacts facts{};
    const int32_t read =
        ReadEmbeddedFactsOf(image, file, static_cast<uint32_t>(offset), kind, state, &facts);
    if (read != kSpiSuccess) return read;
    depth = facts.hasAlpha ? 32 : 24;
  }

  const BitmapInfoHeader& b = state.header;
  lpInfo->left = 0;
  lpInfo->top = 0;
  lpInfo->width = b.biWidth;
  lpInfo->height = b.biHeight;
  lpInfo->x_density = static_cast<uint16_t>(PelsPerMeterToDpi(b.biXPelsPerMeter));
  lpInfo->y_density = static_cast<uint16_t>(PelsPerMeterToDpi(b.biYPelsPerMeter));
  lpInfo->colorDepth = depth;
#if UINTPTR_MAX > 0xFFFFFFFFu
  lpInfo->padding[0] = 0;
  lpInfo->padding[1] = 0;
#endif
  lpInfo->hInfo = nullptr;

  char text[kInfoTextCapacity];
  const uint32_t length = FormatInfoText(state, text);
  if (length == 0) return kSpiSuccess;

  PlatformBlock block = PlatformGlobalAlloc(kInfoTextBlockSize);
  if (block == nullptr) return kSpiNoMemory;
  void* bytes = PlatformGlobalLock(block);
  if (bytes == nullptr) {
    PlatformGlobalFree(block);
    return kSpiNoMemory;
  }
  std::memcpy(bytes, text, length + 1);
  PlatformGlobalUnlock(block);
  lpInfo->hInfo = block;
  return kSpiSuccess;
}

}  // namespace

int32_t ReadPictureInfo(const ImageSource& source, PictureInfo* lpInfo) {
  BitmapState state{};  // the call's own: calls may overlap
  // By name the file opens once, for the probe and, for a JPEG or PNG
  // stream, the stream's bytes.
  PlatformFile file = kNoFile;
  if (IsFileMode(source)) {
    file = OpenImageFile(source);
    if (file == kNoFile) return kSpiNotSupported;
  }
  const int32_t offset =
      file != kNoFile ? ProbeBitmapFile(file, state) : ProbeBitmap(source, state);
  const int32_t result = DescribePicture(source.image, file, offset, state, lpInfo);
  if (file != kNoFile) PlatformClose(file);
  return result;
}


extern "C" int32_t PELORIN_STDCALL GetPictureInfo(const char* buf,
                                                  HostValue len, uint32_t flag,
                                                  PictureInfo* lpInfo) {
  return ReadPictureInfo(ChooseImageSource(buf, len, flag), lpInfo);
}
