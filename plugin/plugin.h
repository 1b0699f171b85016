// The plug-in's face to the host: the five exports of an import filter, their
// return codes, the picture-information record, and the pieces the exports
// are built from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bmp/bitmap.h"
#include "platform/platform.h"
#include "plugin/version.h"

// The host calls every export, and the module calls the host's progress
// callback, with the Windows standard convention: the callee removes its
// arguments. Only 32-bit x86 has that convention; elsewhere (x86-64, ARM64)
// it is the default.
#if defined(_WIN32) && defined(__i386__)
#define PELORIN_STDCALL __attribute__((stdcall))
#else
#define PELORIN_STDCALL
#endif

// The module's file name, which its title line gives: hosts of each width
// look for their own extension.
#if defined(_WIN32) && defined(__aarch64__)
#define PELORIN_MODULE_NAME "pelorin.spha"
#elif UINTPTR_MAX > 0xFFFFFFFFu
#define PELORIN_MODULE_NAME "pelorin.sph"
#else
#define PELORIN_MODULE_NAME "pelorin.spi"
#endif
// String 1 of GetPluginInfo, the title line.
#define PELORIN_TITLE_LINE \
  PELORIN_MODULE_NAME " " PELORIN_VERSION_STRING " - Windows/OS/2 BMP import filter, by the pelorin team"

// Results of GetPictureInfo, GetPicture, GetPreview and ConfigurationDlg.
enum : int32_t {
  kSpiSuccess = 0,
  kSpiCancelled = 1,       // the progress callback asked to stop
  kSpiNotSupported = 2,    // not a bitmap that the module reads
  kSpiNoMemory = 4,        // a memory block was not to be had
  kSpiFileReadError = 6,   // kept in the table; a file read by name opens once, so never given
  kSpiInternalError = 8,   // ConfigurationDlg: no dialog, or the choice not saved
  kSpiNotProvided = -1,    // GetPreview; ConfigurationDlg's unknown functions
};

// ---------------- What differs between the 32- and 64-bit modules
//
// The host passes the memory image's length and its own callback value as
// pointer-sized integers (LONG_PTR): 32 bits for pelorin.spi, 64 bits for
// pelorin.sph. The picture-information record is packed to 1 byte in both,
// but 64-bit hosts expect two padding bytes after colorDepth, so that the
// 8-byte handle starts at +24. Everything else is the same in both widths.
using HostValue = intptr_t;

// The host's picture-information record, packed:
//   +0 left  +4 top  +8 width  +12 height  +16 x_density  +18 y_density
//   +20 colorDepth  +22 hInfo (32-bit: 26 bytes in all)
//                   +22 2 padding bytes, +24 hInfo (64-bit: 32 bytes in all)
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint8_t padding[2];  // written as zero
#endif
  PlatformBlock hInfo;  // InfoText block, or null
};
#pragma pack(pop)
static_assert(offsetof(PictureInfo, hInfo) == (sizeof(void*) == 8 ? 24 : 22),
              "the host's record has hInfo at +22 (32-bit) or +24 (64-bit)");
static_assert(sizeof(PictureInfo) == (sizeof(void*) == 8 ? 32 : 26),
              "the host's record is 26 (32-bit) or 32 (64-bit) bytes");

// The host's progress callback: (row just stored, row count, host's value);
// any result but 0 cancels the load.
using ProgressCallback = int32_t(PELORIN_STDCALL*)(int32_t, int32_t, HostValue);

extern "C" {
int32_t PELORIN_STDCALL GetPluginInfo(int32_t infono, char* buf,
                                      int32_t buflen);
int32_t PELORIN_STDCALL IsSupported(const char* filename, uintptr_t dw);
int32_t PELORIN_STDCALL GetPictureInfo(const char* buf, HostValue len,
                                       uint32_t flag, PictureInfo* lpInfo);
int32_t PELORIN_STDCALL GetPicture(const char* buf, HostValue len,
                                   uint32_t flag, PlatformBlock* pHBInfo,
                                   PlatformBlock* pHBm,
                                   ProgressCallback lpPrgressCallback,
                                   HostValue lData);
int32_t PELORIN_STDCALL GetPreview(const char* buf, HostValue len,
                                   uint32_t flag, PlatformBlock* pHBInfo,
                                   PlatformBlock* pHBm,
                                   ProgressCallback lpPrgressCallback,
                                   HostValue lData);
// The module's dialogs, modal to `parent` (a window handle, may be null):
// fnc 0 the about box, 1 the settings dialog; 0 once closed, -1 for any other
// fnc, 8 when the dialog could not be shown or the choice not be saved.
int32_t PELORIN_STDCALL ConfigurationDlg(void* parent, int32_t fnc);
// The Unicode twins of the 64-bit module: a NUL-terminated UTF-16 file name
// where the exports above take an ANSI one; memory mode is the same. Lengths
// of GetPluginInfoW count UTF-16 units.
int32_t GetPluginInfoW(int32_t infono, char16_t* buf, int32_t buflen);
int32_t IsSupportedW(const char16_t* filename, uintptr_t dw);
int32_t GetPictureInfoW(const char16_t* buf, HostValue len, uint32_t flag,
                        PictureInfo* lpInfo);
int32_t GetPictureW(const char16_t* buf, HostValue len, uint32_t flag,
                    PlatformBlock* pHBInfo, PlatformBlock* pHBm,
                    ProgressCallback lpPrgressCallback, HostValue lData);
int32_t GetPreviewW(const char16_t* buf, HostValue len, uint32_t flag,
                    PlatformBlock* pHBInfo, PlatformBlock* pHBm,
                    ProgressCallback lpPrgressCallback, HostValue lData);
}

// GetPluginInfo's copying rule, for byte strings and UTF-16 alike: like
// strncpy, the rest of the buffer is zero-filled and a string that fills the
// buffer gets no NUL; nothing is written or counted beyond `buflen` units,
// and a negative length has no room at all. `text` null: an information
// number with no string, which leaves an empty string when there is room.
// Returns the units of the string now in the buffer.
constexpr uint32_t kPluginStringCount = 4;
template <typename Char>
int32_t CopyPluginString(const Char* text, Char* buf, int32_t buflen) {
  const uint32_t room = buflen > 0 ? static_cast<uint32_t>(buflen) : 0;
  if (text == nullptr) {
    if (buf != nullptr && room >= 1) buf[0] = 0;
    return 0;
  }
  if (buf == nullptr) return 0;
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  const uint32_t copied = length < room ? length : room;
  for (uint32_t i = 0; i < copied; ++i) buf[i] = text[i];
  for (uint32_t i = copied; i < room; ++i) buf[i] = 0;
  return static_cast<int32_t>(copied);
}

// The ImageSource of GetPictureInfo and GetPicture: the low three bits of the
// flags 0 mean `buf` is a file name, anything else that it is the file itself.
// A memory image ends where the process can no longer read it, or earlier
// when the host gives its length (`len` positive).
ImageSource ChooseImageSource(const char* buf, HostValue len, uint32_t flag);
ImageSource ChooseImageSourceW(const char16_t* buf, HostValue len,
                               uint32_t flag);
// IsSupported's source: a selector whose high bits are all 0 is the host's
// handle of the open file `name`, which is probed by name; anything else
// points at the head of the file in memory.
ImageSource ChooseSupportSource(const char* name, const char16_t* wideName,
                                uintptr_t dw);

// What GetPicture hands over for a picture: at the file's own depth, or in
// the forms that every viewer shows, 8 bits with a full colour table (1-, 2-,
// 4- and 8-bit pictures, indices unchanged) or 24 bits (16- and 32-bit ones,
// their channels scaled to 8 bits; 24-bit ones as they are).
// 64-bit pixels become 32-bit ones at their own depth (kFrom64), or 24-bit
// ones in the common forms.
enum class Conversion { kNone, kExpandIndices, kToRgb24, kFrom64 };
struct OutputPlan {
  uint16_t bitCount;
  uint32_t colours;  // entries of the output's colour table
  Conversion conversion;
};

// The plan for the probed picture in the output form the user chose; false
// when it has no such form: in the common forms a depth that no viewer of
// them shows (0, 3, 5 bits and the like).
bool PlanOutput(const BitmapState& state, OutputForm form, OutputPlan* plan);

// Which pixel data a probed picture holds, when the module reads it: stored
// rows, a stream of the table of stream decoders, or a JPEG or PNG stream
// for the system's codecs.
enum class PixelKind { kRows, kStream, kJpeg, kPng };

// False for a picture that the module does not read (GetPictureInfo and
// GetPicture give 2): a compression that names an encoding it does not
// decode, or a bit depth that no DIB has (any but 1, 2, 4, 8, 16, 24, 32
// and 64, and 0 outside a JPEG or PNG stream).
bool ReadsPicture(const BitmapState& state, PixelKind* kind);

// The entries of the output's colour table at the file's own depth.
uint32_t OutputColourCount(const BitmapState& state);

// A file read by name comes first in a read of this many bytes onto the
// stack, which holds every header and colour table; a file no longer than
// that is read whole in that one read.
constexpr uint32_t kHeadReadBytes = 2048;

// What the exports do, given the source they chose.
int32_t ProbeForSupport(const ImageSource& source);
int32_t ReadPictureInfo(const ImageSource& source, PictureInfo* lpInfo);
int32_t LoadPicture(const ImageSource& source, PlatformBlock* pHBInfo,
                    PlatformBlock* pHBm, ProgressCallback progress,
                    HostValue lData);

// Pels per metre to dots per inch, rounded half up from tenths; never negative.
int32_t PelsPerMeterToDpi(int32_t pelsPerMeter);

// Writes the picture's text for `state` (OS/2, top-down, compression and
// resolution pieces) as a NUL-terminated code-page-932 string into `out`,
// which holds at least kInfoTextCapacity bytes. Returns its length; 0 when the
// bitmap has nothing out of the ordinary to say.
constexpr uint32_t kInfoTextBlockSize = 1024;
constexpr uint32_t kInfoTextCapacity = 64;
uint32_t FormatInfoText(const BitmapState& state, char* out);

// Copies the stored rows of an uncompressed picture from `pixels` into the
// pixel block (stream row t to stored row t, or H-1-t when top-down), calling
// `progress` once for each row, once that row is in place (once in all,
// with row 0, when the rows hold no bytes). Bytes that `pixels` does not
// hold stay zero.
// With `repack`, masked pixels are repacked on the way, every row's: those
// that `pixels` does not hold as zero pixels. Returns true when the host
// cancelled.
struct PixelRepack;
// Rows that do not fit in the block's `blockSize` bytes are refused: nothing
// is copied and nothing reported.
bool CopyRawRows(ByteRange pixels, uint8_t* block, uint32_t blockSize, int32_t width,
                 int32_t height, uint16_t bitCount, bool topDown,
                 ProgressCallback progress, HostValue lData,
                 const PixelRepack* repack = nullptr);
