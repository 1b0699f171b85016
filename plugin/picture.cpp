// GetPicture: the decoded picture as a BITMAPINFO block and a pixel block,
// always BI_RGB and bottom-up, at the file's bit depth.
#include <cstring>

#include "bmp/colour_masks.h"
#include "plugin/plugin.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;

// A file read by name arrives in pieces of this size: uncompressed rows in
// the block's order straight into place, top-down rows through one reused
// buffer of about this size (top-down rows at least this long are read into
// place one by one). Small enough to stay in the second-level cache while its
// bytes are moved on, large enough that the number of reads does not matter.
constexpr uint32_t kChunkBytes = 1u << 18;

// Run-length streams by name go through one reused buffer: kChunkBytes, or
// kRleChunkBytes for a stream of more than kRleLargeStream. The worst-case
// streams hold four or five bytes for every byte of output, and there the
// larger buffer pays (measured under wine: a 128 MB stream of one-pixel runs
// decodes in 2-7 ms less with 1 MiB than with 256 KiB); a smaller stream
// pays more for the larger buffer's fresh pages than it gains (1.75 MB of
// long runs: about 0.4-0.7 ms more).
constexpr uint32_t kRleChunkBytes = 1u << 20;
constexpr uint32_t kRleLargeStream = 8u << 20;

// Fresh blocks come from the system as untouched zero pages. A read that meets
// such a page makes the kernel fault it in from inside the read, which under
// wine costs about half as much again as faulting the same pages in first
// (192 MB of rows: 170 ms against 110 ms), so every piece is touched before it
// is read into.
constexpr uint32_t kPageBytes = 4096;

uint32_t Min32(uint64_t a, uint64_t b) {
  return static_cast<uint32_t>(a < b ? a : b);
}

// How much of the picture the file holds: stream rows [0, rows) have data,
// the last of them `lastBytes` bytes of it (the stride when it is whole).
// Whatever lies beyond is left as the zero-filled block holds it, or filled
// once: a header may declare gigabytes of rows behind a few bytes of data.
struct HeldRows {
  uint32_t rows;
  uint32_t lastBytes;
};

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

// A read buffer of the call's own, freed on every path.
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
uint32_t StoredBytes(const BitmapState& state, uint32_t imageSize) {
  return state.storedDataSize != 0 ? state.storedDataSize : imageSize;
}

HeldRows HeldRowsOf(uint64_t bytes, uint32_t stride, uint32_t height) {
  if (stride == 0) return HeldRows{0, 0};
  const uint64_t all = uint64_t{stride} * height;
  if (bytes > all) bytes = all;
  const auto rows = static_cast<uint32_t>((bytes + stride - 1) / stride);
  const uint64_t before = rows == 0 ? 0 : uint64_t{rows - 1} * stride;
  return HeldRows{rows, static_cast<uint32_t>(bytes - before)};
}

// Reads until n bytes have arrived or the file delivers no more.
uint32_t ReadFully(PlatformFile file, uint8_t* dst, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const uint32_t step = PlatformRead(file, dst + got, n - got);
    if (step == 0) break;
    got += step;
  }
  return got;
}

// Writes a zero into every page of a zero-filled block: the bytes stay as they
// are, and the pages are there before a read meets them.
void TouchPages(uint8_t* dst, uint32_t n) {
  volatile uint8_t* page = dst;
  for (uint32_t at = 0; at < n; at += kPageBytes) page[at] = 0;
}

// A block move into fresh pages, one touched piece at a time: a page that
// faults in from inside a block move costs more than one faulted in just
// before it (64 MB of rows from memory under 64-bit wine: about 36 ms
// against 40), while pages touched far ahead would leave the cache before
// the move writes them. The step is the piece, so `at` never passes n.
void CopyIntoFresh(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint32_t piece = 0;
  for (uint32_t at = 0; at < n; at += piece) {
    piece = Min32(kChunkBytes, n - at);
    TouchPages(dst + at, piece);
    std::memcpy(dst + at, src + at, piece);
  }
}

// ReadFully into a fresh zero-filled block, one touched piece at a time.
uint32_t ReadIntoFresh(PlatformFile file, uint8_t* dst, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const uint32_t piece = Min32(kChunkBytes, n - got);
    TouchPages(dst + got, piece);
    const uint32_t step = ReadFully(file, dst + got, piece);
    got += step;
    if (step < piece) break;
  }
  return got;
}

// A stream at least as long as its pixel block is made of short units (the
// worst cases hold two to five stream bytes for every byte of output), whose
// stores meet the block's fresh pages one at a time among them. Faulted in
// first, in one tight row, those pages cost less: measured under wine on
// 8000 x 8000 pictures from memory, one-pixel runs decode in 14-18 % less
// time this way in the 64-bit module and 4-11 % less in the 32-bit one,
// absolute runs of 3 in 4-10 % and 2-10 % less. By name, where the read of
// the stream comes on top, the runs measured from 6 % less to 7 % more,
// within their noise. A stream of long runs writes its pages in long fills,
// which meet them about as cheaply as a touch does; touching its block
// first made it slower, so it is left alone.
void FaultInBlockForShortUnits(uint8_t* block, uint32_t blockSize,
                               uint64_t streamBytes) {
  if (streamBytes >= blockSize) TouchPages(block, blockSize);
}

// The kernel copies a read's bytes out of the file's cached pages with the
// processor's block move, which on some processors (measured on AMD Zen 4)
// runs at a quarter of its speed when the destination lies a few bytes past
// the source within a 4 KiB page. A read of file position `pos` into `dst`
// meets that when the two lie 1 to 63 bytes apart within a page: 64-bit wine
// puts a large block 64 bytes into a page, and the rows of a 24-bit or 1-bit
// file begin 54 or 62 bytes into the file.
bool ReadNearlyAliases(const uint8_t* dst, uint64_t pos) {
  const uint64_t distance = (reinterpret_cast<uintptr_t>(dst) - pos) & (kPageBytes - 1);
  return distance - 1 < 63;
}

// A read buffer of `capacity` bytes that any file position can be read into
// at the same place within a page (AlignedForRead), so that the kernel's copy
// never nearly aliases. Null when there is none.
struct ReadChunk {
  uint8_t* base;
  uint32_t capacity;
};

ReadChunk AllocReadChunk(uint32_t capacity) {
  return ReadChunk{static_cast<uint8_t*>(PlatformBufferAlloc(capacity + kPageBytes)),
                   capacity};
}

uint8_t* AlignedForRead(const ReadChunk& chunk, uint64_t pos) {
  return chunk.base + ((pos - reinterpret_cast<uintptr_t>(chunk.base)) & (kPageBytes - 1));
}

// Rows in the block's order whose read into place would nearly alias:
// through the chunk, from where the module's own block move (which keeps its
// speed at such distances) takes them into place. Returns the bytes read.
uint32_t ReadThroughChunk(PlatformFile file, uint64_t pos, uint8_t* dst, uint32_t want,
                          const ReadChunk& chunk) {
  uint32_t got = 0;
  while (got < want) {
    const uint32_t n = Min32(chunk.capacity, want - got);
    uint8_t* at = AlignedForRead(chunk, pos + got);
    const uint32_t step = ReadFully(file, at, n);
    CopyIntoFresh(dst + got, at, step);
    got += step;
    if (step < n) break;
  }
  return got;
}

// Where stream row t of the picture is stored: the output is bottom-up.
uint64_t StoredRowOffset(uint32_t t, uint32_t height, uint32_t stride,
                         bool topDown) {
  const uint32_t r = topDown ? height - 1 - t : t;
  return uint64_t{r} * stride;
}

bool ReportRow(ProgressCallback progress, uint32_t row, uint32_t height,
               HostValue lData) {
  return progress != nullptr &&
         progress(static_cast<int32_t>(row), static_cast<int32_t>(height),
                  lData) != 0;
}

// The rows that no data reached, from stream row `rows` on, are all in place
// at once, however many the header declares: they are reported in one call,
// (rows, height), after the rows that the file holds, one call each. Rows of
// `stride` 0 (width 0, or a depth of 0) hold nothing, so a picture of them
// is one call, (0, height). A header of a few hundred bytes may declare two
// billion rows, and a host whose callback draws a bar or pumps its messages
// would otherwise be held for minutes; one that answers "stop" to that call
// still cancels the load.
bool ReportRows(ProgressCallback progress, uint32_t height, const HeldRows& held,
                HostValue lData) {
  if (progress == nullptr) return false;
  for (uint32_t i = 0; i < held.rows; ++i) {
    if (ReportRow(progress, i, height, lData)) return true;
  }
  return held.rows < height && ReportRow(progress, held.rows, height, lData);
}

// How many pixels of a row `bytes` bytes of it reach, a pixel cut short
// counted in: its missing bytes are zero.
uint32_t PixelsIn(uint32_t bytes, uint16_t bitCount, uint32_t width) {
  if (bitCount == 0) return 0;
  const uint64_t pixels = (uint64_t{bytes} * 8 + bitCount - 1) / bitCount;
  return Min32(pixels, width);
}

// `count` pixels of `pixelBytes` bytes each, all alike: the first one stored,
// then the stored stretch copied onto its end, doubling, then in copies of a
// stretch that stays in the cache.
void FillWithPixel(uint8_t* dst, const uint8_t* pixel, uint32_t pixelBytes, uint64_t count) {
  constexpr uint64_t kStretch = 4096;
  const uint64_t total = count * pixelBytes;
  if (total == 0) return;
  std::memcpy(dst, pixel, pixelBytes);
  uint64_t done = pixelBytes;
  const uint64_t stretch = kStretch / pixelBytes * pixelBytes;
  while (done < total && done < stretch) {
    const uint64_t n = done < total - done ? done : total - done;
    std::memcpy(dst + done, dst, static_cast<size_t>(n));
    done += n;
  }
  while (done < total) {
    const uint64_t n = stretch < total - done ? stretch : total - done;
    std::memcpy(dst + done, dst, static_cast<size_t>(n));
    done += n;
  }
}

// The pixels that no data reached: the rest of the last row that the file
// holds part of, and every row after it. Their zero pixels become what a
// zero pixel repacks to (opaque black), when that is not zero bytes; when it
// is, the zero-filled block holds them already and nothing is touched.
void FillMissingPixels(uint8_t* block, uint32_t stride, uint32_t width, uint32_t height,
                       bool topDown, const HeldRows& held, uint16_t bitCount,
                       const PixelRepack& repack) {
  if (repack.zeroStaysZero || stride == 0 || (held.rows >= height && held.lastBytes == stride)) {
    return;
  }
  uint8_t zero[4] = {};
  uint8_t pixel[4] = {};
  const uint32_t pixelBytes = repack.outBits / 8u;
  RepackRow(zero, pixel, 1, pixelBytes, repack);
  if (held.rows > 0 && held.lastBytes < stride) {
    uint8_t* row = block + StoredRowOffset(held.rows - 1, height, stride, topDown);
    const uint32_t from = PixelsIn(held.lastBytes, bitCount, width);
    FillWithPixel(row + uint64_t{from} * pixelBytes, pixel, pixelBytes, width - from);
  }
  const uint32_t missing = height - held.rows;
  if (missing == 0) return;
  // Stream rows [rows, height) lie together in the block: at its top
  // bottom-up, at its bottom top-down. Rows of whole words have no padding
  // between them, and are filled as one stretch.
  const uint64_t first = topDown ? 0 : uint64_t{held.rows} * stride;
  if (uint64_t{width} * pixelBytes == stride) {
    FillWithPixel(block + first, pixel, pixelBytes, uint64_t{missing} * width);
    return;
  }
  for (uint32_t i = 0; i < missing; ++i) {
    FillWithPixel(block + first + uint64_t{i} * stride, pixel, pixelBytes, width);
  }
}

// Repacks the held part of a stored row in place, `bytes` of its data, and
// zeroes what of them lies in the row's padding: the rest of the row no data
// reached (FillMissingPixels).
void RepackHeldPart(uint8_t* row, uint32_t bytes, uint32_t width, uint16_t bitCount,
                    const PixelRepack& repack) {
  const uint32_t pixels = PixelsIn(bytes, bitCount, width);
  const uint32_t used = pixels * (repack.outBits / 8u);
  RepackRow(row, row, pixels, bytes > used ? bytes : used, repack);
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
    std::memcpy(info + kInfoHeaderSize, state.palette, OutputColourCount(state) * 4u);
  }
}

// Uncompressed rows of a file read by name, `want` bytes of them from file
// position `pos`, where the file stands, into the pixel block. Bottom-up rows
// are in the block's order already and are read straight into place (through
// the chunk where that read would nearly alias); top-down rows come through
// the chunk buffer, or, when a row alone fills a chunk, one read per row.
// With `repack`, rows of either order come through the chunk and are
// repacked from there into place (a row that fills a chunk alone, in place),
// and the pixels that no data reached are filled. `held` tells how much of
// the picture arrived. Returns false when the chunk buffer was not to be had.
bool ReadRawRows(PlatformFile file, uint64_t pos, uint8_t* block, uint32_t stride,
                 uint32_t width, uint32_t height, uint16_t bitCount, bool topDown,
                 uint32_t want, const PixelRepack* repack, HeldRows* held) {
  *held = HeldRows{0, 0};
  if (want == 0 && repack == nullptr) return true;
  if (!topDown && repack == nullptr) {
    // Only a large read loses much time to aliasing. For such a read the
    // chunk is asked for wherever the block lies, so that what a call
    // allocates, and what it answers when memory runs out, does not hang on
    // where the system placed the block.
    if (want < kChunkBytes) {
      *held = HeldRowsOf(ReadIntoFresh(file, block, want), stride, height);
      return true;
    }
    const ReadChunk chunk = AllocReadChunk(kChunkBytes);
    if (chunk.base == nullptr) return false;
    uint64_t got = 0;
    if (ReadNearlyAliases(block, pos)) {
      got = ReadThroughChunk(file, pos, block, want, chunk);
    } else {
      got = ReadIntoFresh(file, block, want);
    }
    PlatformBufferFree(chunk.base);
    *held = HeldRowsOf(got, stride, height);
    return true;
  }
  // Stream rows [0, rows) have had their data, the last of them `last`
  // bytes of it. Masked rows are repacked from the chunk straight into
  // place, so that the block's fresh pages are written once.
  uint32_t rows = 0;
  uint32_t last = stride;
  if (stride == 0 || want == 0) {
    // Nothing to read: only the rows that no data reaches.
  } else if (stride >= kChunkBytes) {
    for (; rows < height && want > 0; ++rows) {
      const uint32_t n = Min32(stride, want);
      uint8_t* row = block + StoredRowOffset(rows, height, stride, topDown);
      const uint32_t got = ReadIntoFresh(file, row, n);
      if (got > 0 && repack != nullptr) RepackHeldPart(row, got, width, bitCount, *repack);
      if (got < stride) {
        if (got > 0) {
          ++rows;
          last = got;
        }
        break;
      }
      want -= n;
    }
  } else {
    const uint32_t rowsPerChunk = kChunkBytes / stride;
    const ReadChunk chunk = AllocReadChunk(Min32(uint64_t{rowsPerChunk} * stride, want));
    if (chunk.base == nullptr) return false;
    while (want > 0) {
      const uint32_t n = Min32(chunk.capacity, want);
      uint8_t* from = AlignedForRead(chunk, pos);
      const uint32_t got = ReadFully(file, from, n);
      for (uint32_t at = 0; at < got; at += stride, ++rows) {
        uint8_t* row = block + StoredRowOffset(rows, height, stride, topDown);
        if (repack != nullptr && got - at >= stride) {
          RepackRow(from + at, row, width, stride, *repack);
          last = stride;
          continue;
        }
        last = Min32(stride, got - at);
        CopyIntoFresh(row, from + at, last);
        if (repack != nullptr) RepackHeldPart(row, last, width, bitCount, *repack);
      }
      if (got < n) break;
      want -= n;
      pos += n;
    }
    PlatformBufferFree(chunk.base);
  }
  *held = HeldRows{rows, rows == 0 ? 0 : last};
  if (repack != nullptr) {
    FillMissingPixels(block, stride, width, height, topDown, *held, bitCount, *repack);
  }
  return true;
}

// The run-length stream of a file read by name, decoded as it arrives, one
// chunk at a time: the declared stored size, or the image size when none is
// declared, but never more than the file holds from the pixel data on. A unit
// cut by a chunk's end moves to the front of the chunk, and the next read
// completes it. Reading stops once the decoder has ended. Returns false when
// the chunk buffer was not to be had.
bool DecodeRleByName(PlatformFile file, uint32_t offset, uint32_t n,
                     uint8_t* block, uint32_t blockSize, const BitmapState& state,
                     uint32_t* rowsReached) {
  *rowsReached = 0;
  const uint64_t fileSize = PlatformFileSize(file);
  uint32_t want = Min32(n, fileSize > offset ? fileSize - offset : 0);
  if (want == 0 || blockSize == 0) return true;
  FaultInBlockForShortUnits(block, blockSize, want);
  // At least one whole unit fits behind any cut one: kRleChunkBytes is far
  // larger than two units, and a smaller stream comes in one part.
  // Each read goes where the file's pages reach it at the same place within
  // a page (AlignedForRead), the carried bytes just in front of it.
  const ReadChunk chunk =
      AllocReadChunk(Min32(want > kRleLargeStream ? kRleChunkBytes : kChunkBytes, want));
  if (chunk.base == nullptr) return false;
  // Faulted in before the first read: see kPageBytes.
  TouchPages(chunk.base, chunk.capacity + kPageBytes);
  const bool rle8 = state.header.biCompression == kBiRle8;
  RleDecoding decoding{};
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
    const uint32_t used =
        rle8 ? DecodeRle8Part(part, last, block, blockSize, state, &decoding)
             : DecodeRle4Part(part, last, block, blockSize, state, &decoding);
    if (last || decoding.ended) break;
    carried = part.data + used;
    carry = part.size - used;
  }
  PlatformBufferFree(chunk.base);
  *rowsReached = RleRowsReached(decoding, state);
  return true;
}

// Returns the stream rows that the stream reached (RleRowsReached).
uint32_t DecodeRle(ByteRange pixels, uint8_t* block, uint32_t blockSize,
                   const BitmapState& state) {
  if (blockSize == 0) return 0;
  FaultInBlockForShortUnits(block, blockSize, pixels.size);
  RleDecoding decoding{};
  if (state.header.biCompression == kBiRle8) {
    DecodeRle8Part(pixels, true, block, blockSize, state, &decoding);
  } else {
    DecodeRle4Part(pixels, true, block, blockSize, state, &decoding);
  }
  return RleRowsReached(decoding, state);
}

void FreeBlocks(PlatformBlock info, PlatformBlock pixels) {
  PlatformLocalUnlock(pixels);
  PlatformLocalFree(pixels);
  PlatformLocalUnlock(info);
  PlatformLocalFree(info);
}

bool IsRle(const BitmapState& state) {
  return state.header.biCompression == kBiRle8 ||
         state.header.biCompression == kBiRle4;
}

}  // namespace

bool CopyRawRows(ByteRange pixels, uint8_t* block, uint32_t blockSize, int32_t width,
                 int32_t height, uint16_t bitCount, bool topDown,
                 ProgressCallback progress, HostValue lData,
                 const PixelRepack* repack) {
  const int64_t rowBytes = DibRowStride(width, bitCount);
  if (height <= 0 || !RowsFitBlock(rowBytes, height, blockSize)) return false;
  const auto h = static_cast<uint32_t>(height);
  const auto stride = static_cast<uint32_t>(rowBytes);
  // Rows without bytes leave an empty block, which has no address: there is
  // nothing to copy, only the rows' report.
  if (block == nullptr || stride == 0) return ReportRows(progress, h, HeldRows{0, 0}, lData);
  // Rows that the image does not reach are left as the block holds them (or
  // filled once, when a zero pixel does not repack to zero bytes) and
  // reported together after the last row that it holds part of.
  const HeldRows held = HeldRowsOf(pixels.size, stride, h);
  // Bottom-up rows are one block in the file's order. They are moved a group
  // of whole rows at a time, and the host hears of each row of a group once
  // the group is in place: one move per group instead of one (and, in the
  // 64-bit module, three string moves for a nearly aliasing row) per row,
  // while a host that cancels still stops the copy within a group.
  if (!topDown && repack == nullptr) {
    const uint32_t rowsPerGroup = stride >= kChunkBytes ? 1 : kChunkBytes / stride;
    uint32_t rows = 0;
    for (uint32_t first = 0; first < held.rows; first += rows) {
      rows = Min32(rowsPerGroup, held.rows - first);
      const uint64_t from = uint64_t{first} * stride;
      CopyIntoFresh(block + from, pixels.data + from,
                    Min32(uint64_t{rows} * stride, pixels.size - from));
      for (uint32_t i = first; i < first + rows; ++i) {
        if (ReportRow(progress, i, h, lData)) return true;
      }
    }
    return held.rows < h && ReportRow(progress, held.rows, h, lData);
  }
  for (uint32_t i = 0; i < held.rows; ++i) {
    const uint64_t from = uint64_t{i} * stride;
    uint8_t* row = block + StoredRowOffset(i, h, stride, topDown);
    if (repack != nullptr && Has(pixels, from, stride)) {
      // A whole row is repacked from the image straight into place.
      RepackRow(pixels.data + from, row, static_cast<uint32_t>(width), stride, *repack);
    } else {
      const uint32_t n = Min32(stride, pixels.size - from);
      CopyIntoFresh(row, pixels.data + from, n);
      if (repack != nullptr) {
        RepackHeldPart(row, n, static_cast<uint32_t>(width), bitCount, *repack);
      }
    }
    if (ReportRow(progress, i, h, lData)) return true;
  }
  if (repack != nullptr) {
    FillMissingPixels(block, stride, static_cast<uint32_t>(width), h, topDown, held, bitCount,
                      *repack);
  }
  return held.rows < h && ReportRow(progress, held.rows, h, lData);
}

namespace {

// The pixels of a file read by name, from the file that the probe read its
// header from, which is closed before the host hears of any row. Returns the
// result of GetPicture; `held` tells how much of the picture the file held,
// for a conversion.
int32_t FillFromFile(OpenedFile& opened, uint32_t offset, uint8_t* block,
                     uint32_t imageSize, const BitmapState& state,
                     const PixelRepack* repack, ProgressCallback progress,
                     HostValue lData, HeldRows* held) {
  const PlatformFile file = opened.file;
  // A failed seek reads nothing: the picture keeps its zeros.
  const uint32_t n = PlatformSeek(file, offset) ? StoredBytes(state, imageSize) : 0;
  const BitmapInfoHeader& b = state.header;
  const auto height = static_cast<uint32_t>(b.biHeight);
  const auto stride = static_cast<uint32_t>(DibRowStride(b.biWidth, b.biBitCount));
  if (IsRle(state)) {
    uint32_t rows = 0;
    const bool buffered = DecodeRleByName(file, offset, n, block, imageSize, state, &rows);
    opened.Close();
    *held = HeldRows{rows, stride};
    return buffered ? kSpiSuccess : kSpiNoMemory;
  }
  // No more than the file holds: the pieces of the block are touched before
  // they are read into, and a header may declare gigabytes behind a few
  // bytes.
  const uint64_t fileSize = PlatformFileSize(file);
  const uint32_t want = Min32(Min32(n, imageSize), fileSize > offset ? fileSize - offset : 0);
  const bool buffered =
      ReadRawRows(file, offset, block, stride, static_cast<uint32_t>(b.biWidth), height,
                  b.biBitCount, state.topDown != 0, want, repack, held);
  opened.Close();
  if (!buffered) return kSpiNoMemory;
  // Every row is in place before the host hears of the first one.
  return ReportRows(progress, height, *held, lData) ? kSpiCancelled : kSpiSuccess;
}

// The pixels of a memory image, read in place.
int32_t FillFromMemory(ByteRange pixels, uint8_t* block, uint32_t imageSize,
                       const BitmapState& state, const PixelRepack* repack,
                       ProgressCallback progress, HostValue lData, HeldRows* held) {
  const BitmapInfoHeader& b = state.header;
  const auto stride = static_cast<uint32_t>(DibRowStride(b.biWidth, b.biBitCount));
  if (IsRle(state)) {
    *held = HeldRows{DecodeRle(pixels, block, imageSize, state), stride};
    return kSpiSuccess;
  }
  *held = HeldRowsOf(pixels.size, stride, static_cast<uint32_t>(b.biHeight));
  return CopyRawRows(pixels, block, imageSize, b.biWidth, b.biHeight, b.biBitCount,
                     state.topDown != 0, progress, lData, repack)
             ? kSpiCancelled
             : kSpiSuccess;
}

}  // namespace

namespace {

// Every failure after the host's handle variables were written leaves them
// null: the blocks are freed, and a host that frees what its variables hold
// must not find their handles there.
int32_t FailLoad(int32_t result, PlatformBlock* pHBInfo, PlatformBlock* pHBm) {
  *pHBInfo = nullptr;
  *pHBm = nullptr;
  return result;
}

// One stored row of 1-, 2- or 4-bit indices as one byte each.
void ExpandIndexRow(const uint8_t* src, uint16_t bits, uint32_t width,
                    uint8_t* dst) {
  const uint32_t perByte = 8u / bits;
  const uint32_t top = (1u << bits) - 1;
  for (uint32_t x = 0; x < width; x += perByte) {
    const uint32_t byte = src[x / perByte];
    const uint32_t n = width - x < perByte ? width - x : perByte;
    for (uint32_t k = 0; k < n; ++k) {
      dst[x + k] = static_cast<uint8_t>(byte >> (8 - bits * (k + 1)) & top);
    }
  }
}

// The stored rows of the picture at its own depth, `from`, into the output
// block of the other form: both are bottom-up. Only the part that the file
// held is converted: both conversions turn a zero pixel into zero bytes, so
// the rest of the zero-filled output block already holds what it would
// give, and the padding of its rows is zero too.
void ConvertStoredRows(const uint8_t* from, const BitmapState& state,
                       const OutputPlan& plan, const PixelRepack& repack,
                       const HeldRows& held, uint8_t* block) {
  const BitmapInfoHeader& b = state.header;
  const auto width = static_cast<uint32_t>(b.biWidth);
  const auto height = static_cast<uint32_t>(b.biHeight);
  const auto fromStride = static_cast<uint32_t>(DibRowStride(b.biWidth, b.biBitCount));
  const auto toStride = static_cast<uint32_t>(DibRowStride(b.biWidth, plan.bitCount));
  const uint32_t outBytes = plan.bitCount / 8u;
  const bool topDown = state.topDown != 0;
  for (uint32_t t = 0; t < held.rows && t < height; ++t) {
    const uint32_t r = topDown ? height - 1 - t : t;
    const uint8_t* src = from + uint64_t{r} * fromStride;
    uint8_t* dst = block + uint64_t{r} * toStride;
    const uint32_t pixels =
        t + 1 == held.rows ? PixelsIn(held.lastBytes, b.biBitCount, width) : width;
    if (plan.conversion == Conversion::kExpandIndices) {
      ExpandIndexRow(src, b.biBitCount, pixels, dst);
    } else {
      RepackRow(src, dst, pixels, pixels * outBytes, repack);
    }
  }
}

// The masks through which the pixels reach the host: the file's, or for a
// conversion to 24 bits of a picture without masks those of its BI_RGB
// layout (5-5-5, or blue, green, red).
ColourMasks MasksOf(const BitmapState& state) {
  if (HasColourMasks(state)) return state.masks;
  if (state.header.biBitCount == 16) return ColourMasks{0x7C00, 0x03E0, 0x001F, 0};
  return ColourMasks{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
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

int32_t FillPixels(const PixelSource& source, uint32_t offset,
                   const BitmapState& state, const OutputPlan& plan, uint8_t* block,
                   uint32_t imageSize, ProgressCallback progress, HostValue lData) {
  const BitmapInfoHeader& b = state.header;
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
  HeldRows held{0, 0};
  int32_t result = kSpiSuccess;
  if (source.file != nullptr) {
    result = FillFromFile(*source.file, offset, target, targetSize, state, inPlace, progress,
                          lData, &held);
  } else {
    ByteRange pixels = Tail(source.image, offset);
    if (source.byName) pixels.size = Min32(pixels.size, StoredBytes(state, targetSize));
    result = FillFromMemory(pixels, target, targetSize, state, inPlace, progress, lData, &held);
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
  // the same handle. A small file is read whole, in one read, and closed at
  // once; its header and rows then come from those bytes.
  OpenedFile opened;
  OwnBuffer whole;
  PixelSource pixels{nullptr, source.image, false};
  int32_t offset = 0;
  if (IsFileMode(source)) {
    opened.file = OpenImageFile(source);
    if (opened.file == kNoFile) return kSpiNotSupported;
    const uint64_t fileSize = PlatformFileSize(opened.file);
    if (fileSize > 0 && fileSize <= kWholeFileBytes) {
      whole.bytes = static_cast<uint8_t*>(PlatformBufferAlloc(static_cast<uint32_t>(fileSize)));
    }
    if (whole.bytes != nullptr) {
      const uint32_t got = ReadFully(opened.file, whole.bytes, static_cast<uint32_t>(fileSize));
      opened.Close();
      pixels = PixelSource{nullptr, ByteRange{whole.bytes, got}, true};
      offset = ProbeBitmap(ImageSource{nullptr, pixels.image}, state);
    } else {
      pixels = PixelSource{&opened, ByteRange{nullptr, 0}, false};
      offset = ProbeBitmapFile(opened.file, state);
    }
  } else {
    offset = ProbeBitmap(source, state);
  }
  if (offset <= 0) return kSpiNotSupported;
  OutputPlan plan;
  if (!PlanOutput(state, PlatformOutputForm(), &plan)) return kSpiNotSupported;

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

  const int32_t result = FillPixels(pixels, static_cast<uint32_t>(offset), state,
                                    plan, block, imageSize, progress, lData);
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
