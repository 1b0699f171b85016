// Stored rows: where each goes, the host's progress, the pixels that no data
// reached, and uncompressed rows read by name and copied from memory.
#include <cstring>

#include "bmp/pixels64.h"
#include "plugin/picture_parts.h"

bool ReportRow(ProgressCallback progress, uint32_t row, uint32_t height,
               HostValue lData) {
  return progress != nullptr &&
         progress(static_cast<int32_t>(row), static_cast<int32_t>(height),
                  lData) != 0;
}

namespace {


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

}  // namespace

// Where stream row t of the picture is stored: the output is bottom-up.
uint64_t StoredRowOffset(uint32_t t, uint32_t height, uint32_t stride,
                         bool topDown) {
  const uint32_t r = topDown ? height - 1 - t : t;
  return uint64_t{r} * stride;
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

// ---------------- 64-bit pixels, converted as they come

namespace {

void Convert64(const uint8_t* src, uint8_t* dst, uint32_t pixels, uint32_t outBytes) {
  if (outBytes == 4) {
    ConvertRow64To32(src, dst, pixels);
  } else {
    ConvertRow64To24(src, dst, pixels);
  }
}

// `n` bytes of a stream row's pixels from byte `at` of the row (a multiple
// of 8) into its output row: whole pixels, then a pixel cut short, its
// missing bytes zero, as a zero-filled block would have held them.
void ConvertPiece(const uint8_t* src, uint64_t at, uint32_t n, uint8_t* outRow,
                  uint32_t outBytes) {
  const uint32_t whole = n / 8;
  uint8_t* dst = outRow + at / 8 * outBytes;
  Convert64(src, dst, whole, outBytes);
  if (n % 8 != 0) {
    uint8_t pixel[8] = {};
    std::memcpy(pixel, src + uint64_t{whole} * 8, n % 8);
    Convert64(pixel, dst + uint64_t{whole} * outBytes, 1, outBytes);
  }
}

}  // namespace

bool CopyRows64(ByteRange pixels, uint8_t* block, uint32_t width, uint32_t height, bool topDown,
                uint16_t outBits, ProgressCallback progress, HostValue lData) {
  const uint64_t stride = uint64_t{width} * 8;
  const auto outStride = static_cast<uint32_t>(DibRowStride(static_cast<int32_t>(width), outBits));
  const uint32_t outBytes = outBits / 8u;
  if (stride == 0 || block == nullptr) return ReportRows(progress, height, HeldRows{0, 0}, lData);
  const HeldRows held = HeldRowsOf(pixels.size, static_cast<uint32_t>(stride), height);
  for (uint32_t t = 0; t < held.rows; ++t) {
    const uint64_t from = uint64_t{t} * stride;
    const uint32_t n = Min32(stride, pixels.size - from);
    ConvertPiece(pixels.data + from, 0, n, block + StoredRowOffset(t, height, outStride, topDown),
                 outBytes);
    if (ReportRow(progress, t, height, lData)) return true;
  }
  // A zero 64-bit pixel gives zero bytes: the rows not held stay as they are.
  return held.rows < height && ReportRow(progress, held.rows, height, lData);
}

bool ReadRows64(PlatformFile file, uint64_t pos, uint32_t want, uint8_t* block, uint32_t width,
                uint32_t height, bool topDown, uint16_t outBits, HeldRows* held) {
  const uint64_t stride = uint64_t{width} * 8;
  const auto outStride = static_cast<uint32_t>(DibRowStride(static_cast<int32_t>(width), outBits));
  const uint32_t outBytes = outBits / 8u;
  *held = HeldRows{0, 0};
  if (stride == 0 || want == 0) return true;
  // Pieces of whole pixels: kChunkBytes is a multiple of 8, and so is every
  // row's length.
  const ReadChunk chunk = AllocReadChunk(Min32(kChunkBytes, want));
  if (chunk.base == nullptr) return false;
  uint64_t done = 0;
  while (done < want) {
    const uint32_t ask = Min32(chunk.capacity, want - done);
    uint8_t* at = AlignedForRead(chunk, pos + done);
    const uint32_t got = ReadFully(file, at, ask);
    for (uint32_t used = 0; used < got;) {
      const uint64_t p = done + used;
      const auto t = static_cast<uint32_t>(p / stride);
      const uint64_t inRow = p % stride;
      const uint32_t n = Min32(stride - inRow, got - used);
      ConvertPiece(at + used, inRow, n, block + StoredRowOffset(t, height, outStride, topDown),
                   outBytes);
      used += n;
    }
    done += got;
    if (got < ask) break;
  }
  PlatformBufferFree(chunk.base);
  *held = HeldRowsOf(done, static_cast<uint32_t>(stride), height);
  return true;
}
