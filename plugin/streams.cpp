// The streams of the stream decoders (bmp/stream_decoders.h): read by name
// a part at a time, or decoded in place in a memory image.
#include <cstring>

#include "plugin/picture_parts.h"

namespace {

// Run-length streams by name go through one reused buffer: kChunkBytes, or
// kRleChunkBytes for a stream of more than kRleLargeStream. The worst-case
// streams hold four or five bytes for every byte of output, and there the
// larger buffer pays; a smaller stream pays more for the larger buffer's
// fresh pages than it gains (bench/RESULTS.md, "Figures quoted in the code's
// comments").
constexpr uint32_t kRleChunkBytes = 1u << 20;
constexpr uint32_t kRleLargeStream = 8u << 20;

// A stream at least as long as its pixel block is made of short units (the
// worst cases hold two to five stream bytes for every byte of output), whose
// stores meet the block's fresh pages one at a time among them. Faulted in
// first, in one tight row, those pages cost less. A stream of long runs
// writes its pages in long fills, which meet them about as cheaply, and is
// left alone (bench/RESULTS.md, "Figures quoted in the code's comments").
void FaultInBlockForShortUnits(uint8_t* block, uint32_t blockSize,
                               uint64_t streamBytes) {
  if (streamBytes >= blockSize) PlatformFaultInPages(block, blockSize);
}

void TakeSpans(const StreamDecoding& decoding, HeldSpans* stored) {
  stored->count = decoding.spanCount;
  for (uint32_t i = 0; i < decoding.spanCount; ++i) stored->spans[i] = decoding.spans[i];
}

// The host hears of a stream's rows as they are completed, at least once
// for every 1/64 of the picture and never twice for a row, with the same
// (row, height) as stored rows give: (r, height) once rows [0, r] are in
// place. The decoder pauses at each such row (StreamDecoding::pauseAtRow).
struct StreamProgress {
  ProgressCallback progress;
  HostValue lData;
  uint32_t height;
  uint32_t step;
  uint32_t reported;  // rows [0, reported) have been reported

  StreamProgress(ProgressCallback p, HostValue value, uint32_t h)
      : progress(p), lData(value), height(h), step(h / 64 > 0 ? h / 64 : 1), reported(0) {}

  void Arm(StreamDecoding* d) const {
    d->pauseAtRow = progress == nullptr ? 0 : d->rowsDone + step;
  }

  // Reports what the decoding has completed since the last report; true
  // when the host asked to stop.
  bool Report(const StreamDecoding& d) {
    if (progress == nullptr || d.rowsDone <= reported) return false;
    reported = d.rowsDone;
    return ReportRow(progress, reported - 1, height, lData);
  }

  // Once the stream has ended every row is in place: the last one, unless
  // it was reported.
  bool Finish() {
    if (progress == nullptr || reported >= height || height == 0) return false;
    reported = height;
    return ReportRow(progress, height - 1, height, lData);
  }
};

// Decodes `part` to its end or to the decoder's end, pausing for the host
// at its rows; returns the bytes used and sets *cancelled when the host
// asked to stop.
uint32_t DecodeReporting(const StreamDecoder& decoder, ByteRange part, bool lastPart,
                         uint8_t* block, uint32_t blockSize, const BitmapState& state,
                         StreamDecoding* decoding, StreamProgress* report, bool* cancelled) {
  uint32_t used = 0;
  for (;;) {
    report->Arm(decoding);
    const uint32_t n = decoder.decodePart(Tail(part, used), lastPart, block, blockSize, state,
                                          decoding);
    used += n;
    if (report->Report(*decoding)) {
      *cancelled = true;
      return used;
    }
    // Paused at a row, with bytes left: go on with them.
    const bool paused = !decoding->ended && decoding->pauseAtRow != 0 &&
                        decoding->rowsDone >= decoding->pauseAtRow && used < part.size;
    if (!paused) return used;
  }
}

}  // namespace

// The stream of a file read by name, decoded as it arrives, one chunk at a
// time: the declared stored size, or the image size when none is declared,
// but never more than the file holds from the pixel data on. A unit cut by a
// chunk's end moves to the front of the chunk, and the next read completes
// it. Reading stops once the decoder has ended. Returns false when the chunk
// buffer was not to be had. The host hears of rows while the file is read:
// a long stream can then be cancelled.
bool DecodeStreamByName(const StreamDecoder& decoder, PlatformFile file, uint32_t offset,
                        uint32_t n, uint8_t* block, uint32_t blockSize,
                        const BitmapState& state, HeldSpans* stored,
                        ProgressCallback progress, HostValue lData, bool* cancelled) {
  *stored = HeldSpans{};
  *cancelled = false;
  StreamProgress report(progress, lData, static_cast<uint32_t>(state.header.biHeight));
  const uint64_t fileSize = PlatformFileSize(file);
  uint32_t want = Min32(n, fileSize > offset ? fileSize - offset : 0);
  if (want == 0 || blockSize == 0) {
    *cancelled = report.Finish();
    return true;
  }
  FaultInBlockForShortUnits(block, blockSize, want);
  // At least one whole unit fits behind any cut one: every decoder's longest
  // unit is far shorter than half a chunk, and a smaller stream comes in one
  // part.
  // Each read goes where the file's pages reach it at the same place within
  // a page (AlignedForRead), the carried bytes just in front of it.
  const ReadChunk chunk =
      AllocReadChunk(Min32(want > kRleLargeStream ? kRleChunkBytes : kChunkBytes, want));
  if (chunk.base == nullptr) return false;
  // Faulted in before the first read, as every piece a read goes into.
  PlatformFaultInPages(chunk.base, chunk.capacity + kPageBytes);
  StreamDecoding decoding{};
  uint64_t pos = offset;
  const uint8_t* carried = chunk.base;
  uint32_t carry = 0;
  for (;;) {
    const uint32_t ask = Min32(chunk.capacity - carry, want);
    uint8_t* at = AlignedForRead(chunk, pos - carry) + carry;
    std::memmove(at - carry, carried, carry);
    const uint32_t got = ReadFully(file, at, ask);
    want -= got;
    pos += got;
    const bool last = got < ask || want == 0;
    const ByteRange part{at - carry, carry + got};
    const uint32_t used = DecodeReporting(decoder, part, last, block, blockSize, state,
                                          &decoding, &report, cancelled);
    if (*cancelled || last || decoding.ended) break;
    carried = part.data + used;
    carry = part.size - used;
  }
  PlatformBufferFree(chunk.base);
  TakeSpans(decoding, stored);
  if (!*cancelled) *cancelled = report.Finish();
  return true;
}

bool DecodeStreamInMemory(const StreamDecoder& decoder, ByteRange pixels, uint8_t* block,
                          uint32_t blockSize, const BitmapState& state, HeldSpans* stored,
                          ProgressCallback progress, HostValue lData) {
  *stored = HeldSpans{};
  StreamProgress report(progress, lData, static_cast<uint32_t>(state.header.biHeight));
  if (blockSize == 0) return report.Finish();
  FaultInBlockForShortUnits(block, blockSize, pixels.size);
  StreamDecoding decoding{};
  bool cancelled = false;
  DecodeReporting(decoder, pixels, true, block, blockSize, state, &decoding, &report,
                  &cancelled);
  TakeSpans(decoding, stored);
  return cancelled || report.Finish();
}
