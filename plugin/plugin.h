// The plug-in's face to the host: the five exports of an import filter, their
// return codes, the picture-information record, and the pieces the exports
// are built from.
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"
#include "platform/platform.h"

// The host calls every export, and the module calls the host's progress
// callback, with the Windows standard convention: the callee removes its
// arguments. Only 32-bit x86 has that convention; elsewhere it is the default.
#if defined(_WIN32) && defined(__i386__)
#define PELORIN_STDCALL __attribute__((stdcall))
#else
#define PELORIN_STDCALL
#endif

// Results of GetPictureInfo, GetPicture and GetPreview.
enum : int32_t {
  kSpiSuccess = 0,
  kSpiCancelled = 1,       // the progress callback asked to stop
  kSpiNotSupported = 2,    // not a bitmap that the module reads
  kSpiNoMemory = 4,        // a memory block was not to be had
  kSpiFileReadError = 6,   // the probed file did not open a second time
  kSpiNotProvided = -1,    // GetPreview
};

// The host's picture-information record: 26 bytes, packed.
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
  PlatformBlock hInfo;  // InfoText block, or null
};
#pragma pack(pop)
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PictureInfo) == 26, "the host's record is 26 bytes");
#endif

// The host's progress callback: (row just stored, row count, host's value);
// any result but 0 cancels the load.
using ProgressCallback = int32_t(PELORIN_STDCALL*)(int32_t, int32_t, int32_t);

extern "C" {
int32_t PELORIN_STDCALL GetPluginInfo(int32_t infono, char* buf,
                                      int32_t buflen);
int32_t PELORIN_STDCALL IsSupported(const char* filename, uintptr_t dw);
int32_t PELORIN_STDCALL GetPictureInfo(const char* buf, int32_t len,
                                       uint32_t flag, PictureInfo* lpInfo);
int32_t PELORIN_STDCALL GetPicture(const char* buf, int32_t len, uint32_t flag,
                                   PlatformBlock* pHBInfo, PlatformBlock* pHBm,
                                   ProgressCallback lpPrgressCallback,
                                   int32_t lData);
int32_t PELORIN_STDCALL GetPreview(const char* buf, int32_t len, uint32_t flag,
                                   PlatformBlock* pHBInfo, PlatformBlock* pHBm,
                                   ProgressCallback lpPrgressCallback,
                                   int32_t lData);
}

// The record that every probe of the module rewrites.
extern BitmapState g_bitmapState;

// The ImageSource of GetPictureInfo and GetPicture: the low three bits of the
// flags 0 mean `buf` is a file name, anything else that it is the file itself.
ImageSource ChooseImageSource(const char* buf, uint32_t flag);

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
// `progress` after each row. Bytes that `pixels` does not hold stay zero.
// Returns true when the host cancelled.
bool CopyRawRows(ByteRange pixels, uint8_t* block, int32_t width,
                 int32_t height, uint16_t bitCount, bool topDown,
                 ProgressCallback progress, int32_t lData);
