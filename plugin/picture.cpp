// GetPicture: the decoded picture as a BITMAPINFO block and a pixel block,
// always BI_RGB and bottom-up, in the output form that the user chose.
#include <cstring>

#include "bmp/os2_icon.h"
#include "plugin/picture_parts.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;

// A file read by name, open from its probe to its last read; closed on every
// path.
struct OpenedFile {
  PlatformFile file = kNoFile;
  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() { Close(); }
  void Close() {
    if (file != kNoFile) PlatformClose(file);
    file = kNoFile;
  }
};

// A buffer of the call's own, freed on every path.
struct OwnBuffer {
  uint8_t* bytes = nullptr;
  OwnBuffer() = default;
  OwnBuffer(const OwnBuffer&) = delete;
  OwnBuffer& operator=(const OwnBuffer&) = delete;
  ~OwnBuffer() {
    if (bytes != nullptr) PlatformBufferFree(bytes);
  }
};

// By name, the module reads the pixel data that the header declares, or
// the image size when it declares none (an OS/2 header has no such field).
// An RLE24 or Huffman 1D stream may be longer than its rows: undeclared, it
// runs to the end of the file, as it does in memory.
uint32_t StoredBytes(const StreamDecoder* stream, const BitmapState& state, uint32_t imageSize) {
  if (state.storedDataSize != 0) return state.storedDataSize;
  if (stream == nullptr || stream->compression == kBiRle8 || stream->compression == kBiRle4) {
    return imageSize;
  }
  return UINT32_MAX;
}

//   +0 biSize 40   +4 biWidth   +8 biHeight (positive)   +12 biPlanes 1
//   +14 biBitCount +16 biCompression 0 (BI_RGB)   +20 biSizeImage
//   +24/+28 resolutions   +32 biClrUsed   +36 biClrImportant left 0
//   +40 colour table of biClrUsed RGBQUADs, then 4 zero bytes.
void WriteBitmapInfo(const BitmapState& state, const OutputPlan& plan,
                     uint32_t imageSize, uint8_t* info) {
  const BitmapInfoHeader& b = state.header;
  WriteU32(info + 0, kInfoHeaderSize);
  WriteU32(info + 4, static_cast<uint32_t>(b.biWidth));
  WriteU32(info + 8, static_cast<uint32_t>(b.biHeight));
  WriteU16(info + 12, 1);
  WriteU16(info + 14, plan.bitCount);
  WriteU32(info + 16, kBiRgb);
  WriteU32(info + 20, imageSize);
  WriteU32(info + 24, static_cast<uint32_t>(b.biXPelsPerMeter));
  WriteU32(info + 28, static_cast<uint32_t>(b.biYPelsPerMeter));
  WriteU32(info + 32, plan.colours);
  // Only a palette picture has a colour table of this file; every entry of a
  // deeper picture, and those beyond the file's in a full table, stay zero:
  // black.
  if (b.biBitCount <= 8) {
    const uint32_t colours = OutputColourCount(state);
    std::memcpy(info + kInfoHeaderSize, state.palette,
                (colours < plan.colours ? colours : plan.colours) * 4u);
  }
}

void FreeBlocks(PlatformBlock info, PlatformBlock pixels) {
  PlatformLocalUnlock(pixels);
  PlatformLocalFree(pixels);
  PlatformLocalUnlock(info);
  PlatformLocalFree(info);
}

// The pixels of a file read by name, from the file that the probe read its
// header from, which is closed before the host hears of any row. Returns the
// result of GetPicture; `held` tells how much of the picture the file held,
// for a conversion.
int32_t FillFromFile(const StreamDecoder* stream, OpenedFile& opened, uint32_t offset,
                     uint8_t* block,
                     uint32_t imageSize, const BitmapState& state,
                     const PixelRepack* repack, ProgressCallback progress,
                     HostValue lData, HeldSpans* held) {
  const PlatformFile file = opened.file;
  // A failed seek reads nothing: the picture keeps its zeros.
  const uint32_t n = PlatformSeek(file, offset) ? StoredBytes(stream, state, imageSize) : 0;
  const BitmapInfoHeader& b = state.header;
  const auto height = static_cast<uint32_t>(b.biHeight);
  const auto stride = static_cast<uint32_t>(DibRowStride(b.biWidth, b.biBitCount));
  if (stream != nullptr) {
    bool cancelled = false;
    const bool buffered = DecodeStreamByName(*stream, file, offset, n, block, imageSize, state,
                                             held, progress, lData, &cancelled);
    opened.Close();
    if (!buffered) return kSpiNoMemory;
    return cancelled ? kSpiCancelled : kSpiSuccess;
  }
  // No more than the file holds: the pieces of the block are touched before
  // they are read into, and a header may declare gigabytes behind a few
  // bytes.
  const uint64_t fileSize = PlatformFileSize(file);
  const uint32_t want = Min32(Min32(n, imageSize), fileSize > offset ? fileSize - offset : 0);
  HeldRows rows{0, 0};
  const bool buffered =
      ReadRawRows(file, offset, block, stride, static_cast<uint32_t>(b.biWidth), height,
                  b.biBitCount, state.topDown != 0, want, repack, &rows);
  opened.Close();
  if (!buffered) return kSpiNoMemory;
  *held = SpansOfHeldRows(rows, stride, height, state.topDown != 0);
  // Every row is in place before the host hears of the first one.
  return ReportRows(progress, height, rows, lData) ? kSpiCancelled : kSpiSuccess;
}

// The pixels of a memory image, read in place.
int32_t FillFromMemory(const StreamDecoder* stream, ByteRange pixels, uint8_t* block,
                       uint32_t imageSize,
                       const BitmapState& state, const PixelRepack* repack,
                       ProgressCallback progress, HostValue lData, HeldSpans* held) {
  const BitmapInfoHeader& b = state.header;
  const auto stride = static_cast<uint32_t>(DibRowStride(b.biWidth, b.biBitCount));
  if (stream != nullptr) {
    return DecodeStreamInMemory(*stream, pixels, block, imageSize, state, held, progress, lData)
               ? kSpiCancelled
               : kSpiSuccess;
  }
  *held = SpansOfHeldRows(HeldRowsOf(pixels.size, stride, static_cast<uint32_t>(b.biHeight)),
                          stride, static_cast<uint32_t>(b.biHeight), state.topDown != 0);
  return CopyRawRows(pixels, block, imageSize, b.biWidth, b.biHeight, b.biBitCount,
                     state.topDown != 0, progress, lData, repack)
             ? kSpiCancelled
             : kSpiSuccess;
}

// Every failure after the host's handle variables were written leaves them
// null: the blocks are freed, and a host that frees what its variables hold
// must not find their handles there.
int32_t FailLoad(int32_t result, PlatformBlock* pHBInfo, PlatformBlock* pHBm) {
  *pHBInfo = nullptr;
  *pHBm = nullptr;
  return result;
}

// Fills the pixel block of `imageSize` bytes. A picture handed over at its
// own depth is read straight into it (its masked pixels repacked on the
// way); one converted to another form is read as it is into a block of the
// call's own first, which is then converted row by row.
//
// The pixels come from the file that is still open, or from a memory image:
// the host's, or a small file read whole, of which only what a read by name
// would take is used.
struct PixelSource {
  OpenedFile* file;  // open: read from it
  ByteRange image;   // else the file's bytes
  bool byName;       // the image is a file read whole
};

// 64-bit pixels, which go straight into the output as they come.
int32_t Fill64(const PixelSource& source, uint32_t offset, const BitmapState& state,
               const OutputPlan& plan, uint8_t* block, uint32_t ownSize,
               ProgressCallback progress, HostValue lData) {
  const BitmapInfoHeader& b = state.header;
  const auto width = static_cast<uint32_t>(b.biWidth);
  const auto height = static_cast<uint32_t>(b.biHeight);
  const bool topDown = state.topDown != 0;
  if (source.file == nullptr) {
    ByteRange pixels = Tail(source.image, offset);
    if (source.byName) pixels.size = Min32(pixels.size, StoredBytes(nullptr, state, ownSize));
    return CopyRows64(pixels, block, width, height, topDown, plan.bitCount, progress, lData)
               ? kSpiCancelled
               : kSpiSuccess;
  }
  OpenedFile& opened = *source.file;
  const uint64_t fileSize = PlatformFileSize(opened.file);
  const uint32_t n = PlatformSeek(opened.file, offset) ? StoredBytes(nullptr, state, ownSize) : 0;
  const uint32_t want = Min32(Min32(n, ownSize), fileSize > offset ? fileSize - offset : 0);
  HeldRows held{0, 0};
  const bool buffered = block == nullptr || ReadRows64(opened.file, offset, want, block, width,
                                                       height, topDown, plan.bitCount, &held);
  opened.Close();
  if (!buffered) return kSpiNoMemory;
  return ReportRows(progress, height, held, lData) ? kSpiCancelled : kSpiSuccess;
}

int32_t FillPixels(const StreamDecoder* stream, const PixelSource& source, uint32_t offset,
                   const BitmapState& state, const OutputPlan& plan, uint8_t* block,
                   uint32_t imageSize, ProgressCallback progress, HostValue lData) {
  const BitmapInfoHeader& b = state.header;
  if (plan.conversion == Conversion::kFrom64 && stream == nullptr) {
    return Fill64(source, offset, state, plan, block,
                  static_cast<uint32_t>(ComputedImageSize(state)), progress, lData);
  }
  // A picture of no pixels (rows without bytes, or no rows) is empty in
  // every form: there is nothing to convert, however tall it is.
  const bool converting =
      plan.conversion != Conversion::kNone && block != nullptr && imageSize > 0;
  uint8_t* target = block;
  uint32_t targetSize = imageSize;
  if (converting) {
    // The picture is already known to fit 32 bits at its own depth as well:
    // that depth's rows are never longer than the output's.
    targetSize = static_cast<uint32_t>(ComputedImageSize(state));
    target = static_cast<uint8_t*>(PlatformBufferAlloc(targetSize));
    if (target == nullptr) return kSpiNoMemory;
  }
  void* tables = nullptr;
  PixelRepack repack{};
  const bool repacking = converting ? plan.conversion == Conversion::kToRgb24
                                    : NeedsRepacking(state) && block != nullptr;
  if (repacking) {
    const ColourMasks masks = converting ? MasksOf(state) : state.masks;
    tables = PlatformBufferAlloc(RepackTableBytes(masks, b.biBitCount, plan.bitCount));
    if (tables == nullptr) {
      if (converting) PlatformBufferFree(target);
      return kSpiNoMemory;
    }
    repack = BuildPixelRepack(masks, b.biBitCount, plan.bitCount,
                              static_cast<uint8_t*>(tables));
  }
  const PixelRepack* inPlace = repacking && !converting ? &repack : nullptr;
  HeldSpans held{};
  int32_t result = kSpiSuccess;
  if (source.file != nullptr) {
    result = FillFromFile(stream, *source.file, offset, target, targetSize, state, inPlace, progress,
                          lData, &held);
  } else {
    ByteRange pixels = Tail(source.image, offset);
    if (source.byName) pixels.size = Min32(pixels.size, StoredBytes(stream, state, targetSize));
    result = FillFromMemory(stream, pixels, target, targetSize, state, inPlace, progress, lData,
                            &held);
  }
  if (converting) {
    if (result == kSpiSuccess) ConvertStoredRows(target, state, plan, repack, held, block);
    PlatformBufferFree(target);
  }
  if (tables != nullptr) PlatformBufferFree(tables);
  return result;
}

}  // namespace

int32_t LoadPicture(const ImageSource& source, PlatformBlock* pHBInfo,
                    PlatformBlock* pHBm, ProgressCallback progress,
                    HostValue lData) {
  // The call's own record, from its probe to its last row: hosts that make
  // thumbnails call from several threads at once.
  BitmapState state{};
  // By name the file opens once: the probe and the pixels read it through
  // the same handle. Its head comes in one read onto the stack, which the
  // probe takes its header from; a file no longer than that read is there
  // whole, closed at once, and its rows are taken from those bytes too.
  // Else the rows are read from the file straight into place: two reads in
  // all, and no buffer beside the pixel block.
  OpenedFile opened;
  uint8_t head[kHeadReadBytes];
  PixelSource pixels{nullptr, source.image, false};
  int32_t offset = 0;
  if (IsFileMode(source)) {
    opened.file = OpenImageFile(source);
    if (opened.file == kNoFile) return kSpiNotSupported;
    const uint32_t got = ReadFully(opened.file, head, kHeadReadBytes);
    const ByteRange read{head, got};
    offset = ProbeBitmap(ImageSource{nullptr, read}, state);
    if (got < kHeadReadBytes) {
      opened.Close();
      pixels = PixelSource{nullptr, read, true};
    } else {
      pixels = PixelSource{&opened, ByteRange{nullptr, 0}, false};
      // A header or colour table beyond the head, or an OS/2 array or icon,
      // whose headers may lie anywhere in the file: the probe reads the file.
      const bool plain = head[0] == 'B' && head[1] == 'M';
      if (!plain || (offset > 0 && ProbedBytes(state) > got)) {
        offset = ProbeBitmapFile(opened.file, state);
      }
    }
  } else {
    offset = ProbeBitmap(source, state);
  }
  if (offset <= 0) return kSpiNotSupported;
  if (state.icon != kIconNone) {
    return LoadIconPicture(state, static_cast<uint32_t>(offset), &opened.file, pixels.image,
                           pHBInfo, pHBm, progress, lData);
  }
  PixelKind kind = PixelKind::kRows;
  if (!ReadsPicture(state, &kind)) return kSpiNotSupported;
  OutputPlan plan;
  // A JPEG or PNG stream: its bytes, in memory or read whole from the open
  // file, and its facts, before any block is allocated.
  const bool embedded = kind == PixelKind::kJpeg || kind == PixelKind::kPng;
  OwnBuffer streamBytes;
  ByteRange embeddedStream{nullptr, 0};
  if (embedded) {
    if (pixels.file != nullptr) {
      const uint32_t n = EmbeddedStreamBytes(PlatformFileSize(opened.file),
                                             static_cast<uint32_t>(offset), state);
      streamBytes.bytes = n == 0 ? nullptr : static_cast<uint8_t*>(PlatformBufferAlloc(n));
      if (n != 0 && streamBytes.bytes == nullptr) return FailLoad(kSpiNoMemory, pHBInfo, pHBm);
      const uint32_t got = PlatformSeek(opened.file, static_cast<uint32_t>(offset))
                               ? ReadFully(opened.file, streamBytes.bytes, n)
                               : 0;
      opened.Close();
      embeddedStream = ByteRange{streamBytes.bytes, got};
    } else {
      embeddedStream = EmbeddedStream(pixels.image, static_cast<uint32_t>(offset), state);
    }
    EmbeddedFacts facts{};
    if (!ReadEmbeddedFacts(embeddedStream, kind, state, &facts)) return kSpiNotSupported;
    plan = EmbeddedPlan(facts, PlatformOutputForm());
  } else if (!PlanOutput(state, PlatformOutputForm(), &plan)) {
    return kSpiNotSupported;
  }

  // At most 44 + 4 x 256 bytes.
  const uint32_t infoSize = 44 + 4 * plan.colours;
  PlatformBlock hInfo = PlatformLocalAlloc(infoSize);
  *pHBInfo = hInfo;
  if (hInfo == nullptr) return kSpiNoMemory;  // null; *pHBm not yet written

  // A negative width, a height with no positive form, rows whose size does
  // not fit in 64 bits, or in 32: no pixel block can hold the picture.
  const uint64_t ownSize = ComputedImageSize(state);
  const uint64_t imageSize64 =
      ownSize == kNoSize
          ? kNoSize
          : SizeProduct(static_cast<uint64_t>(DibRowStride(state.header.biWidth, plan.bitCount)),
                        static_cast<uint64_t>(state.header.biHeight));
  PlatformBlock hBm =
      imageSize64 <= UINT32_MAX && ownSize <= UINT32_MAX
          ? PlatformLocalAlloc(static_cast<uint32_t>(imageSize64))
          : nullptr;
  *pHBm = hBm;
  if (hBm == nullptr) {
    PlatformLocalFree(hInfo);
    return FailLoad(kSpiNoMemory, pHBInfo, pHBm);
  }
  const auto imageSize = static_cast<uint32_t>(imageSize64);

  auto* info = static_cast<uint8_t*>(PlatformLocalLock(hInfo));
  // A movable block of 0 bytes has no address; nothing is written to it.
  auto* block = static_cast<uint8_t*>(PlatformLocalLock(hBm));
  if (info == nullptr || (block == nullptr && imageSize > 0)) {
    FreeBlocks(hInfo, hBm);
    return FailLoad(kSpiNoMemory, pHBInfo, pHBm);
  }
  WriteBitmapInfo(state, plan, imageSize, info);

  // Stored rows, or the stream of the decoder that the compression names.
  const int32_t result =
      embedded ? DecodeEmbedded(embeddedStream, kind, plan, state, block, imageSize, progress,
                                lData)
               : FillPixels(FindStreamDecoder(state), pixels, static_cast<uint32_t>(offset),
                            state, plan, block, imageSize, progress, lData);
  if (result != kSpiSuccess) {
    FreeBlocks(hInfo, hBm);
    return FailLoad(result, pHBInfo, pHBm);
  }
  PlatformLocalUnlock(hBm);
  PlatformLocalUnlock(hInfo);
  return kSpiSuccess;
}

extern "C" int32_t PELORIN_STDCALL GetPicture(const char* buf, HostValue len,
                                              uint32_t flag,
                                              PlatformBlock* pHBInfo,
                                              PlatformBlock* pHBm,
                                              ProgressCallback progress,
                                              HostValue lData) {
  return LoadPicture(ChooseImageSource(buf, len, flag), pHBInfo, pHBm, progress,
                     lData);
}
