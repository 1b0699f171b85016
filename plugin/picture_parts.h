// The pieces of GetPicture, each in a file of its own: reading files fast
// (file_reading.cpp), stored rows and the host's progress (rows.cpp), the
// streams of the stream decoders (streams.cpp) and the conversion into the
// forms that every viewer shows (common_form.cpp). picture.cpp holds the
// output blocks, the filling and the export.
#pragma once

#include <cstdint>

#include "bmp/colour_masks.h"
#include "bmp/stream_decoders.h"
#include "platform/codecs.h"
#include "platform/fresh_pages.h"
#include "plugin/plugin.h"

// A file read by name arrives in pieces of this size: uncompressed rows in
// the block's order straight into place, top-down rows through one reused
// buffer of about this size (top-down rows at least this long are read into
// place one by one). Small enough to stay in the second-level cache while its
// bytes are moved on, large enough that the number of reads does not matter.
constexpr uint32_t kChunkBytes = 1u << 18;

inline uint32_t Min32(uint64_t a, uint64_t b) {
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

HeldRows HeldRowsOf(uint64_t bytes, uint32_t stride, uint32_t height);

// The bytes of the block at the picture's own depth that hold what the file
// gave: one or two spans for stored rows (HeldRows), or a stream decoder's.
struct HeldSpans {
  uint32_t count;
  StoredSpan spans[kStoredSpanCount];
};

HeldSpans SpansOfHeldRows(const HeldRows& held, uint32_t stride, uint32_t height, bool topDown);

// ---------------- file_reading.cpp

// Reads until n bytes have arrived or the file delivers no more.
uint32_t ReadFully(PlatformFile file, uint8_t* dst, uint32_t n);
// A block move into fresh pages, and a read into them, a piece at a time.
void CopyIntoFresh(uint8_t* dst, const uint8_t* src, uint32_t n);
uint32_t ReadIntoFresh(PlatformFile file, uint8_t* dst, uint32_t n);
// True when a read of file position `pos` into `dst` would nearly alias.
bool ReadNearlyAliases(const uint8_t* dst, uint64_t pos);

// A read buffer of `capacity` bytes that any file position can be read into
// at the same place within a page (AlignedForRead), so that the kernel's copy
// never nearly aliases. Null when there is none.
struct ReadChunk {
  uint8_t* base;
  uint32_t capacity;
};

ReadChunk AllocReadChunk(uint32_t capacity);
uint8_t* AlignedForRead(const ReadChunk& chunk, uint64_t pos);
// Bytes at `pos` into `dst` through the chunk; returns the bytes read.
uint32_t ReadThroughChunk(PlatformFile file, uint64_t pos, uint8_t* dst, uint32_t want,
                          const ReadChunk& chunk);

// ---------------- rows.cpp

// Where stream row t of the picture is stored: the output is bottom-up.
uint64_t StoredRowOffset(uint32_t t, uint32_t height, uint32_t stride, bool topDown);
bool ReportRows(ProgressCallback progress, uint32_t height, const HeldRows& held,
                HostValue lData);
// True when the host asked to stop.
bool ReportRow(ProgressCallback progress, uint32_t row, uint32_t height, HostValue lData);
// How many pixels of a row `bytes` bytes of it reach.
uint32_t PixelsIn(uint32_t bytes, uint16_t bitCount, uint32_t width);
// Uncompressed rows of a file read by name into the pixel block.
bool ReadRawRows(PlatformFile file, uint64_t pos, uint8_t* block, uint32_t stride,
                 uint32_t width, uint32_t height, uint16_t bitCount, bool topDown,
                 uint32_t want, const PixelRepack* repack, HeldRows* held);

// 64-bit pixels converted as they come into the output's 32- or 24-bit rows,
// from a memory image (reporting each row as it is in place; true when the
// host asked to stop) or read by name (false when the read buffer was not
// to be had): no block of the picture's own depth between.
bool CopyRows64(ByteRange pixels, uint8_t* block, uint32_t width, uint32_t height, bool topDown,
                uint16_t outBits, ProgressCallback progress, HostValue lData);
bool ReadRows64(PlatformFile file, uint64_t pos, uint32_t want, uint8_t* block, uint32_t width,
                uint32_t height, bool topDown, uint16_t outBits, HeldRows* held);

// ---------------- streams.cpp

// A stream of a file read by name, decoded as it arrives; false when the
// read buffer was not to be had. `stored` tells where it stored; the host
// hears of its rows as they are completed, and *cancelled tells whether it
// asked to stop.
bool DecodeStreamByName(const StreamDecoder& decoder, PlatformFile file, uint32_t offset,
                        uint32_t n, uint8_t* block, uint32_t blockSize,
                        const BitmapState& state, HeldSpans* stored,
                        ProgressCallback progress, HostValue lData, bool* cancelled);
// A stream of a memory image; true when the host asked to stop.
bool DecodeStreamInMemory(const StreamDecoder& decoder, ByteRange pixels, uint8_t* block,
                          uint32_t blockSize, const BitmapState& state, HeldSpans* stored,
                          ProgressCallback progress, HostValue lData);

// ---------------- embedded.cpp

// The bytes of a JPEG or PNG stream in the file's bytes `file`, and how many
// of a file of fileSize bytes a read by name takes.
ByteRange EmbeddedStream(ByteRange file, uint32_t offset, const BitmapState& state);
uint32_t EmbeddedStreamBytes(uint64_t fileSize, uint32_t offset, const BitmapState& state);
// The stream's facts, when there is a codec for it and they are the
// header's width and height.
bool ReadEmbeddedFacts(ByteRange stream, PixelKind kind, const BitmapState& state,
                       EmbeddedFacts* facts);
// The same for a stream in a memory image, or, when `file` is open, read
// from it into a buffer of the call's own: 0 with the facts, 2 without, 4
// when the buffer was not to be had.
int32_t ReadEmbeddedFactsOf(ByteRange image, PlatformFile file, uint32_t offset, PixelKind kind,
                            const BitmapState& state, EmbeddedFacts* facts);
// 32 bits where the stream has alpha, else 24; always 24 in the common forms.
OutputPlan EmbeddedPlan(const EmbeddedFacts& facts, OutputForm form);
// The stream decoded into the pixel block; 2 when the codec fails.
int32_t DecodeEmbedded(ByteRange stream, PixelKind kind, const OutputPlan& plan,
                       const BitmapState& state, uint8_t* block, uint32_t blockSize,
                       ProgressCallback progress, HostValue lData);

// ---------------- common_form.cpp

// The stored rows at the picture's own depth into the block of the other
// form; only what the file held.
void ConvertStoredRows(const uint8_t* from, const BitmapState& state, const OutputPlan& plan,
                       const PixelRepack& repack, const HeldSpans& held, uint8_t* block);
// The masks through which the pixels reach the host.
ColourMasks MasksOf(const BitmapState& state);

// ---------------- os2_icon.cpp

// GetPicture of a probed OS/2 icon or pointer (state.icon set), whose
// colour bitmap's rows lie at `colourOffset`: from the open `*file`, which
// it closes (and sets to kNoFile) once it has read them, or, when that is
// kNoFile, from the memory image.
int32_t LoadIconPicture(const BitmapState& state, uint32_t colourOffset, PlatformFile* file,
                        ByteRange image, PlatformBlock* pHBInfo, PlatformBlock* pHBm,
                        ProgressCallback progress, HostValue lData);
