// Reading files fast: pieces of the block faulted in before a read meets
// them, and reads that would nearly alias taken through a buffer of their own.
#include <cstring>

#include "plugin/picture_parts.h"

HeldRows HeldRowsOf(uint64_t bytes, uint32_t stride, uint32_t height) {
  if (stride == 0) return HeldRows{0, 0};
  const uint64_t all = uint64_t{stride} * height;
  if (bytes > all) bytes = all;
  const auto rows = static_cast<uint32_t>((bytes + stride - 1) / stride);
  const uint64_t before = rows == 0 ? 0 : uint64_t{rows - 1} * stride;
  return HeldRows{rows, static_cast<uint32_t>(bytes - before)};
}

HeldSpans SpansOfHeldRows(const HeldRows& held, uint32_t stride, uint32_t height, bool topDown) {
  HeldSpans out{};
  if (held.rows == 0 || stride == 0) return out;
  // Stream rows [0, rows) are stored rows [0, rows) bottom-up and
  // [height - rows, height) top-down; the last of them, in part, is the
  // highest of those or the lowest.
  const uint32_t partRow = topDown ? height - held.rows : held.rows - 1;
  const uint32_t wholeFirst = topDown ? partRow + 1 : 0;
  const uint32_t wholeEnd = topDown ? height : partRow;
  if (wholeFirst < wholeEnd) out.spans[out.count++] = StoredSpan{wholeFirst, wholeEnd, 0, stride};
  out.spans[out.count++] = StoredSpan{partRow, partRow + 1, 0, held.lastBytes};
  return out;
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

// A block move into fresh pages, one faulted-in piece at a time: a page that
// faults in from inside a block move costs more than one faulted in just
// before it, while pages faulted in far ahead would leave the cache before
// the move writes them. The step is the piece, so `at` never passes n.
void CopyIntoFresh(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint32_t piece = 0;
  for (uint32_t at = 0; at < n; at += piece) {
    piece = Min32(kChunkBytes, n - at);
    PlatformFaultInPages(dst + at, piece);
    std::memcpy(dst + at, src + at, piece);
  }
}

// ReadFully into a fresh zero-filled block, one faulted-in piece at a time.
uint32_t ReadIntoFresh(PlatformFile file, uint8_t* dst, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const uint32_t piece = Min32(kChunkBytes, n - got);
    PlatformFaultInPages(dst + got, piece);
    const uint32_t step = ReadFully(file, dst + got, piece);
    got += step;
    if (step < piece) break;
  }
  return got;
}

// The kernel copies a read's bytes out of the file's cached pages with the
// processor's block move, which nearly aliases (platform/fresh_pages.h) when
// file position `pos` and `dst` lie 1 to 63 bytes apart within a page.
bool ReadNearlyAliases(const uint8_t* dst, uint64_t pos) {
  return NearlyAliases(reinterpret_cast<uintptr_t>(dst), static_cast<uintptr_t>(pos));
}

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
