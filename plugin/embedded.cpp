// JPEG and PNG streams that a bitmap carries in place of its rows
// (compression 4 or 5 with a bit count of 0), handed to the system's image
// codecs (platform/codecs.h). The stream starts at bfOffBits; biSizeImage
// gives its length, or, when it is 0, the stream runs to the end of the file.
#include "platform/codecs.h"
#include "plugin/picture_parts.h"

ByteRange EmbeddedStream(ByteRange file, uint32_t offset, const BitmapState& state) {
  ByteRange stream = Tail(file, offset);
  if (state.storedDataSize != 0) stream.size = Min32(stream.size, state.storedDataSize);
  return stream;
}

uint32_t EmbeddedStreamBytes(uint64_t fileSize, uint32_t offset, const BitmapState& state) {
  const uint64_t there = fileSize > offset ? fileSize - offset : 0;
  return Min32(there, state.storedDataSize != 0 ? state.storedDataSize : there);
}

bool ReadEmbeddedFacts(ByteRange stream, PixelKind kind, const BitmapState& state,
                       EmbeddedFacts* facts) {
  const auto codec = kind == PixelKind::kJpeg ? EmbeddedKind::kJpeg : EmbeddedKind::kPng;
  if (stream.size == 0 || !PlatformReadEmbeddedFacts(stream.data, stream.size, codec, facts)) {
    return false;
  }
  // The stream's own size must be the header's: a viewer sizes its window
  // by GetPictureInfo before the pixels come.
  const BitmapInfoHeader& b = state.header;
  return b.biWidth >= 0 && b.biHeight >= 0 && facts->width == static_cast<uint32_t>(b.biWidth) &&
         facts->height == static_cast<uint32_t>(b.biHeight);
}

OutputPlan EmbeddedPlan(const EmbeddedFacts& facts, OutputForm form) {
  const bool alpha = facts.hasAlpha && form != OutputForm::kCommon;
  return OutputPlan{alpha ? uint16_t{32} : uint16_t{24}, 0, Conversion::kNone};
}

int32_t DecodeEmbedded(ByteRange stream, PixelKind kind, const OutputPlan& plan,
                       const BitmapState& state, uint8_t* block, uint32_t blockSize,
                       ProgressCallback progress, HostValue lData) {
  const auto height = static_cast<uint32_t>(state.header.biHeight);
  // The codec hands over the whole picture at once: the host hears of its
  // start and, once every row is in place, of its last row.
  if (ReportRow(progress, 0, height, lData)) return kSpiCancelled;
  const auto codec = kind == PixelKind::kJpeg ? EmbeddedKind::kJpeg : EmbeddedKind::kPng;
  if (!PlatformDecodeEmbedded(stream.data, stream.size, codec, block, blockSize,
                              static_cast<uint32_t>(state.header.biWidth), height,
                              plan.bitCount)) {
    return kSpiNotSupported;
  }
  if (height > 1 && ReportRow(progress, height - 1, height, lData)) return kSpiCancelled;
  return kSpiSuccess;
}

int32_t ReadEmbeddedFactsOf(ByteRange image, PlatformFile file, uint32_t offset, PixelKind kind,
                            const BitmapState& state, EmbeddedFacts* facts) {
  if (file == kNoFile) {
    return ReadEmbeddedFacts(EmbeddedStream(image, offset, state), kind, state, facts)
               ? kSpiSuccess
               : kSpiNotSupported;
  }
  const uint32_t n = EmbeddedStreamBytes(PlatformFileSize(file), offset, state);
  if (n == 0) return kSpiNotSupported;
  auto* bytes = static_cast<uint8_t*>(PlatformBufferAlloc(n));
  if (bytes == nullptr) return kSpiNoMemory;
  const uint32_t got = PlatformSeek(file, offset) ? ReadFully(file, bytes, n) : 0;
  const bool read = ReadEmbeddedFacts(ByteRange{bytes, got}, kind, state, facts);
  PlatformBufferFree(bytes);
  return read ? kSpiSuccess : kSpiNotSupported;
}
