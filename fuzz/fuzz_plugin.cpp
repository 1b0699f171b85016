// The module as a host drives it: IsSupported on the head of the file,
// GetPictureInfo by name and in memory, then GetPicture in the mode and with
// the progress callback that the input's last two bytes choose; when they
// ask for it, then once more in the output form that every viewer shows,
// checked against the first picture by a plain model of the conversion.
// Bit 1 of the picture's own last byte gives the module the blocks of a
// 64-bit host, of every size it can ask for, in place of a 32-bit one's.
//
// Besides the sanitizers, it checks what every call must leave: results from
// the allowed set, no open file, no block but those handed to the host, and
// those well formed. A file given by name and the same file in memory must
// give the same answers.
//
// The host's buffer holds the input; the length it passes with it is the
// input's choice too: the exact size, none, more than the buffer holds
// (which is readable only up to its size), or less. A shorter length cuts
// the picture there: by name the picture is then the file of just the bytes
// before the cut, and the module must not see the rest of the buffer.
#include <algorithm>
#include <cstring>

#include "bmp/colour_masks.h"
#include "bmp/os2_icon.h"
#include "bmp/stream_decoders.h"
#include "fuzz/fuzz_support.h"
#include "tests/common/masked_pictures.h"

namespace {

using fuzz::HostChoice;
using fuzz::Image;

// How much of the file a host hands IsSupported in memory mode.
constexpr size_t kHeadBytes = 2048;

// A picture of a stream decoder's, as GetPicture chooses it.
bool IsRle(const BitmapState& s) { return FindStreamDecoder(s) != nullptr; }

// The OS/2 kinds whose answer rests on more than the first header: an
// array's best version may lie past the head, an icon's colour bitmap too.
bool IsOs2Kind(const uint8_t* data, size_t size) {
  if (size < 2) return false;
  const char* kinds[] = {"BA", "IC", "PT", "CI", "CP"};
  for (const char* k : kinds) {
    if (data[0] == static_cast<uint8_t>(k[0]) && data[1] == static_cast<uint8_t>(k[1])) {
      return true;
    }
  }
  return false;
}

void CheckIsSupported(const uint8_t* data, size_t size, const char* path,
                      int32_t offset) {
  const Image head(data, std::min(size, kHeadBytes));
  if (IsOs2Kind(data, size)) {
    // Only the head is probed, alike in both modes.
    const int32_t inMemory =
        IsSupported("no such file", reinterpret_cast<uintptr_t>(head.Data()));
    fuzz::CheckNothingHeld();
    FUZZ_CHECK(inMemory == 0 || inMemory == 1);
    FUZZ_CHECK(IsSupported(path, 0x1234) == inMemory);
    fuzz::CheckNothingHeld();
    return;
  }
  const int32_t want = offset > 0 ? 1 : 0;
  // In memory mode the first argument plays no part.
  FUZZ_CHECK(IsSupported("no such file",
                         reinterpret_cast<uintptr_t>(head.Data())) == want);
  fuzz::CheckNothingHeld();
  // A selector whose high 16 bits are 0 is the host's file handle: the file
  // is probed by name.
  FUZZ_CHECK(IsSupported(path, 0x1234) == want);
  fuzz::CheckNothingHeld();
}

// The identification strings into a buffer of exactly the length given, so
// that a byte written past it is seen; a negative length has no room.
void CheckPluginInfo(int32_t infono, int32_t length) {
  const size_t room = length > 0 ? static_cast<size_t>(length) : 0;
  std::vector<char> buf(room + (room == 0 ? 1 : 0), '\x7F');
  const int32_t r = GetPluginInfo(infono, room == 0 ? nullptr : buf.data(), length);
  FUZZ_CHECK(r >= 0 && static_cast<size_t>(r) <= room);
  if (room > 0 && r < length) FUZZ_CHECK(buf[static_cast<size_t>(r)] == '\0');
  FUZZ_CHECK(GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0) == kSpiNotProvided);
}

// The probe takes the same bytes by name and in memory whenever the header
// is a core header or at least 40 bytes long.
void CheckPictureInfo(const Image& image, HostValue len, const char* path,
                      const HostChoice& c, const BitmapState& probed,
                      int32_t offset) {
  PictureInfo inMemory, byName;
  std::string memoryText, nameText;
  const int32_t r1 =
      fuzz::CallGetPictureInfo(image.Data(), fuzz::Flags(HostChoice{false, c.flagBits, false, 0}),
                               inMemory, memoryText, len);
  // File mode has no use for the length.
  const int32_t r2 = fuzz::CallGetPictureInfo(path, c.flagBits << 3, byName,
                                              nameText, len);
  FUZZ_CHECK(r1 == r2);
  PixelKind kind = PixelKind::kRows;
  if (offset <= 0 || !ReadsPicture(probed, &kind)) FUZZ_CHECK(r1 == kSpiNotSupported);
  if (r1 == kSpiNotSupported) {
    // The record is left as it was.
    const auto* p = reinterpret_cast<const uint8_t*>(&inMemory);
    for (size_t i = 0; i < sizeof inMemory; ++i) FUZZ_CHECK(p[i] == 0xA5);
    return;
  }
  const uint32_t hs = probed.header.biSize;
  if (hs != 12 && hs < 40) return;
  FUZZ_CHECK(inMemory.width == byName.width);
  FUZZ_CHECK(inMemory.height == byName.height);
  FUZZ_CHECK(inMemory.x_density == byName.x_density);
  FUZZ_CHECK(inMemory.y_density == byName.y_density);
  FUZZ_CHECK(inMemory.colorDepth == byName.colorDepth);
  FUZZ_CHECK(memoryText == nameText);
}

// Whether the pixel data is complete enough that both modes see the same
// bytes: by name the module reads the declared stored size (or the image
// size), in memory it has everything up to the end of the image.
bool SameDataBothWays(const BitmapState& s, int32_t offset, size_t size) {
  const uint64_t imageSize = ComputedImageSize(s);
  if (imageSize == kNoSize || imageSize > fuzz::kCompareLimit) return false;
  const uint64_t n = s.storedDataSize != 0 ? s.storedDataSize : imageSize;
  const uint64_t there =
      size > static_cast<uint64_t>(offset) ? size - static_cast<uint64_t>(offset) : 0;
  if (IsRle(s)) return n >= there;
  return n >= imageSize || n >= there;
}

// The stored rows of an uncompressed picture as the format has them, at
// its own depth and before any repacking: stream row t of the pixel data in
// stored row t (bottom-up) or H - 1 - t (top-down), the bytes that the data
// does not hold zero. By name only the stored size that the header declares
// (or the image size) is read.
std::vector<uint8_t> StoredRows(const BitmapState& s, const uint8_t* data, size_t size,
                                int32_t offset, bool fileMode) {
  const BitmapInfoHeader& b = s.header;
  const auto stride = static_cast<uint64_t>(DibRowStride(b.biWidth, b.biBitCount));
  const auto height = static_cast<uint64_t>(b.biHeight);
  const auto at = static_cast<uint64_t>(offset);
  uint64_t avail = size > at ? size - at : 0;
  if (fileMode) {
    avail = std::min<uint64_t>(avail, s.storedDataSize != 0 ? s.storedDataSize
                                                            : stride * height);
  }
  std::vector<uint8_t> rows(stride * height, 0);
  for (uint64_t t = 0; stride > 0 && t < height && t * stride < avail; ++t) {
    const uint64_t n = std::min(stride, avail - t * stride);
    const uint64_t row = s.topDown ? height - 1 - t : t;
    std::memcpy(rows.data() + row * stride, data + at + t * stride, n);
  }
  return rows;
}

// How often an uncompressed picture is reported: once per row that its data
// reaches, at least in part, and once for all the rows after them.
uint32_t ProgressCalls(const BitmapState& s, size_t size, int32_t offset, bool fileMode) {
  const BitmapInfoHeader& b = s.header;
  const auto stride = static_cast<uint64_t>(DibRowStride(b.biWidth, b.biBitCount));
  const auto height = static_cast<uint64_t>(b.biHeight);
  if (stride == 0) return 1;
  const auto at = static_cast<uint64_t>(offset);
  uint64_t avail = size > at ? size - at : 0;
  if (fileMode) {
    avail = std::min<uint64_t>(avail, s.storedDataSize != 0 ? s.storedDataSize
                                                            : stride * height);
  }
  const uint64_t held = std::min<uint64_t>((avail + stride - 1) / stride, height);
  return static_cast<uint32_t>(held + (held < height ? 1 : 0));
}

// The blocks of an uncompressed picture as the format has them: the header
// from the probed state, the colour table as the probe read it, and the
// stored rows.
void CheckRawPicture(const fuzz::Picture& pic, const BitmapState& s,
                     const uint8_t* data, size_t size, int32_t offset,
                     bool fileMode) {
  const BitmapInfoHeader& b = s.header;
  const auto& info = pic.info;
  FUZZ_CHECK(ReadU32(info.data() + 4) == static_cast<uint32_t>(b.biWidth));
  FUZZ_CHECK(ReadU32(info.data() + 8) == static_cast<uint32_t>(b.biHeight));
  FUZZ_CHECK(ReadU16(info.data() + 12) == 1);
  FUZZ_CHECK(ReadU16(info.data() + 14) == b.biBitCount);
  FUZZ_CHECK(ReadU32(info.data() + 24) == static_cast<uint32_t>(b.biXPelsPerMeter));
  FUZZ_CHECK(ReadU32(info.data() + 28) == static_cast<uint32_t>(b.biYPelsPerMeter));
  const uint32_t indexable = b.biBitCount <= 8 ? 1u << b.biBitCount : kPaletteEntries;
  const uint32_t entries = std::min(b.biClrUsed, indexable);
  FUZZ_CHECK(ReadU32(info.data() + 32) == entries);
  if (b.biBitCount <= 8) {
    FUZZ_CHECK(std::memcmp(info.data() + 40, s.palette, entries * 4u) == 0);
  }
  if (IsRle(s)) return;
  const auto stride = static_cast<uint64_t>(DibRowStride(b.biWidth, b.biBitCount));
  const auto height = static_cast<uint64_t>(b.biHeight);
  std::vector<uint8_t> want = StoredRows(s, data, size, offset, fileMode);
  // Pixels with masks other than the BI_RGB layout reach the host repacked
  // into it, pixel by pixel, the padding of every row zero.
  if (NeedsRepacking(s) && !want.empty()) {
    const masked::Masks m{s.masks.red, s.masks.green, s.masks.blue, s.masks.alpha};
    const uint32_t bytes = b.biBitCount / 8u;
    for (uint64_t r = 0; r < height; ++r) {
      uint8_t* row = want.data() + r * stride;
      for (uint64_t x = 0; x < static_cast<uint64_t>(b.biWidth); ++x) {
        uint8_t* px = row + x * bytes;
        const uint32_t v = masked::Repacked(bytes == 2 ? ReadU16(px) : ReadU32(px), m,
                                            b.biBitCount);
        for (uint32_t i = 0; i < bytes; ++i) px[i] = static_cast<uint8_t>(v >> (8 * i));
      }
      std::memset(row + uint64_t(b.biWidth) * bytes, 0, stride - uint64_t(b.biWidth) * bytes);
    }
  }
  FUZZ_CHECK(pic.pixels == want);
}

// An icon or pointer: a 32-bit picture of the probed size whose every
// pixel is opaque or transparent black, reported once per row at most, and
// the same picture the other way.
fuzz::Picture CheckIconPicture(const Image& image, HostValue len, const char* path,
                               const HostChoice& c, const BitmapState& probed) {
  fuzz::Progress progress;
  const bool force = fuzz::NeedsCallback(probed);
  const fuzz::Picture first = fuzz::CallGetPicture(
      c.fileMode ? path : image.Data(), fuzz::Flags(c), c, force, progress, true, len);
  FUZZ_CHECK(first.result != kSpiNotSupported);
  if (first.result != kSpiSuccess) return first;
  FUZZ_CHECK(progress.calls <= static_cast<uint32_t>(probed.header.biHeight));
  if (!first.info.empty()) {
    FUZZ_CHECK(ReadU32(first.info.data() + 4) == static_cast<uint32_t>(probed.header.biWidth));
    FUZZ_CHECK(ReadU32(first.info.data() + 8) == static_cast<uint32_t>(probed.header.biHeight));
    FUZZ_CHECK(ReadU16(first.info.data() + 14) == 32);
  }
  for (size_t i = 3; i < first.pixels.size(); i += 4) {
    const uint8_t* px = first.pixels.data() + i - 3;
    FUZZ_CHECK(px[3] == 255 || (px[3] == 0 && px[0] == 0 && px[1] == 0 && px[2] == 0));
  }
  if (first.pixels.empty()) return first;
  HostChoice other = c;
  other.fileMode = !c.fileMode;
  other.cancelRow = 0xFF;
  const fuzz::Picture second = fuzz::CallGetPicture(
      other.fileMode ? path : image.Data(), fuzz::Flags(other), other, force, progress, true, len);
  FUZZ_CHECK(second.result == kSpiSuccess || second.result == kSpiNoMemory);
  if (second.result == kSpiSuccess) FUZZ_CHECK(first.pixels == second.pixels);
  return first;
}

// `size`: the bytes of the picture, which may be fewer than the image holds.
// Returns the picture as the host received it the first time.
fuzz::Picture CheckPicture(const Image& image, HostValue len, const char* path,
                           const HostChoice& c, const BitmapState& probed,
                           int32_t offset, size_t size) {
  const bool force = fuzz::NeedsCallback(probed);
  fuzz::Progress progress;
  const uint32_t flags = fuzz::Flags(c);
  const fuzz::Picture first = fuzz::CallGetPicture(
      c.fileMode ? path : image.Data(), flags, c, force, progress, true, len);
  if (offset <= 0) FUZZ_CHECK(first.result == kSpiNotSupported);
  // A compression that the module does not decode, or a depth that no DIB
  // has: nothing. A JPEG or PNG stream finds no codec on this platform.
  PixelKind kind = PixelKind::kRows;
  const bool reads = offset > 0 && ReadsPicture(probed, &kind);
  if (!reads || kind == PixelKind::kJpeg || kind == PixelKind::kPng) {
    FUZZ_CHECK(first.result == kSpiNotSupported);
    return first;
  }
  // A stream's rows are reported as it completes them, the last one last; rows
  // without bytes are reported in one call for all of them, and so are the
  // rows that the data does not reach, after one call for each that it does.
  if (IsRle(probed) && first.result == kSpiSuccess && progress.lastHeight != 0) {
    FUZZ_CHECK(progress.calls >= 1 && progress.lastRow == progress.lastHeight - 1);
  }
  if (first.result == kSpiSuccess && !IsRle(probed) && progress.lastHeight != 0) {
    FUZZ_CHECK(progress.calls == ProgressCalls(probed, size, offset, c.fileMode));
  }
  // 64-bit pixels come converted, as tests/unit/pixels64_test.cpp checks.
  if (first.result == kSpiSuccess && !first.info.empty() && probed.header.biBitCount != 64) {
    CheckRawPicture(first, probed, image.bytes.data(), size, offset, c.fileMode);
  }
  if (first.result != kSpiSuccess || first.pixels.empty() ||
      !SameDataBothWays(probed, offset, size)) {
    return first;
  }
  // The same picture the other way, without a callback where rows are cheap.
  HostChoice other = c;
  other.fileMode = !c.fileMode;
  other.cancelRow = 0xFF;
  const fuzz::Picture second =
      fuzz::CallGetPicture(other.fileMode ? path : image.Data(),
                           fuzz::Flags(other), other, force, progress, true, len);
  FUZZ_CHECK(second.result == kSpiSuccess);
  FUZZ_CHECK(first.info == second.info);
  FUZZ_CHECK(first.pixels == second.pixels);
  return first;
}

// ---------------- The forms that every viewer shows

// What the picture becomes there: 1-, 2-, 4- and 8-bit indices 8-bit ones
// with a colour table of 256 entries, 16- and 32-bit pixels 24-bit ones,
// 24-bit pixels themselves; other depths have no such form.
struct CommonForm {
  bool shown = false;
  uint16_t bitCount = 0;
  bool fullTable = false;
};

CommonForm CommonFormOf(uint16_t bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: return {true, 8, true};
    case 16: case 32: return {true, 24, false};
    case 24: return {true, 24, false};
    case 64: return {true, 24, false};
    default: return {};
  }
}

// The BITMAPINFO block of the common form, from the one at the picture's own
// depth: the same header but for the depth and the image size, the file's
// colours first in a table of 256 entries for indices, none for 16 and 32
// bits, the 24-bit picture's own table.
std::vector<uint8_t> CommonInfo(const std::vector<uint8_t>& own, const BitmapState& s,
                                const CommonForm& form) {
  const uint16_t bits = s.header.biBitCount;
  const uint32_t ownColours = ReadU32(own.data() + 32);
  const uint32_t colours = form.fullTable ? kPaletteEntries : bits == 24 ? ownColours : 0;
  std::vector<uint8_t> info(44 + 4 * colours, 0);
  std::memcpy(info.data(), own.data(), 40);
  info[14] = static_cast<uint8_t>(form.bitCount);
  info[15] = 0;
  const uint64_t size = static_cast<uint64_t>(DibRowStride(s.header.biWidth, form.bitCount)) *
                        static_cast<uint64_t>(s.header.biHeight);
  for (int i = 0; i < 4; ++i) {
    info[20 + i] = static_cast<uint8_t>(size >> (8 * i));
    info[32 + i] = static_cast<uint8_t>(colours >> (8 * i));
  }
  std::memcpy(info.data() + 40, own.data() + 40, 4 * std::min(colours, ownColours));
  return info;
}

// The pixel block of the common form from `rows`, the stored rows at the
// picture's own depth before any repacking, pixel by pixel: each index in a
// byte of its own, each 16- or 32-bit pixel as blue, green, red scaled from
// its masks (those of the BI_RGB layout when the file has none) to 8 bits.
std::vector<uint8_t> CommonPixels(const std::vector<uint8_t>& rows, const BitmapState& s,
                                  const CommonForm& form) {
  const BitmapInfoHeader& b = s.header;
  const uint16_t bits = b.biBitCount;
  if (bits == 8 || bits == 24) return rows;
  const auto width = static_cast<uint64_t>(b.biWidth);
  const auto height = static_cast<uint64_t>(b.biHeight);
  const auto from = static_cast<uint64_t>(DibRowStride(b.biWidth, bits));
  const auto to = static_cast<uint64_t>(DibRowStride(b.biWidth, form.bitCount));
  masked::Masks m{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (bits == 16) m = masked::Masks{0x7C00, 0x03E0, 0x001F, 0};
  if (HasColourMasks(s)) m = masked::Masks{s.masks.red, s.masks.green, s.masks.blue, 0};
  std::vector<uint8_t> out(to * height, 0);
  for (uint64_t r = 0; r < height; ++r) {
    const uint8_t* src = rows.data() + r * from;
    uint8_t* dst = out.data() + r * to;
    for (uint64_t x = 0; x < width; ++x) {
      if (bits < 8) {
        const uint64_t bit = x * bits;
        dst[x] = static_cast<uint8_t>(src[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1));
        continue;
      }
      const uint32_t v = bits == 16 ? ReadU16(src + 2 * x) : ReadU32(src + 4 * x);
      dst[3 * x] = static_cast<uint8_t>(masked::Channel(v, m.blue, 8));
      dst[3 * x + 1] = static_cast<uint8_t>(masked::Channel(v, m.green, 8));
      dst[3 * x + 2] = static_cast<uint8_t>(masked::Channel(v, m.red, 8));
    }
  }
  return out;
}

// The same call in the common form: IsSupported answers for that form, and
// the picture is the model's conversion of `own`, the picture at its own
// depth, or of the file's rows where `own` holds them repacked.
void CheckCommonForm(const Image& image, HostValue len, const char* path,
                     const HostChoice& c, const BitmapState& probed, int32_t offset,
                     size_t size, const fuzz::Picture& own) {
  if (probed.icon != kIconNone && offset > 0) {
    // In 24 bits the icon is its 32-bit picture with the alpha dropped.
    fuzz::g_outputForm = OutputForm::kCommon;
    fuzz::ResetPlatform();
    fuzz::Progress progress;
    const fuzz::Picture common =
        fuzz::CallGetPicture(c.fileMode ? path : image.Data(), fuzz::Flags(c), c,
                             fuzz::NeedsCallback(probed), progress, true, len);
    fuzz::g_outputForm = OutputForm::kNative;
    fuzz::ResetPlatform();
    if (common.result != kSpiSuccess || own.result != kSpiSuccess || own.pixels.empty()) return;
    const auto width = static_cast<uint64_t>(probed.header.biWidth);
    const auto height = static_cast<uint64_t>(probed.header.biHeight);
    const uint64_t stride = static_cast<uint64_t>(DibRowStride(probed.header.biWidth, 24));
    std::vector<uint8_t> want(stride * height, 0);
    for (uint64_t y = 0; y < height; ++y) {
      for (uint64_t x = 0; x < width; ++x) {
        std::memcpy(want.data() + y * stride + x * 3, own.pixels.data() + (y * width + x) * 4, 3);
      }
    }
    FUZZ_CHECK(common.pixels == want);
    return;
  }
  const CommonForm form = CommonFormOf(probed.header.biBitCount);
  const bool shown = offset > 0 && form.shown;
  fuzz::g_outputForm = OutputForm::kCommon;
  fuzz::ResetPlatform();
  // An OS/2 kind is answered from its head alone (CheckIsSupported).
  const int32_t supported = IsSupported(path, 0x1234);
  if (!IsOs2Kind(image.bytes.data(), size)) FUZZ_CHECK(supported == (shown ? 1 : 0));
  fuzz::EndModuleCall();
  fuzz::CheckNothingHeld();
  fuzz::Progress progress;
  const fuzz::Picture common =
      fuzz::CallGetPicture(c.fileMode ? path : image.Data(), fuzz::Flags(c), c,
                           fuzz::NeedsCallback(probed), progress, true, len);
  fuzz::g_outputForm = OutputForm::kNative;
  fuzz::ResetPlatform();
  if (!shown) {
    FUZZ_CHECK(common.result == kSpiNotSupported);
    return;
  }
  // The converted block, or the call's own block of the picture at its own
  // depth, may not be had where the first picture's block was.
  if (common.result == kSpiNoMemory) return;
  FUZZ_CHECK(common.result == own.result);
  if (common.result != kSpiSuccess || own.info.empty() || common.info.empty()) return;
  if (probed.header.biBitCount == 64) return;  // no model of 64-bit pixels here
  FUZZ_CHECK(common.info == CommonInfo(own.info, probed, form));
  // An empty picture, or one too large to keep and compare.
  if (own.pixels.empty()) return;
  const std::vector<uint8_t> rows =
      IsRle(probed) ? own.pixels
                    : StoredRows(probed, image.bytes.data(), size, offset, c.fileMode);
  FUZZ_CHECK(common.pixels == CommonPixels(rows, probed, form));
}

// A run-length stream read by name comes through a buffer of some hundred
// kilobytes at a time, and a unit may be cut where one read ends. To put the
// input's units at such a cut, its stream is moved about 256 KiB on behind
// deltas of (0, 0), which change nothing; the cancel byte, which a
// run-length picture does not use, moves it by steps of four bytes. The
// declared stored size grows with it, so that both modes see the whole
// stream and must give the same picture.
std::vector<uint8_t> LongStream(const uint8_t* data, size_t size,
                                const HostChoice& c) {
  std::vector<uint8_t> out(data, data + size);
  BitmapState s{};
  const int32_t offset = ProbeBitmap(
      ImageSource{nullptr, ByteRange{data, static_cast<uint32_t>(size)}}, s);
  if (!IsRle(s) || offset <= 0 || static_cast<size_t>(offset) > size || size < 38) {
    return out;
  }
  const size_t deltas = (1u << 16) - 32 + (c.cancelRow & 63);
  std::vector<uint8_t> pad(deltas * 4, 0);
  for (size_t i = 0; i < deltas; ++i) pad[i * 4 + 1] = 2;
  out.insert(out.begin() + offset, pad.begin(), pad.end());
  const auto stored = static_cast<uint32_t>(out.size() - static_cast<size_t>(offset));
  for (int i = 0; i < 4; ++i) out[34 + i] = static_cast<uint8_t>(stored >> (8 * i));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  const HostChoice c = fuzz::TakeHostChoice(input, inputSize);
  fuzz::ChooseHostWidth(input, inputSize);
  const std::vector<uint8_t> bytes =
      c.longStream ? LongStream(input, inputSize, c)
                   : std::vector<uint8_t>(input, input + inputSize);
  const uint8_t* data = bytes.data();
  fuzz::g_outputForm = OutputForm::kNative;
  fuzz::ResetPlatform();
  // The host's buffer, all of it readable; the picture is its first `size`
  // bytes, the file by name just those.
  const Image image(data, bytes.size());
  const HostValue len = fuzz::HostLength(c, bytes.size());
  const size_t size = fuzz::PictureBytes(c, bytes.size());
  const char* path = fuzz::WriteScratchFile(data, size);

  // What the module will find, probed on the side.
  BitmapState probed{};
  const int32_t offset = ProbeBitmap(
      ImageSource{nullptr, ByteRange{reinterpret_cast<const uint8_t*>(image.Data()),
                                     static_cast<uint32_t>(size)}},
      probed);

  CheckPluginInfo(static_cast<int8_t>(c.cancelRow), static_cast<int32_t>(size % 64) - 8);
  CheckIsSupported(data, size, path, offset);
  CheckPictureInfo(image, len, path, c, probed, offset);
  const fuzz::Picture own = probed.icon != kIconNone && offset > 0
                                ? CheckIconPicture(image, len, path, c, probed)
                                : CheckPicture(image, len, path, c, probed, offset, size);
  if (c.commonForm) CheckCommonForm(image, len, path, c, probed, offset, size, own);
  PortableForgetImages();
  return 0;
}
