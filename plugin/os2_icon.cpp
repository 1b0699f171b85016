// GetPicture of an OS/2 icon or pointer: a 32-bit DIB with alpha (24 bits,
// the alpha dropped, in the common form), composed from the mask and the
// colour bitmap (bmp/os2_icon.h).
#include <cstring>

#include "bmp/os2_icon.h"
#include "plugin/picture_parts.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;

// A read buffer of the call's own, freed on every path.
struct IconBuffer {
  uint8_t* bytes = nullptr;
  IconBuffer() = default;
  IconBuffer(const IconBuffer&) = delete;
  IconBuffer& operator=(const IconBuffer&) = delete;
  ~IconBuffer() {
    if (bytes != nullptr) PlatformBufferFree(bytes);
  }
};

// The `want` bytes at `offset`: in place in a memory image, or read from
// the open file into `buffer`, no more than the file holds. False when the
// buffer was not to be had.
bool StoredPart(PlatformFile file, ByteRange image, uint32_t offset, uint64_t want,
                IconBuffer& buffer, ByteRange* part) {
  if (file == kNoFile) {
    *part = Tail(image, offset);
    if (part->size > want) part->size = static_cast<uint32_t>(want);
    return true;
  }
  const uint64_t fileSize = PlatformFileSize(file);
  const uint32_t n = Min32(want, fileSize > offset ? fileSize - offset : 0);
  *part = ByteRange{nullptr, 0};
  if (n == 0) return true;
  buffer.bytes = static_cast<uint8_t*>(PlatformBufferAlloc(n));
  if (buffer.bytes == nullptr) return false;
  const uint32_t got = PlatformSeek(file, offset) ? ReadFully(file, buffer.bytes, n) : 0;
  *part = ByteRange{buffer.bytes, got};
  return true;
}

int32_t Fail(int32_t result, PlatformBlock hInfo, PlatformBlock hBm, PlatformBlock* pHBInfo,
             PlatformBlock* pHBm) {
  if (hBm != nullptr) PlatformLocalFree(hBm);
  if (hInfo != nullptr) PlatformLocalFree(hInfo);
  *pHBInfo = nullptr;
  *pHBm = nullptr;
  return result;
}

}  // namespace

int32_t LoadIconPicture(const BitmapState& state, uint32_t colourOffset, PlatformFile* openFile,
                        ByteRange image, PlatformBlock* pHBInfo, PlatformBlock* pHBm,
                        ProgressCallback progress, HostValue lData) {
  const PlatformFile file = *openFile;
  const BitmapInfoHeader& b = state.header;
  const uint16_t outBits = PlatformOutputForm() == OutputForm::kCommon ? 24 : 32;
  const auto width = static_cast<uint32_t>(b.biWidth);
  const auto height = static_cast<uint32_t>(b.biHeight);
  const uint64_t outSize =
      SizeProduct(static_cast<uint64_t>(DibRowStride(b.biWidth, outBits)), height);
  const uint64_t maskSize =
      SizeProduct(static_cast<uint64_t>(DibRowStride(b.biWidth, 1)), uint64_t{height} * 2);
  const uint64_t colourSize =
      state.icon == kIconColour
          ? SizeProduct(static_cast<uint64_t>(DibRowStride(b.biWidth, b.biBitCount)), height)
          : 0;

  // The header and 4 zero bytes where a colour table would begin.
  PlatformBlock hInfo = PlatformLocalAlloc(kInfoHeaderSize + 4);
  *pHBInfo = hInfo;
  if (hInfo == nullptr) return kSpiNoMemory;
  PlatformBlock hBm = outSize <= UINT32_MAX && maskSize != kNoSize && colourSize != kNoSize
                          ? PlatformLocalAlloc(static_cast<uint32_t>(outSize))
                          : nullptr;
  *pHBm = hBm;
  if (hBm == nullptr) return Fail(kSpiNoMemory, hInfo, nullptr, pHBInfo, pHBm);

  IconBuffer maskBuffer;
  IconBuffer colourBuffer;
  IconPixels icon{width, height, {}, {}, b.biBitCount, state.icon, state.palette};
  if (!StoredPart(file, image, state.maskOffset, maskSize, maskBuffer, &icon.mask) ||
      !StoredPart(file, image, colourOffset, colourSize, colourBuffer, &icon.colour)) {
    return Fail(kSpiNoMemory, hInfo, hBm, pHBInfo, pHBm);
  }
  // Everything is read: the file is closed before the host hears of a row.
  if (file != kNoFile) {
    PlatformClose(file);
    *openFile = kNoFile;
  }
  auto* info = static_cast<uint8_t*>(PlatformLocalLock(hInfo));
  auto* block = static_cast<uint8_t*>(PlatformLocalLock(hBm));
  if (info == nullptr || (block == nullptr && outSize > 0)) {
    if (info != nullptr) PlatformLocalUnlock(hInfo);
    if (block != nullptr) PlatformLocalUnlock(hBm);
    return Fail(kSpiNoMemory, hInfo, hBm, pHBInfo, pHBm);
  }
  WriteU32(info + 0, kInfoHeaderSize);
  WriteU32(info + 4, width);
  WriteU32(info + 8, height);
  WriteU16(info + 12, 1);
  WriteU16(info + 14, outBits);
  WriteU32(info + 16, kBiRgb);
  WriteU32(info + 20, static_cast<uint32_t>(outSize));
  WriteU32(info + 24, static_cast<uint32_t>(b.biXPelsPerMeter));
  WriteU32(info + 28, static_cast<uint32_t>(b.biYPelsPerMeter));
  if (block != nullptr) ComposeIcon(icon, outBits, block, outSize);
  PlatformLocalUnlock(hBm);
  PlatformLocalUnlock(hInfo);
  // Every row is in place before the host hears of the first one: one call
  // for each row whose AND row the file reaches, one for all the others.
  const uint64_t maskStride = static_cast<uint64_t>(DibRowStride(b.biWidth, 1));
  const uint64_t maskRows = maskStride == 0 ? 0 : (icon.mask.size + maskStride - 1) / maskStride;
  const auto held = static_cast<uint32_t>(maskRows > height ? Min32(maskRows - height, height) : 0);
  if (ReportRows(progress, height, HeldRows{held, 0}, lData)) {
    return Fail(kSpiCancelled, hInfo, hBm, pHBInfo, pHBm);
  }
  return kSpiSuccess;
}
