// ---------------- Picture loading: blocks, rows, progress, failures
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_support.h"

using namespace test;

namespace {

class GetPictureTest : public PlatformTest {};

uint32_t U32At(const Bytes& b, size_t at) { return ReadU32(b.data() + at); }

TEST_F(GetPictureTest, RowsAreStoredBottomUpWithTheirAlignmentBytes) {
  const Bytes rows = Ramp(24);  // two rows of 9 pixel bytes and 3 alignment bytes
  Layout h{.width = 3, .height = 2, .bitCount = 24, .palette = Bytes{}, .pixels = rows};
  const Picture up = LoadBoth(Build(h));
  ASSERT_EQ(up.result, kSpiSuccess);
  EXPECT_EQ(up.info.size(), 44u);
  EXPECT_EQ(up.pixels, rows);

  h.height = -2;
  const Picture down = LoadBoth(Build(h));
  ASSERT_EQ(down.result, kSpiSuccess);
  EXPECT_EQ(static_cast<int32_t>(U32At(down.info, 8)), 2);
  EXPECT_EQ(ToHex(down.pixels), ToHex(Bytes(rows.begin() + 12, rows.end())) + " " +
                                    ToHex(Bytes(rows.begin(), rows.begin() + 12)));
}

// The header is always a 40-byte BI_RGB header with a positive height; the
// block is 4 bytes longer than header and colour table.
TEST_F(GetPictureTest, BitmapInfoBlock) {
  struct Case {
    const char* name;
    uint16_t bits;
    int32_t width;
    uint32_t clrUsed, compression, clrImportant;
    uint32_t wantSize, wantClrUsed, wantImage;
  };
  const Case cases[] = {
      {"1-bit 33 wide", 1, 33, 0, 0, 0, 44 + 8, 2, 16},
      {"4-bit 9 wide", 4, 9, 0, 0, 0, 44 + 64, 16, 16},
      {"8-bit, no count", 8, 5, 0, 0, 7, 1068, 256, 16},
      {"8-bit, 16 colours", 8, 5, 16, 0, 0, 108, 16, 16},
      {"16-bit bitfields", 16, 3, 0, 3, 0, 44, 0, 16},
      {"1-bit declaring 5", 1, 33, 5, 0, 0, 44 + 8, 2, 16},
      {"4-bit declaring 17", 4, 9, 17, 0, 0, 44 + 64, 16, 16},
      {"24-bit declaring 7", 24, 3, 7, 0, 0, 44 + 28, 7, 24},
      {"8-bit, 300 colours", 8, 4, 300, 0, 0, 1068, 256, 8},
      {"24-bit declaring 300", 24, 3, 300, 0, 0, 1068, 256, 24},
      {"8-bit declaring 305402420", 8, 4, 305402420, 0, 0, 1068, 256, 8},
      {"8-bit declaring 4294967295", 8, 4, 0xFFFFFFFF, 0, 0, 1068, 256, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout h;
    h.width = c.width;
    h.height = 2;
    h.bitCount = c.bits;
    h.clrUsed = c.clrUsed;
    h.compression = c.compression;
    h.clrImportant = c.clrImportant;
    h.xPels = 1000;
    h.yPels = -7;
    // 16-bit: the BI_RGB layout's own masks, which leave the pixels as stored.
    const Bytes palette =
        c.bits <= 8 ? Ramp(4 * std::min(c.clrUsed ? c.clrUsed : 1u << c.bits, 4096u), 9)
                    : Hex("00 7C 00 00 E0 03 00 00 1F 00 00 00");
    h.palette = palette;
    h.pixels = Ramp(c.wantImage);
    const Picture p = LoadBoth(Build(h));
    ASSERT_EQ(p.result, kSpiSuccess);
    ASSERT_EQ(p.info.size(), c.wantSize);
    EXPECT_EQ(U32At(p.info, 0), 40u);
    EXPECT_EQ(U32At(p.info, 4), static_cast<uint32_t>(c.width));
    EXPECT_EQ(U32At(p.info, 8), 2u);
    EXPECT_EQ(ReadU16(p.info.data() + 12), 1);
    EXPECT_EQ(ReadU16(p.info.data() + 14), c.bits);
    EXPECT_EQ(U32At(p.info, 16), 0u) << "always BI_RGB";
    EXPECT_EQ(U32At(p.info, 20), c.wantImage);
    EXPECT_EQ(static_cast<int32_t>(U32At(p.info, 24)), 1000);
    EXPECT_EQ(static_cast<int32_t>(U32At(p.info, 28)), -7);
    EXPECT_EQ(U32At(p.info, 32), c.wantClrUsed);
    EXPECT_EQ(U32At(p.info, 36), 0u) << "biClrImportant is never passed on";
    EXPECT_EQ(p.pixels, Ramp(c.wantImage));
    // The colour table of this file as far as the depth indexes it, then
    // zeros: for pictures above 8 bits, and the block's last 4 bytes.
    const uint32_t copied = c.bits <= 8 ? c.wantClrUsed : 0;
    const Bytes table(p.info.begin() + 40, p.info.end());
    for (size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(table[i], i < copied * 4 ? palette[i] : 0) << "byte " << i;
    }
  }
}

TEST_F(GetPictureTest, Os2PictureGetsAWindowsHeaderAndRgbQuads) {
  const Picture p = LoadBoth(Build({.headerSize = 12, .width = 2, .height = 1, .bitCount = 1,
                                    .palette = Hex("01 02 03 04 05 06"),
                                    .pixels = Hex("C0 00 00 00")}));
  ASSERT_EQ(p.result, kSpiSuccess);
  EXPECT_EQ(ToHex(p.info),
            "28 00 00 00 02 00 00 00 01 00 00 00 01 00 01 00 00 00 00 00 04 00 00 00 "
            "00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
            "01 02 03 00 04 05 06 00 00 00 00 00");
  EXPECT_EQ(ToHex(p.pixels), "C0 00 00 00");
}

// Raw rows come whole, whatever the compression says, except the two
// run-length encodings.
// A compression that names an encoding the module does not decode, or a
// bit depth that no DIB has, is no picture that it reads: copying such a
// stream as rows would hand the viewer noise. Compression 3 at depths other
// than 1, 16 and 32 is plain rows, as writers store them.
TEST_F(GetPictureTest, UnknownCompressionsAndDepthsAreRefused) {
  struct Case {
    const char* name;
    uint16_t bitCount;
    uint32_t compression;
    int32_t want;
  };
  const Case kCases[] = {
      {"compression 9", 32, 9, kSpiNotSupported},
      {"CMYK", 32, 11, kSpiNotSupported},
      {"JPEG at 24 bits", 24, 4, kSpiNotSupported},
      {"PNG at 8 bits", 8, 5, kSpiNotSupported},
      {"depth 0, no stream", 0, 0, kSpiNotSupported},
      {"depth 3", 3, 0, kSpiNotSupported},
      {"depth 48", 48, 0, kSpiNotSupported},
      {"compression 3 at 8 bits: rows", 8, 3, kSpiSuccess},
      {"compression 3 at 24 bits: rows", 24, 3, kSpiSuccess},
      {"RLE8 at 24 bits: the stream", 24, 1, kSpiSuccess},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Build({.width = 2, .height = 2, .bitCount = c.bitCount,
                              .compression = c.compression, .palette = Bytes{},
                              .pixels = Ramp(16)});
    TempFile f(file);
    MemoryImage m(file);
    PlatformBlock hInfo = reinterpret_cast<PlatformBlock>(1);
    PlatformBlock hBm = reinterpret_cast<PlatformBlock>(2);
    PictureInfo info{};
    for (const uint32_t flag : {0u, 1u}) {
      const char* buf = flag ? m.buf() : f.path();
      EXPECT_EQ(GetPictureInfo(buf, 0, flag, &info), c.want);
      if (c.want == kSpiSuccess) {
        if (info.hInfo != nullptr) PlatformGlobalFree(info.hInfo);
        EXPECT_EQ(TakePicture(buf, flag).result, kSpiSuccess);
        continue;
      }
      EXPECT_EQ(GetPicture(buf, 0, flag, &hInfo, &hBm, nullptr, 0), c.want);
      // Nothing allocated, and the host's variables as they were.
      EXPECT_EQ(hInfo, reinterpret_cast<PlatformBlock>(1));
      EXPECT_EQ(hBm, reinterpret_cast<PlatformBlock>(2));
      EXPECT_EQ(PortableLiveBlocks(), 0u);
    }
  }
}

// Rows that the file does not have are zero: a file cut inside the pixel
// data, a declared stored size smaller than the rows (by name only that many
// bytes are read), and one far larger than the file.
TEST_F(GetPictureTest, MissingBytesAreZero) {
  Layout h{.width = 4, .height = -3, .bitCount = 8, .clrUsed = 1, .palette = Bytes(4, 0),
           .pixels = Ramp(6)};
  const Bytes cut = Build(h);
  const Picture p = LoadBoth(cut);
  ASSERT_EQ(p.result, kSpiSuccess);
  EXPECT_EQ(ToHex(p.pixels), "00 00 00 00 05 06 00 00 01 02 03 04");

  h.sizeImage = 5;
  h.pixels = Ramp(12);
  const Bytes small = Build(h);
  TempFile f(small);
  EXPECT_EQ(ToHex(TakePicture(f.path(), 0).pixels), "00 00 00 00 05 00 00 00 01 02 03 04");

  h.sizeImage = 0x7FFFFFFF;
  const Picture big = LoadBoth(Build(h));
  ASSERT_EQ(big.result, kSpiSuccess);
  EXPECT_EQ(ToHex(big.pixels), "09 0A 0B 0C 05 06 07 08 01 02 03 04");
}

// Pictures larger than the reading chunk, and rows larger than a chunk, give
// the same rows by name as from memory.
TEST_F(GetPictureTest, LargeTopDownPicturesByName) {
  struct Case { int32_t width, height; };
  for (const Case c : {Case{1000, -500}, Case{400000, -3}, Case{1000, 500}}) {
    SCOPED_TRACE(c.width);
    const uint32_t size = static_cast<uint32_t>(DibRowStride(c.width, 24)) *
                          static_cast<uint32_t>(std::abs(c.height));
    Bytes rows = Ramp(size);
    for (size_t i = 0; i < rows.size(); i += 4096) rows[i] = static_cast<uint8_t>(i >> 12);
    const Picture p = LoadBoth(Build({.width = c.width, .height = c.height, .bitCount = 24,
                                      .palette = Bytes{}, .pixels = rows}));
    ASSERT_EQ(p.result, kSpiSuccess);
    ASSERT_EQ(p.pixels.size(), size);
  }
}

struct Progress {
  int32_t cancelAt = -1;
  std::vector<std::pair<int32_t, int32_t>> calls;
};
Progress* g_progress = nullptr;

int32_t PELORIN_STDCALL RecordProgress(int32_t num, int32_t denom, HostValue lData) {
  EXPECT_EQ(lData, 0x1234567);
  g_progress->calls.emplace_back(num, denom);
  return num == g_progress->cancelAt ? 1 : 0;
}

// One call per row, after the row is stored: (row, rows); a nonzero answer
// cancels and frees everything. Run-length rows are reported as the stream
// completes them.
// Rows that hold no bytes are all reported in one call, (0, rows), however
// many there are, and that call may still cancel.
TEST_F(GetPictureTest, ProgressAndCancel) {
  Layout h{.width = 4, .height = 3, .bitCount = 8, .clrUsed = 1, .palette = Bytes(4, 0),
           .pixels = Ramp(12)};
  const Bytes raw = Build(h);
  h.compression = kBiRle8;
  h.pixels = Hex("04 01 00 00 04 02 00 00 04 03 00 01");
  const Bytes rle = Build(h);
  h.pixels = Hex("04 01 00 01");
  const Bytes rleCut = Build(h);
  const Bytes empty = Build({.width = 0, .height = 3, .bitCount = 24, .palette = Bytes{},
                             .pixels = Bytes{}});
  const Bytes tallEmpty = Build({.width = 0, .height = INT32_MAX, .bitCount = 32,
                                 .compression = kBiBitfields,
                                 .palette = Hex("FF 00 00 00  00 FF 00 00  00 00 FF 00"),
                                 .pixels = Bytes{}});
  const Bytes noDepth = Build({.width = 7, .height = -100000, .bitCount = 0,
                               .palette = Bytes{}, .pixels = Bytes{}});
  struct Case {
    const char* name; const Bytes& file; int32_t cancelAt; int32_t want; size_t calls;
    int32_t rows;
  };
  const Case cases[] = {
      {"no cancel", raw, -1, kSpiSuccess, 3, 3},
      {"cancel at the first row", raw, 0, kSpiCancelled, 1, 3},
      {"cancel at the last row", raw, 2, kSpiCancelled, 3, 3},
      // Run-length rows as the stream completes them; a stream that ends
      // early completes every row at once.
      {"run-length", rle, -1, kSpiSuccess, 3, 3},
      {"run-length cancelled", rle, 1, kSpiCancelled, 2, 3},
      {"run-length ending early", rleCut, 2, kSpiCancelled, 1, 3},
      {"empty rows", empty, -1, kSpiSuccess, 1, 3},
      {"empty rows cancelled", empty, 0, kSpiCancelled, 1, 3},
      {"two billion empty rows", tallEmpty, -1, kSpiSuccess, 1, INT32_MAX},
      {"two billion empty rows cancelled", tallEmpty, 0, kSpiCancelled, 1, INT32_MAX},
      // A depth of 0 is no picture that the module reads: no block, no call.
      {"rows of depth 0, top-down", noDepth, -1, kSpiNotSupported, 0, 100000},
  };
  for (const Case& c : cases) {
    for (uint32_t flag : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (flag ? " in memory" : " by name"));
      TempFile f(c.file);
      MemoryImage m(c.file);
      Progress progress;
      progress.cancelAt = c.cancelAt;
      g_progress = &progress;
      const Picture p = TakePicture(flag ? m.buf() : f.path(), flag, RecordProgress, 0x1234567);
      EXPECT_EQ(p.result, c.want);
      ASSERT_EQ(progress.calls.size(), c.calls);
      for (size_t i = 0; i < c.calls; ++i) {
        const int32_t row = &c.file == &rleCut ? 2 : static_cast<int32_t>(i);
        EXPECT_EQ(progress.calls[i], std::make_pair(row, c.rows));
      }
      EXPECT_EQ(PortableLiveBlocks(), 0u);
    }
  }
  // A null callback is never called.
  MemoryImage m(raw);
  EXPECT_EQ(TakePicture(m.buf(), 1, nullptr).result, kSpiSuccess);
}

// Bottom-up rows from memory are moved many rows at a time: every row is
// still reported once, in order, after it is stored, across the groups'
// seams, and a cancel or a short image in a later group ends as before.
TEST_F(GetPictureTest, ProgressOverManyRowsFromMemory) {
  constexpr int32_t kRows = 70000;  // 4-byte rows: more than one group
  const Bytes rows = Ramp(size_t{kRows} * 4);
  struct Case { const char* name; size_t kept; int32_t cancelAt; int32_t want; size_t calls; };
  const Case cases[] = {
      {"whole", rows.size(), -1, kSpiSuccess, kRows},
      // 66001 rows held, the last one in part, then one report for the
      // rows that the image does not reach.
      {"image ends in the second group", 66000 * 4 + 2, -1, kSpiSuccess, 66002},
      {"cancel in the second group", rows.size(), 65540, kSpiCancelled, 65541},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Build({.width = 1, .height = kRows, .bitCount = 8, .clrUsed = 1,
                        .palette = Bytes(4, 0), .pixels = rows});
    file.resize(file.size() - rows.size() + c.kept);
    MemoryImage m(file);
    Progress progress;
    progress.cancelAt = c.cancelAt;
    g_progress = &progress;
    const Picture p = TakePicture(m.buf(), 1, RecordProgress, 0x1234567);
    EXPECT_EQ(p.result, c.want);
    ASSERT_EQ(progress.calls.size(), c.calls);
    for (size_t i = 0; i < c.calls; ++i) {
      ASSERT_EQ(progress.calls[i], std::make_pair(static_cast<int32_t>(i), kRows));
    }
    if (c.want != kSpiSuccess) continue;
    Bytes want(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(c.kept));
    want.resize(rows.size(), 0);
    EXPECT_EQ(p.pixels, want);
  }
}

TEST_F(GetPictureTest, EmptyPicture) {
  MemoryImage m(Build({.width = 5, .height = 0, .bitCount = 24, .palette = Bytes{},
                       .pixels = Bytes{}}));
  const Picture p = TakePicture(m.buf(), 1);
  ASSERT_EQ(p.result, kSpiSuccess);
  EXPECT_EQ(U32At(p.info, 20), 0u);
  EXPECT_TRUE(p.pixels.empty());
}

// Sizes that no block can have: 4, and nothing left allocated.
TEST_F(GetPictureTest, SizesThatDoNotFit) {
  struct Case { const char* name; int32_t width, height; uint16_t bits; uint32_t clrUsed; };
  const Case cases[] = {
      {"negative width", -4, 2, 24, 0},
      {"height -2147483648", 4, INT32_MIN, 24, 0},
      {"rows beyond 32 bits", 0x10000, 0x10000, 32, 0},
      {"stride beyond 32 bits", INT32_MAX, 1, 32, 0},
      {"more than the allocator has", 0x7000, 0x7000, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Build({.width = c.width, .height = c.height, .bitCount = c.bits,
                              .clrUsed = c.clrUsed, .palette = Bytes{},
                              .pixels = Bytes(64, 1)});
    MemoryImage m(file);
    TempFile f(file);
    for (const char* buf : {m.buf(), f.path()}) {
      EXPECT_EQ(TakePicture(buf, buf == m.buf() ? 1 : 0).result, kSpiNoMemory);
      EXPECT_EQ(PortableLiveBlocks(), 0u);
    }
  }
}

TEST_F(GetPictureTest, NotABitmap) {
  Bytes offZero = Build({.width = 1, .height = 1, .bitCount = 24, .palette = Bytes{},
                         .pixels = Bytes(4, 0)});
  WriteU32(offZero.data() + 10, 0);
  MemoryImage m(offZero);
  PlatformBlock hInfo = reinterpret_cast<PlatformBlock>(1);
  PlatformBlock hBm = reinterpret_cast<PlatformBlock>(2);
  EXPECT_EQ(GetPicture(m.buf(), 0, 1, &hInfo, &hBm, nullptr, 0), kSpiNotSupported);
  EXPECT_EQ(hInfo, reinterpret_cast<PlatformBlock>(1)) << "handles not written";
  EXPECT_EQ(hBm, reinterpret_cast<PlatformBlock>(2));
  EXPECT_EQ(GetPicture("/nonexistent/x.bmp", 0, 0, &hInfo, &hBm, nullptr, 0),
            kSpiNotSupported);
}

int32_t PELORIN_STDCALL CancelAtOnce(int32_t, int32_t, HostValue) { return 1; }

// Every resource that GetPicture takes, made to fail in turn, and a cancel:
// the result tells which, nothing stays allocated or open, and a handle
// variable that the call wrote is null again (one it never wrote keeps the
// host's value), so that a host that frees what they hold frees nothing twice.
TEST_F(GetPictureTest, EveryFailurePathFreesEverything) {
  // A small file by name is read whole onto the stack; top-down rows of a
  // larger one come through the chunk buffer.
  Layout h{.width = 4, .height = -2, .bitCount = 8, .palette = Ramp(1024), .pixels = Ramp(8)};
  const Bytes raw = Build(h);
  const Bytes large = Build({.width = 1024, .height = -300, .bitCount = 8, .palette = Ramp(1024),
                             .pixels = Ramp(1024 * 300)});
  h.compression = kBiRle4;
  h.bitCount = 4;
  h.palette = Ramp(64);
  h.pixels = Hex("04 12 00 01");
  const Bytes rle = Build(h);
  // A stream too long to be read whole: deltas that move nowhere, then the
  // picture.
  Bytes longStream;
  for (int i = 0; i < 70000; ++i) longStream.insert(longStream.end(), {0, 2, 0, 0});
  for (const uint8_t b : Hex("04 12 00 01")) longStream.push_back(b);
  h.pixels = longStream;
  const Bytes longRle = Build(h);
  // 5-6-5 pixels are repacked through tables of their own.
  const Bytes masked = Build({.width = 3, .height = 2, .bitCount = 16, .compression = kBiBitfields});
  struct Case {
    const char* name;
    const Bytes& file;
    uint32_t flag;
    PortableOp op;
    uint32_t nth;
    int32_t want;
    ProgressCallback progress = nullptr;
  };
  const Case cases[] = {
      {"no BITMAPINFO block", raw, 1, PortableOp::kLocalAlloc, 1, kSpiNoMemory},
      {"no pixel block", raw, 1, PortableOp::kLocalAlloc, 2, kSpiNoMemory},
      {"BITMAPINFO does not lock", raw, 1, PortableOp::kLocalLock, 1, kSpiNoMemory},
      {"pixels do not lock", raw, 1, PortableOp::kLocalLock, 2, kSpiNoMemory},
      {"a small file by name needs no buffer of its own", raw, 0, PortableOp::kBufferAlloc, 1,
       kSpiSuccess},
      {"no chunk buffer", large, 0, PortableOp::kBufferAlloc, 1, kSpiNoMemory},
      {"no stream buffer", longRle, 0, PortableOp::kBufferAlloc, 1, kSpiNoMemory},
      {"no pixel block, by name", rle, 0, PortableOp::kLocalAlloc, 2, kSpiNoMemory},
      {"no repacking tables", masked, 1, PortableOp::kBufferAlloc, 1, kSpiNoMemory},
      {"no repacking tables, by name", masked, 0, PortableOp::kBufferAlloc, 1, kSpiNoMemory},
      {"cancelled", raw, 1, PortableOp::kOpen, 0, kSpiCancelled, CancelAtOnce},
      {"cancelled, by name", masked, 0, PortableOp::kOpen, 0, kSpiCancelled, CancelAtOnce},
      {"probe does not open", rle, 0, PortableOp::kOpen, 1, kSpiNotSupported},
  };
  const auto kHostInfo = reinterpret_cast<PlatformBlock>(1);
  const auto kHostBm = reinterpret_cast<PlatformBlock>(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(c.file);
    MemoryImage m(c.file);
    PortableReset();
    PortableFailNth(c.op, c.nth);
    PlatformBlock hInfo = kHostInfo;
    PlatformBlock hBm = kHostBm;
    EXPECT_EQ(GetPicture(c.flag ? m.buf() : f.path(), 0, c.flag, &hInfo, &hBm, c.progress, 0),
              c.want);
    if (c.want == kSpiSuccess) {
      EXPECT_EQ(Handed(kSpiSuccess, hInfo, hBm).pixels, TakePicture(m.buf(), 1).pixels);
      EXPECT_EQ(PortableLiveBlocks(), 0u);
      continue;
    }
    EXPECT_EQ(PortableLiveBlocks(), 0u);
    EXPECT_EQ(PortableOpenFiles(), 0u);
    const bool neverWritten = c.want == kSpiNotSupported;
    EXPECT_EQ(hInfo, neverWritten ? kHostInfo : nullptr);
    const bool bmWritten = !neverWritten && !(c.op == PortableOp::kLocalAlloc && c.nth == 1);
    EXPECT_EQ(hBm, bmWritten ? nullptr : kHostBm);
  }
}

}  // namespace
