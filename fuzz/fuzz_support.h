// What the fuzz targets share: driving the exports as a host does, with the
// portable platform's controls to bound allocations and to see that a call
// left no file or block behind.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/bitmap.h"
#include "platform/portable_control.h"
#include "plugin/plugin.h"

namespace fuzz {

// A finding: print what broke and abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                  \
  do {                                                                    \
    if (!(cond)) {                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                \
      std::abort();                                                       \
    }                                                                     \
  } while (0)

// Blocks above this size fail as they would in a process that has no room,
// so that a header asking for gigabytes costs the fuzzer nothing. 16 MiB
// still reaches every path of the row readers (rows of a megabyte and more,
// several read chunks), while the sanitizer's bookkeeping of each block,
// which grows with its size, stays cheap.
constexpr uint64_t kAllocLimit = 16u << 20;

// The blocks of the host that an input chooses: a 32-bit one's, capped as
// above, or those that a 64-bit host hands out, up to every size that the
// module can ask for. The portable platform reserves such blocks without
// committing them, so a header that asks for gigabytes is met at its real
// size and costs only the pages that the module writes.
inline uint64_t g_allocLimit = kAllocLimit;

// Bit 1 of the byte that chooses it: the input's last byte in fuzz_faults,
// the picture's last byte in fuzz_plugin (each stays in its picture).
inline void ChooseHostWidth(const uint8_t* data, size_t size) {
  g_allocLimit = size > 0 && (data[size - 1] & 2) != 0 ? kSixtyFourBitHostLimit : kAllocLimit;
}

// No picture whose block fits kAllocLimit has more rows of bytes than this
// (a stored row holds at least 4 bytes), and rows without bytes are reported
// in one call however many the header declares. A callback called more often
// than this is a finding: a header of 54 bytes declares two billion empty
// rows, and a module that reported them one by one would hold a host whose
// callback draws a bar for minutes. The bound holds with a 64-bit host's
// blocks too, for no input holds that many rows.
constexpr uint32_t kMostProgressCalls = kAllocLimit / 4;

// Pictures taller than this always get a callback, so that the bound above
// sees every one of them.
constexpr int32_t kTallRows = 1 << 12;

// The length that the host passes as `len` with a memory image.
enum class LengthChoice : uint32_t {
  kExact,   // the image's size
  kNone,    // 0 or a negative value: no length, the image reaches as far
            // as the process can read it
  kBeyond,  // more than the image holds, and more than can be read
  kCut,     // less than the buffer holds: the picture is its first bytes
};

// The input's last two bytes choose how the host calls the module:
//   byte -2: the row at whose report the callback cancels (0xFF: never);
//            it also picks the value of a length that is not the exact one
//   byte -1: bit 0 file mode, bits 1-2 the flags' other bits, bit 3 the
//            output form that every viewer shows (OutputForm::kCommon)
//            instead of the picture's own depth, bit 4 no callback (only for
//            pictures that are not tall, see NeedsCallback), bit 5 a long
//            run-length stream (see fuzz_plugin.cpp), bits 6-7 the
//            LengthChoice.
struct HostChoice {
  bool fileMode = false;
  uint32_t flagBits = 0;
  bool commonForm = false;
  bool noCallback = false;
  uint32_t cancelRow = 0xFF;
  bool longStream = false;
  LengthChoice length = LengthChoice::kExact;
};

inline HostChoice TakeHostChoice(const uint8_t*& data, size_t& size) {
  HostChoice c;
  if (size < 2) return c;
  const uint8_t cancel = data[size - 2];
  const uint8_t mode = data[size - 1];
  size -= 2;
  c.fileMode = (mode & 1) != 0;
  c.flagBits = (mode >> 1) & 3;
  c.commonForm = (mode & 8) != 0;
  c.noCallback = (mode & 0x10) != 0;
  c.cancelRow = cancel;
  c.longStream = (mode & 0x20) != 0;
  c.length = static_cast<LengthChoice>(mode >> 6);
  return c;
}

// How many of the buffer's `size` bytes are the picture: all of them, or,
// when the host's length cuts the buffer short, its first 1 to size - 1
// bytes. By name the same picture is the file of just those bytes.
inline size_t PictureBytes(const HostChoice& c, size_t size) {
  if (c.length != LengthChoice::kCut || size < 2) return size;
  return 1 + c.cancelRow * (size - 1) / 256;
}

// The `len` that the host passes with a buffer of `size` bytes. On a 64-bit
// host some values are chosen whose low 32 bits alone would tell another
// length.
inline HostValue HostLength(const HostChoice& c, size_t size) {
  const bool wide = sizeof(HostValue) > 4;
  switch (c.length) {
    case LengthChoice::kExact:
      return static_cast<HostValue>(size);
    case LengthChoice::kNone:
      switch (c.cancelRow & 3) {
        case 0: return 0;
        case 1: return -1;
        case 2: return INT32_MIN;
        default:
          return wide ? static_cast<HostValue>(~uint64_t{0xFFFFFFFF} | (size & 0x7FFFFFFF))
                      : HostValue{INTPTR_MIN};
      }
    case LengthChoice::kBeyond:
      switch (c.cancelRow & 3) {
        case 0: return HostValue{INTPTR_MAX};
        case 1: return wide ? static_cast<HostValue>(UINT32_MAX) : HostValue{INT32_MAX};
        case 2: return wide ? static_cast<HostValue>(uint64_t{1} << 32 | 1)
                            : static_cast<HostValue>(size + 1);
        default: return static_cast<HostValue>(size + 1 + (c.cancelRow >> 2));
      }
    case LengthChoice::kCut:
      return static_cast<HostValue>(PictureBytes(c, size));
  }
  return 0;
}

// The flags argument: low three bits 0 mean a file name; the higher bits do
// not matter, so the input sets some of them.
inline uint32_t Flags(const HostChoice& c) {
  if (c.fileMode) return c.flagBits << 3;
  return (c.flagBits == 0 ? 1 : c.flagBits) | (c.flagBits & 1) << 4;
}

struct Progress {
  uint32_t calls = 0;
  uint32_t cancelRow = 0xFF;
  bool cancelled = false;
  int32_t lastHeight = 0;
  int32_t lastRow = -1;
};

inline Progress* g_progress = nullptr;
constexpr int32_t kHostValue = 0x5EED;

inline int32_t PELORIN_STDCALL OnProgress(int32_t row, int32_t height,
                                          HostValue value) {
  Progress& p = *g_progress;
  FUZZ_CHECK(value == kHostValue);
  // Rows are reported in order, none twice: stored rows each one, a
  // stream's as it completes them.
  FUZZ_CHECK(p.calls == 0 ? row >= 0 : row > p.lastRow);
  p.lastRow = row;
  FUZZ_CHECK(p.calls == 0 || height == p.lastHeight);
  FUZZ_CHECK(height > row);
  p.lastHeight = height;
  ++p.calls;
  FUZZ_CHECK(p.calls <= kMostProgressCalls);
  if (p.cancelRow != 0xFF && static_cast<uint32_t>(row) == p.cancelRow) {
    p.cancelled = true;
    return 1;
  }
  return 0;
}

inline bool NeedsCallback(const BitmapState& s) { return s.header.biHeight > kTallRows; }

// The rows of a picture hold no bytes: width 0, or a depth of 0.
inline bool HasEmptyRows(const BitmapState& s) {
  return DibRowStride(s.header.biWidth, s.header.biBitCount) == 0;
}

// The output form that the module finds set, as a user chose it in the
// settings dialog. The platform's controls are reset after every call of the
// module, and take it again.
inline OutputForm g_outputForm = OutputForm::kNative;

inline void ResetPlatform() {
  PortableReset();
  PortableSetAllocLimit(g_allocLimit);
  PortableSetOutputForm(g_outputForm);
}

// The input as a heap block of its own exact size, so that AddressSanitizer
// sees a read one byte past the end, registered as a memory image.
struct Image {
  std::vector<uint8_t> bytes;
  explicit Image(const uint8_t* data, size_t size) : bytes(data, data + size) {
    PortableRegisterImage(Data(), static_cast<uint32_t>(bytes.size()));
  }
  const char* Data() const {
    // An empty image still needs an address that is its own.
    return bytes.empty() ? reinterpret_cast<const char*>(&bytes)
                         : reinterpret_cast<const char*>(bytes.data());
  }
};

// A file of the input's bytes, one per process so that parallel jobs do
// not share it, removed when the process ends.
inline const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
           "/pelorin-fuzz-" + std::to_string(getpid()) + ".bmp";
  }();
  static const bool removeAtExit =
      std::atexit([] { std::remove(ScratchPath().c_str()); }) == 0;
  (void)removeAtExit;
  return path;
}

inline const char* WriteScratchFile(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
  return path.c_str();
}

inline void CheckNothingHeld() {
  FUZZ_CHECK(PortableOpenFiles() == 0);
  FUZZ_CHECK(PortableLiveBlocks() == 0);
}

// After GetPictureInfo: a text block, when there is one, is a global block
// of 1024 bytes, unlocked, holding one short NUL-terminated text, which is
// returned. The host frees the block.
inline std::string TakePictureInfo(int32_t result, const PictureInfo& info) {
  FUZZ_CHECK(result == kSpiSuccess || result == kSpiNotSupported ||
             result == kSpiNoMemory);
  FUZZ_CHECK(PortableOpenFiles() == 0);
  std::string text;
  if (result == kSpiSuccess && info.hInfo != nullptr) {
    FUZZ_CHECK(PortableLiveBlocks() == 1);
    FUZZ_CHECK(PortableIsGlobalBlock(info.hInfo));
    FUZZ_CHECK(PortableLockCount(info.hInfo) == 0);
    FUZZ_CHECK(PortableBlockSize(info.hInfo) == kInfoTextBlockSize);
    const auto* bytes = static_cast<const char*>(PlatformGlobalLock(info.hInfo));
    FUZZ_CHECK(bytes != nullptr);
    text.assign(bytes, strnlen(bytes, kInfoTextBlockSize));
    FUZZ_CHECK(!text.empty() && text.size() <= 61);
    PlatformGlobalUnlock(info.hInfo);
    PlatformGlobalFree(info.hInfo);
  }
  if (result == kSpiSuccess) FUZZ_CHECK(info.height >= 0);
  CheckNothingHeld();
  return text;
}

// How often the module itself opened, allocated and locked in the last call;
// the host's own locks that follow are neither counted nor made to fail.
inline uint32_t g_moduleCalls[6];

inline void EndModuleCall() {
  for (uint32_t i = 0; i < 6; ++i) {
    g_moduleCalls[i] = PortableCallCount(static_cast<PortableOp>(i));
  }
  ResetPlatform();
}

inline int32_t CallGetPictureInfo(const char* buf, uint32_t flags,
                                  PictureInfo& info, std::string& text,
                                  HostValue len = 0) {
  std::memset(&info, 0xA5, sizeof info);
  const int32_t result = GetPictureInfo(buf, len, flags, &info);
  EndModuleCall();
  text = TakePictureInfo(result, info);
  return result;
}

// What the host received from GetPicture; the blocks' bytes only when asked
// for and small enough to compare.
struct Picture {
  int32_t result = -1;
  std::vector<uint8_t> info;
  std::vector<uint8_t> pixels;
};

constexpr uint32_t kCompareLimit = 1u << 20;

// After GetPicture: on success two unlocked local blocks, a 40-byte BI_RGB
// bottom-up header of the pixel block's size; on any other result nothing.
// The host frees both blocks.
inline void TakePicture(Picture& out, PlatformBlock hInfo, PlatformBlock hBm,
                        bool keepBytes) {
  const int32_t result = out.result;
  FUZZ_CHECK(result == kSpiSuccess || result == kSpiCancelled ||
             result == kSpiNotSupported || result == kSpiNoMemory ||
             result == kSpiFileReadError);
  FUZZ_CHECK(PortableOpenFiles() == 0);
  if (result != kSpiSuccess) {
    FUZZ_CHECK(PortableLiveBlocks() == 0);
    return;
  }
  FUZZ_CHECK(PortableLiveBlocks() == 2);
  FUZZ_CHECK(PortableIsLocalBlock(hInfo) && PortableIsLocalBlock(hBm));
  FUZZ_CHECK(PortableLockCount(hInfo) == 0 && PortableLockCount(hBm) == 0);
  const uint32_t infoSize = PortableBlockSize(hInfo);
  const uint32_t imageSize = PortableBlockSize(hBm);
  const auto* info = static_cast<const uint8_t*>(PlatformLocalLock(hInfo));
  FUZZ_CHECK(info != nullptr && infoSize >= 44);
  const uint32_t clrUsed = ReadU32(info + 32);
  FUZZ_CHECK(infoSize == 44 + 4 * uint64_t{clrUsed});
  // No colour table larger than 8 bits index.
  FUZZ_CHECK(clrUsed <= 256);
  const uint16_t bits = ReadU16(info + 14);
  if (bits <= 8) FUZZ_CHECK(clrUsed <= 1u << bits);
  FUZZ_CHECK(ReadU32(info) == 40);
  FUZZ_CHECK(static_cast<int32_t>(ReadU32(info + 8)) >= 0);
  FUZZ_CHECK(ReadU32(info + 16) == kBiRgb);
  FUZZ_CHECK(ReadU32(info + 20) == imageSize);
  FUZZ_CHECK(ReadU32(info + 36) == 0);
  FUZZ_CHECK(ReadU32(info + infoSize - 4) == 0);
  const int64_t stride =
      DibRowStride(static_cast<int32_t>(ReadU32(info + 4)), ReadU16(info + 14));
  FUZZ_CHECK(stride >= 0);
  FUZZ_CHECK(static_cast<uint64_t>(stride) * ReadU32(info + 8) == imageSize);
  if (keepBytes && infoSize <= kCompareLimit && imageSize <= kCompareLimit) {
    out.info.assign(info, info + infoSize);
    const auto* pixels = static_cast<const uint8_t*>(PlatformLocalLock(hBm));
    FUZZ_CHECK(pixels != nullptr || imageSize == 0);
    if (imageSize > 0) out.pixels.assign(pixels, pixels + imageSize);
    PlatformLocalUnlock(hBm);
  }
  PlatformLocalUnlock(hInfo);
  PlatformLocalFree(hInfo);
  PlatformLocalFree(hBm);
  CheckNothingHeld();
}

// One GetPicture as the host makes it, with the callback the input chose.
inline Picture CallGetPicture(const char* buf, uint32_t flags,
                              const HostChoice& c, bool forceCallback,
                              Progress& progress, bool keepBytes = false,
                              HostValue len = 0) {
  // What a host's variables held before: a failure must leave each one it
  // wrote null, and one it never wrote as it was.
  const auto kUnwritten = reinterpret_cast<PlatformBlock>(uintptr_t{0x5A5A});
  PlatformBlock hInfo = kUnwritten;
  PlatformBlock hBm = kUnwritten;
  progress = Progress{};
  progress.cancelRow = c.cancelRow;
  g_progress = &progress;
  const bool withCallback = forceCallback || !c.noCallback;
  Picture out;
  out.result = GetPicture(buf, len, flags, &hInfo, &hBm,
                          withCallback ? OnProgress : nullptr, kHostValue);
  EndModuleCall();
  g_progress = nullptr;
  // The callback's answer and the result agree.
  FUZZ_CHECK(progress.cancelled == (out.result == kSpiCancelled));
  if (out.result == kSpiNotSupported) {
    FUZZ_CHECK(hInfo == kUnwritten && hBm == kUnwritten);
  } else if (out.result != kSpiSuccess) {
    // Only a BITMAPINFO block that was not to be had leaves hBm unwritten.
    FUZZ_CHECK(hInfo == nullptr);
    FUZZ_CHECK(hBm == nullptr || (hBm == kUnwritten && out.result == kSpiNoMemory));
  }
  TakePicture(out, hInfo, hBm, keepBytes);
  return out;
}

}  // namespace fuzz
