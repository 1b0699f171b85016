// ---------------- The kinds beyond stored rows, through the exports
//
// OS/2 2.x RLE24 and Huffman 1D files, 64-bit pixels, and JPEG and PNG
// streams inside bitmaps, loaded by GetPicture by name and from memory in
// both output forms, against their models: RLE24 and 64-bit pixels by the
// models of tests/common/kinds.h, Huffman 1D by the rows that libtiff wrote,
// JPEG and PNG by the portable codec's pattern. Beside them the files that
// the module refuses, and what GetPictureInfo says of each kind.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "huffman1d_fixtures.h"
#include "test_support.h"
#include "tests/common/kinds.h"

using namespace test;

namespace {

using bmpgen::Get16;
using bmpgen::Get32;

class Kinds : public PlatformTest {};

// The file by name and from memory in one output form: both must give the
// same result and blocks (compared whole, not as text: some are megabytes).
Picture LoadIn(OutputForm form, const Bytes& file) {
  PortableSetOutputForm(form);
  TempFile f(file);
  MemoryImage m(file);
  Picture byName = TakePicture(f.path(), 0);
  Picture inMemory = TakePicture(m.buf(), 1);
  EXPECT_EQ(byName.result, inMemory.result);
  EXPECT_TRUE(byName.info == inMemory.info) << "the info blocks differ";
  EXPECT_TRUE(byName.pixels == inMemory.pixels) << "file and memory mode differ";
  return byName;
}

// The info block's header: 40 bytes, BI_RGB, bottom-up, this depth, this
// many colours and an image size of the pixel block's.
void ExpectInfo(const Picture& p, int32_t width, int32_t height, uint16_t bits,
                uint32_t colours) {
  ASSERT_GE(p.info.size(), 44u + 4 * colours);
  EXPECT_EQ(Get32(p.info, 0), 40u);
  EXPECT_EQ(static_cast<int32_t>(Get32(p.info, 4)), width);
  EXPECT_EQ(static_cast<int32_t>(Get32(p.info, 8)), height);
  EXPECT_EQ(Get16(p.info, 14), bits);
  EXPECT_EQ(Get32(p.info, 16), 0u);
  EXPECT_EQ(Get32(p.info, 20), p.pixels.size());
  EXPECT_EQ(Get32(p.info, 32), colours);
  EXPECT_EQ(p.pixels.size(), DibRowStride(width, bits) * static_cast<uint64_t>(height));
}

// The rows of the block upside down: a top-down file's stored rows in the
// bottom-up block.
Bytes Flipped(const Bytes& block, size_t stride) {
  Bytes out(block.size());
  const size_t rows = stride == 0 ? 0 : block.size() / stride;
  for (size_t y = 0; y < rows; ++y) {
    std::copy_n(block.begin() + static_cast<ptrdiff_t>(y * stride), stride,
                out.begin() + static_cast<ptrdiff_t>((rows - 1 - y) * stride));
  }
  return out;
}

// The colorDepth that GetPictureInfo reports by name and from memory (both
// the same), or -1 where it does not give 0.
int ReportedDepth(const Bytes& file) {
  TempFile f(file);
  MemoryImage m(file);
  int depth[2] = {-1, -1};
  for (int mode = 0; mode < 2; ++mode) {
    PictureInfo info{};
    const int32_t r = GetPictureInfo(mode == 0 ? f.path() : m.buf(), 0, mode, &info);
    if (r == kSpiSuccess) depth[mode] = info.colorDepth;
    if (r == kSpiSuccess && info.hInfo != nullptr) PlatformGlobalFree(info.hInfo);
  }
  EXPECT_EQ(depth[0], depth[1]) << "by name and from memory differ";
  return depth[0];
}

// ---------------- RLE24

TEST_F(Kinds, Rle24LoadsAsTheModelGives) {
  for (const bmpgen::Rle24Stream& s : bmpgen::kRle24Streams) {
    const std::string name = s.name;
    const Bytes stream = Hex(s.stream);
    for (uint32_t header : {20u, 24u, 36u, 64u}) {
      for (bool topDown : {false, true}) {
        SCOPED_TRACE(name + ", header " + std::to_string(header) +
                     (topDown ? ", top-down" : ""));
        const Bytes file =
            bmpgen::Rle24File(header, s.width, topDown ? -s.height : s.height, stream);
        const Bytes want = bmpgen::Rle24Model(s.width, s.height, topDown, stream);
        for (OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
          const Picture p = LoadIn(form, file);
          ASSERT_EQ(p.result, kSpiSuccess);
          ExpectInfo(p, s.width, s.height, 24, 0);
          // The model lays a top-down stream's rows out bottom-up too.
          EXPECT_EQ(ToHex(p.pixels), ToHex(want));
        }
      }
    }
  }
}

// Random streams of every unit, several hundred pixels wide: the model and
// the module agree by name and from memory, whole rows of long runs
// included.
TEST_F(Kinds, Rle24RandomStreamsAsTheModelGives) {
  std::mt19937 rng(24);
  for (int round = 0; round < 40; ++round) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 300);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 12);
    Bytes s;
    for (uint32_t units = rng() % 120; units > 0; --units) {
      switch (rng() % 6) {
        case 0: case 1:
          s.push_back(static_cast<uint8_t>(1 + rng() % 255));
          for (int k = 0; k < 3; ++k) s.push_back(static_cast<uint8_t>(rng()));
          break;
        case 2: {
          const uint32_t n = 3 + rng() % 40;
          s.push_back(0);
          s.push_back(static_cast<uint8_t>(n));
          for (uint32_t k = 0; k < 3 * n + n % 2; ++k) s.push_back(static_cast<uint8_t>(rng()));
          break;
        }
        case 3: s.insert(s.end(), {0, 0}); break;
        case 4:
          s.insert(s.end(), {0, 2, static_cast<uint8_t>(rng() % 20),
                             static_cast<uint8_t>(rng() % 3)});
          break;
        default:
          s.push_back(static_cast<uint8_t>(rng()));
          break;
      }
    }
    if (rng() % 2) s.insert(s.end(), {0, 1});
    const bool topDown = rng() % 2 != 0;
    SCOPED_TRACE("round " + std::to_string(round));
    const Bytes want = bmpgen::Rle24Model(width, height, topDown, s);
    const Picture p =
        LoadIn(OutputForm::kNative, bmpgen::Rle24File(64, width, topDown ? -height : height, s));
    ASSERT_EQ(p.result, kSpiSuccess);
    EXPECT_TRUE(p.pixels == want);
  }
}

// A stream of several read chunks by name: units cut at every chunk's end
// decode as the whole stream does in memory, and as the model gives.
TEST_F(Kinds, Rle24StreamOfManyChunks) {
  std::mt19937 rng(7);
  const int32_t width = 700, height = 300;
  Bytes s;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width;) {
      const int32_t n = std::min<int32_t>(width - x, 3 + static_cast<int32_t>(rng() % 253));
      if (rng() % 3 == 0) {
        s.push_back(static_cast<uint8_t>(n));
        for (int k = 0; k < 3; ++k) s.push_back(static_cast<uint8_t>(rng()));
      } else {
        s.push_back(0);
        s.push_back(static_cast<uint8_t>(n));
        for (int32_t k = 0; k < 3 * n + n % 2; ++k) s.push_back(static_cast<uint8_t>(rng()));
      }
      x += n;
    }
    s.insert(s.end(), {0, 0});
  }
  s.insert(s.end(), {0, 1});
  ASSERT_GT(s.size(), size_t{1} << 18);  // more than one read chunk of 256 KB
  for (uint32_t header : {20u, 64u}) {
    SCOPED_TRACE("header " + std::to_string(header));
    const Picture p = LoadIn(OutputForm::kNative, bmpgen::Rle24File(header, width, height, s));
    ASSERT_EQ(p.result, kSpiSuccess);
    EXPECT_TRUE(p.pixels == bmpgen::Rle24Model(width, height, false, s));
  }
}

// ---------------- Huffman 1D

// libtiff's streams in a 1-bit OS/2 2.x file with its two colours: the
// rows as Pillow reads them (stream row 0 first in the block), at 1 bit
// with the file's colour table, and expanded to 8-bit indices in the common
// form.
TEST_F(Kinds, Huffman1dLoadsWhatLibtiffWrote) {
  const auto& fixtures = FaxFixtures();
  ASSERT_EQ(fixtures.size(), 11u);
  const Bytes palette = Hex("F0 E0 D0 00 10 20 30 00");
  uint32_t header = 20;
  for (const FaxFixture& f : fixtures) {
    SCOPED_TRACE(f.name + ", header " + std::to_string(header));
    const Bytes file = bmpgen::HuffmanFile(header, f.width, f.height, f.stream, palette);
    header = header == 20 ? 64 : header == 64 ? 40 : 20;  // 40: a Windows header
    const Bytes want = Expected(f);
    const Picture native = LoadIn(OutputForm::kNative, file);
    ASSERT_EQ(native.result, kSpiSuccess);
    ExpectInfo(native, f.width, f.height, 1, 2);
    EXPECT_EQ(ToHex(native.info.data() + 40, 8), ToHex(palette));
    EXPECT_TRUE(native.pixels == want) << "the rows are not libtiff's";

    const Picture common = LoadIn(OutputForm::kCommon, file);
    ASSERT_EQ(common.result, kSpiSuccess);
    ExpectInfo(common, f.width, f.height, 8, 256);
    const auto stride1 = static_cast<size_t>(DibRowStride(f.width, 1));
    const auto stride8 = static_cast<size_t>(DibRowStride(f.width, 8));
    size_t wrong = 0;
    for (size_t y = 0; y < static_cast<size_t>(f.height); ++y) {
      for (size_t x = 0; x < static_cast<size_t>(f.width); ++x) {
        const int bit = want[y * stride1 + x / 8] >> (7 - x % 8) & 1;
        if (common.pixels[y * stride8 + x] != bit) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u) << "indices in the common form";
  }
}

// A fault ends the stream: the rows before it stay, and so do the runs of
// its row before the fault; the rows not reached are 0, and the picture
// loads. Row 0 is white 2, black 3, white 3 (38); row 2, were it read, all
// black.
TEST_F(Kinds, Huffman1dFaultsKeepTheRowsBefore) {
  struct Fault {
    const char* name;
    const char* bits;
    const char* want;
  };
  const Fault kFaults[] = {
      {"a code that does not decode", "0111 10 1000  000111 11 000000001  00110101 000101",
       "38 00 00 00 / 60 00 00 00 / 00 00 00 00"},
      {"a row whose runs overrun the width",
       "0111 10 1000  000111 11 000111 0011  00110101 000101",
       "38 00 00 00 / 60 00 00 00 / 00 00 00 00"},
      {"a stream cut inside a row", "0111 10 1000  000111 11 00",
       "38 00 00 00 / 60 00 00 00 / 00 00 00 00"},
  };
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    Bytes stream;
    int n = 0;
    for (const char c : std::string(fault.bits)) {
      if (c != '0' && c != '1') continue;
      if (n % 8 == 0) stream.push_back(0);
      if (c == '1') stream.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
    for (OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
      const Picture p = LoadIn(form, bmpgen::HuffmanFile(64, 8, 3, stream));
      ASSERT_EQ(p.result, kSpiSuccess);
      if (form == OutputForm::kNative) {
        EXPECT_EQ(ToHex(p.pixels), ToHex(Hex(fault.want)));
      } else {
        const Bytes rows = Hex(fault.want);
        Bytes want(24);
        for (size_t i = 0; i < 24; ++i) want[i] = rows[i / 8 * 4] >> (7 - i % 8) & 1;
        EXPECT_EQ(ToHex(p.pixels), ToHex(want));
      }
    }
  }
}

// ---------------- 64-bit pixels

// Random samples over the whole signed range and near 0 and 1: 32-bit
// pixels with alpha in the native form, 24-bit ones in the common form, by
// the formulas; a top-down file's rows come bottom-up.
TEST_F(Kinds, Pixels64LoadAsTheFormulasGive) {
  std::mt19937 rng(64);
  auto value = [&]() -> int {
    switch (rng() % 4) {
      case 0: return static_cast<int>(rng() % 65536) - 32768;
      case 1: return static_cast<int>(rng() % 40) - 20;
      case 2: return 8192 + static_cast<int>(rng() % 40) - 20;
      default: return static_cast<int>(rng() % 8193);
    }
  };
  for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {5, 4}, {33, 7}}) {
    Bytes rows;
    for (int i = 0; i < 4 * width * height; ++i) bmpgen::PutSample64(rows, value());
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) +
                   (topDown ? " top-down" : ""));
      const Bytes file = bmpgen::Pixels64File(width, topDown ? -height : height, rows);
      for (OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
        const uint16_t bits = form == OutputForm::kNative ? 32 : 24;
        const Picture p = LoadIn(form, file);
        ASSERT_EQ(p.result, kSpiSuccess);
        ExpectInfo(p, width, height, bits, 0);
        const Bytes want = bmpgen::Pixels64Model(width, height, rows, bits);
        EXPECT_EQ(ToHex(p.pixels),
                  ToHex(topDown ? Flipped(want, DibRowStride(width, bits)) : want));
      }
    }
  }
  Bytes one;
  for (int v : {8192, 0, -5, 4096}) bmpgen::PutSample64(one, v);
  EXPECT_EQ(ReportedDepth(bmpgen::Pixels64File(1, 1, one)), 64);
}

// A file cut short: the samples it holds convert as they are, those it does
// not are 0, and both forms give the same colours, wherever the cut falls
// (between rows, between pixels, inside a pixel).
TEST_F(Kinds, Pixels64CutShortConvertWhatTheFileHolds) {
  const int32_t width = 5, height = 4;
  Bytes rows;
  for (int i = 0; i < 4 * width * height; ++i) bmpgen::PutSample64(rows, 700 + 97 * i);
  for (size_t cut : {size_t{0}, size_t{40}, size_t{80}, size_t{96}, size_t{101}, size_t{157}}) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
    Bytes held(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(cut));
    Bytes padded = held;
    padded.resize(rows.size(), 0);
    const Bytes file = bmpgen::Pixels64File(width, height, held);
    for (OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
      const uint16_t bits = form == OutputForm::kNative ? 32 : 24;
      const Picture p = LoadIn(form, file);
      ASSERT_EQ(p.result, kSpiSuccess);
      EXPECT_EQ(ToHex(p.pixels), ToHex(bmpgen::Pixels64Model(width, height, padded, bits)));
    }
  }
}

// ---------------- JPEG and PNG inside bitmaps

// The block the portable codec's pattern gives: bottom-up rows of `bits`.
Bytes CodecPattern(uint32_t width, uint32_t height, uint16_t bits, bool alpha) {
  const auto stride = static_cast<size_t>(DibRowStride(width, bits));
  Bytes block(stride * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < bits / 8u; ++c) {
        block[(height - 1 - y) * stride + x * (bits / 8u) + c] =
            PortableEmbeddedSample(x, y, c, alpha);
      }
    }
  }
  return block;
}

// The codec is handed exactly [bfOffBits, bfOffBits + biSizeImage), or to
// the end of the file where biSizeImage is 0 or reaches past it; the
// picture is 24-bit, or 32-bit where the stream has alpha, 24-bit in the
// common form.
TEST_F(Kinds, EmbeddedStreamsGoToTheCodecWhole) {
  struct Case {
    const char* name;
    uint32_t compression;
    int64_t sizeImage;  // -1: the stream's own
    uint32_t header;
    size_t tail;  // bytes after the stream
    bool alpha;
  };
  const Case kCases[] = {
      {"PNG with alpha", bmpgen::kPng, -1, 40, 0, true},
      {"PNG without alpha, bytes after it", bmpgen::kPng, -1, 124, 9, false},
      {"JPEG, size 0: to the end of the file", bmpgen::kJpeg, 0, 40, 0, false},
      {"JPEG, bytes after it", bmpgen::kJpeg, -1, 108, 5, false},
      {"PNG whose size reaches past the file", bmpgen::kPng, 100000, 40, 3, true},
  };
  const Bytes stream = Ramp(61, 9);
  const uint32_t w = 7, h = 3;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = bmpgen::EmbeddedFile(c.compression, w, h, stream, c.sizeImage, c.header,
                                            Ramp(c.tail, 200));
    const uint32_t offBits = Get32(file, 10);
    const uint32_t want = c.sizeImage == -1 ? static_cast<uint32_t>(stream.size())
                                            : static_cast<uint32_t>(file.size()) - offBits;
    PortableReset();
    PortableSetEmbeddedCodec(PortableCodecAnswer::kDecodes, {w, h, c.alpha});
    for (OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
      const uint16_t bits = c.alpha && form == OutputForm::kNative ? 32 : 24;
      const Picture p = LoadIn(form, file);
      ASSERT_EQ(p.result, kSpiSuccess);
      ExpectInfo(p, w, h, bits, 0);
      EXPECT_EQ(ToHex(p.pixels), ToHex(CodecPattern(w, h, bits, c.alpha)));
    }
    // From memory the codec reads the host's bytes in place.
    PortableSetEmbeddedCodec(PortableCodecAnswer::kDecodes, {w, h, c.alpha});
    MemoryImage m(file);
    const PortableEmbeddedCalls before = PortableEmbeddedCallsSoFar();
    const Picture p = TakePicture(m.buf(), 1);
    ASSERT_EQ(p.result, kSpiSuccess);
    const PortableEmbeddedCalls calls = PortableEmbeddedCallsSoFar();
    EXPECT_EQ(calls.facts - before.facts, 1u);
    EXPECT_EQ(calls.decodes - before.decodes, 1u);
    EXPECT_EQ(calls.stream, reinterpret_cast<const uint8_t*>(m.buf()) + offBits);
    EXPECT_EQ(calls.size, want);
    EXPECT_EQ(static_cast<uint32_t>(calls.kind), c.compression);
    // By name, the same bytes from a buffer of the module's own.
    TempFile f(file);
    PortableSetEmbeddedCodec(PortableCodecAnswer::kDecodes, {w, h, c.alpha});
    EXPECT_EQ(TakePicture(f.path(), 0).result, kSpiSuccess);
    EXPECT_EQ(PortableEmbeddedCallsSoFar().size, want);

    EXPECT_EQ(ReportedDepth(file), c.alpha ? 32 : 24);
  }
}

// A negative height says nothing of a stream's rows, which come in the
// stream's own order: the picture is the same as under a positive height.
TEST_F(Kinds, EmbeddedStreamsKeepTheirOwnRowOrder) {
  for (uint32_t compression : {bmpgen::kJpeg, bmpgen::kPng}) {
    SCOPED_TRACE(compression == bmpgen::kPng ? "PNG" : "JPEG");
    PortableSetEmbeddedCodec(PortableCodecAnswer::kDecodes, {6, 4, false});
    const Picture p =
        LoadIn(OutputForm::kNative, bmpgen::EmbeddedFile(compression, 6, -4, Ramp(30)));
    ASSERT_EQ(p.result, kSpiSuccess);
    ExpectInfo(p, 6, 4, 24, 0);
    EXPECT_EQ(ToHex(p.pixels), ToHex(CodecPattern(6, 4, 24, false)));
  }
}

// A stream whose own size is not the header's, a codec that fails part way
// and no codec at all give 2 by name and from memory, in both forms, with
// nothing held: refused before any block where the facts decide, the
// handles left null where the pixels fail.
TEST_F(Kinds, EmbeddedStreamsThatFailGiveTwo) {
  struct Case {
    const char* name;
    PortableCodecAnswer answer;
    EmbeddedFacts facts;
    bool blocksFirst;  // the handles were written before the failure
  };
  const Case kCases[] = {
      {"a stream wider than the header", PortableCodecAnswer::kDecodes, {8, 3, false}, false},
      {"a stream shorter than the header", PortableCodecAnswer::kDecodes, {7, 2, true}, false},
      {"a codec that fails part way", PortableCodecAnswer::kFailsPartway, {7, 3, true}, true},
      {"no codec", PortableCodecAnswer::kNone, {7, 3, false}, false},
  };
  for (const Case& c : kCases) {
    for (uint32_t compression : {bmpgen::kJpeg, bmpgen::kPng}) {
      SCOPED_TRACE(std::string(c.name) + (compression == bmpgen::kPng ? " (PNG)" : " (JPEG)"));
      const Bytes file = bmpgen::EmbeddedFile(compression, 7, 3, Ramp(40));
      TempFile f(file);
      MemoryImage m(file);
      for (OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
        PortableSetOutputForm(form);
        PortableSetEmbeddedCodec(c.answer, c.facts);
        for (int mode = 0; mode < 2; ++mode) {
          auto* sentinel = reinterpret_cast<PlatformBlock>(uintptr_t{0x5A5A5A50});
          PlatformBlock hInfo = sentinel, hBm = sentinel;
          const uint32_t allocs = PortableCallCount(PortableOp::kLocalAlloc);
          EXPECT_EQ(GetPicture(mode == 0 ? f.path() : m.buf(), 0, static_cast<uint32_t>(mode),
                               &hInfo, &hBm, nullptr, 0),
                    kSpiNotSupported);
          EXPECT_EQ(PortableLiveBlocks(), 0u);
          EXPECT_EQ(PortableOpenFiles(), 0u);
          if (c.blocksFirst) {
            EXPECT_EQ(hInfo, nullptr);
            EXPECT_EQ(hBm, nullptr);
          } else {
            EXPECT_EQ(hInfo, sentinel);
            EXPECT_EQ(hBm, sentinel);
            EXPECT_EQ(PortableCallCount(PortableOp::kLocalAlloc), allocs);
          }
        }
      }
      if (c.answer != PortableCodecAnswer::kFailsPartway) EXPECT_EQ(ReportedDepth(file), -1);
    }
  }
}

// ---------------- Refusals

// A compression that names no encoding the module decodes, or a depth that
// no DIB has, gives 2 from GetPictureInfo and GetPicture, by name and from
// memory, with nothing allocated and the handles untouched; beside them
// the pairings that stored files rely on, which load.
TEST_F(Kinds, RefusalsTable) {
  struct Case {
    const char* name;
    uint32_t header;
    uint16_t bits;
    uint32_t compression;
    bool loads;
  };
  const Case kCases[] = {
      {"RLE24 under a Windows header", 40, 24, 4, false},
      {"RLE24 under a 52-byte Windows header", 52, 24, 4, false},
      {"RLE24 under a 108-byte header", 108, 24, 4, false},
      {"compression 4 at 8 bits, OS/2 2.x", 64, 8, 4, false},
      {"compression 4 at 32 bits, OS/2 2.x", 64, 32, 4, false},
      {"compression 6 at 8 bits", 40, 8, 6, true},
      {"compression 7", 40, 24, 7, false},
      {"compression 11 (CMYK)", 40, 32, 11, false},
      {"compression 13 (CMYK RLE4)", 40, 4, 13, false},
      {"compression 0x10000", 40, 8, 0x10000, false},
      {"depth 0 uncompressed", 40, 0, 0, false},
      {"depth 0 with masks", 40, 0, 3, false},
      {"depth 0 with JPEG under an OS/2 2.x header", 64, 0, 4, false},
      {"depth 0 with PNG under an OS/2 2.x header", 20, 0, 5, false},
      {"depth 3", 40, 3, 0, false},
      {"depth 12", 40, 12, 0, false},
      {"depth 48", 40, 48, 0, false},
      {"depth 65535", 40, 65535, 0, false},
      {"64 bits with masks", 40, 64, 3, false},
      {"64 bits with RLE8", 40, 64, 1, false},
      {"64 bits with alpha masks", 56, 64, 6, false},
      {"compression 3 at 8 bits: rows", 40, 8, 3, true},
      {"compression 3 at 24 bits: rows", 40, 24, 3, true},
      {"compression 3 at 4 bits under OS/2 2.x: rows", 64, 4, 3, true},
      {"RLE8 at 24 bits", 40, 24, 1, true},
      {"RLE4 at 1 bit", 40, 1, 2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.headerSize = c.header;
    l.width = 3;
    l.height = 2;
    l.bitCount = c.bits;
    l.compression = c.compression;
    l.paletteEntries = c.bits <= 8 && c.bits > 0 ? 1 << c.bits : 0;
    if (c.header != 40 && c.header != 52 && c.header != 56 && c.header < 64) {
      l.headerBytes = c.header;
      l.masks = false;
    }
    if (c.bits == 0 || c.bits > 32 || c.compression == 1 || c.compression == 2) {
      l.pixels = Ramp(64);
    }
    const Bytes file = Build(l);
    TempFile f(file);
    MemoryImage m(file);
    for (OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
      PortableSetOutputForm(form);
      for (int mode = 0; mode < 2; ++mode) {
        const char* buf = mode == 0 ? f.path() : m.buf();
        PictureInfo info{};
        const int32_t infoResult = GetPictureInfo(buf, 0, static_cast<uint32_t>(mode), &info);
        if (infoResult == kSpiSuccess && info.hInfo != nullptr) PlatformGlobalFree(info.hInfo);
        auto* sentinel = reinterpret_cast<PlatformBlock>(uintptr_t{0x5A5A5A50});
        PlatformBlock hInfo = sentinel, hBm = sentinel;
        const uint32_t allocs = PortableCallCount(PortableOp::kLocalAlloc);
        const uint32_t buffers = PortableCallCount(PortableOp::kBufferAlloc);
        const int32_t result =
            GetPicture(buf, 0, static_cast<uint32_t>(mode), &hInfo, &hBm, nullptr, 0);
        if (c.loads) {
          EXPECT_EQ(infoResult, kSpiSuccess);
          EXPECT_EQ(result, kSpiSuccess);
          if (result == kSpiSuccess) Handed(result, hInfo, hBm);
        } else {
          EXPECT_EQ(infoResult, kSpiNotSupported);
          EXPECT_EQ(result, kSpiNotSupported);
          EXPECT_EQ(hInfo, sentinel);
          EXPECT_EQ(hBm, sentinel);
          EXPECT_EQ(PortableCallCount(PortableOp::kLocalAlloc), allocs);
          EXPECT_EQ(PortableCallCount(PortableOp::kBufferAlloc), buffers);
        }
        EXPECT_EQ(PortableLiveBlocks(), 0u);
      }
    }
  }
}

// GetPictureInfo reports each kind at its own depth: 24 for RLE24, 1 for
// Huffman 1D (the 64-bit and embedded kinds are above).
TEST_F(Kinds, InfoReportsTheFilesDepth) {
  EXPECT_EQ(ReportedDepth(bmpgen::Rle24File(64, 3, 2, Hex("03 01 02 03 00 01"))), 24);
  EXPECT_EQ(ReportedDepth(bmpgen::HuffmanFile(20, 8, 1, Hex("7A 00"))), 1);
}

}  // namespace
