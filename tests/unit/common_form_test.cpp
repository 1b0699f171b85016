// ---------------- The forms that every viewer shows: 8 bits with a full
// colour table, or 24 bits
#include <gtest/gtest.h>

#include "tests/common/dib_colour.h"
#include "tests/common/masked_pictures.h"
#include "test_support.h"

using namespace test;

namespace {

class CommonFormTest : public PlatformTest {};

struct Loads {
  Picture byName, inMemory;
  int32_t supported = -1;
};

Loads LoadIn(OutputForm form, const Bytes& file) {
  PortableSetOutputForm(form);
  TempFile f(file);
  MemoryImage m(file);
  Loads l;
  l.byName = TakePicture(f.path(), 0);
  l.inMemory = TakePicture(m.buf(), 1);
  l.supported = IsSupported(f.path(), 0);
  PortableSetOutputForm(OutputForm::kNative);
  return l;
}

using bmpgen::Rgb;
using bmpgen::To5Bits;

// Every pixel's colour as a viewer shows the output, bottom row first
// (tests/common/dib_colour.h).
std::vector<Rgb> Colours(const Picture& p) {
  const auto width = static_cast<int32_t>(ReadU32(p.info.data() + 4));
  const auto height = static_cast<int32_t>(ReadU32(p.info.data() + 8));
  std::vector<Rgb> out;
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = 0; x < width; ++x) out.push_back(bmpgen::DibColourAt(p.info, p.pixels, x, r));
  }
  return out;
}

// Every picture of the sound set and every mask layout: in the common forms
// it is 8-bit with 256 entries or 24-bit, and shows the colours of its
// default output (at 5 bits a channel for a 16-bit one, where the two
// scalings of a channel may round apart by one); depths that no such viewer
// shows are refused, by IsSupported too.
TEST_F(CommonFormTest, EveryPictureInAFormEveryViewerShows) {
  std::vector<bmpgen::Sample> pictures = bmpgen::SoundSet();
  for (const masked::Case& c : masked::Cases()) {
    pictures.push_back({c.name, masked::File(c, masked::Variant::kTopDown)});
  }
  for (const bmpgen::Sample& s : pictures) {
    SCOPED_TRACE(s.name);
    const Loads native = LoadIn(OutputForm::kNative, s.bytes);
    const Loads common = LoadIn(OutputForm::kCommon, s.bytes);
    EXPECT_EQ(ToHex(common.byName.info), ToHex(common.inMemory.info));
    EXPECT_EQ(ToHex(common.byName.pixels), ToHex(common.inMemory.pixels));
    if (native.byName.result != kSpiSuccess) {
      EXPECT_EQ(common.byName.result, native.byName.result);
      continue;
    }
    const uint16_t bits = ReadU16(native.byName.info.data() + 14);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32) {
      EXPECT_EQ(common.byName.result, kSpiNotSupported);
      EXPECT_EQ(common.supported, 0);
      EXPECT_EQ(native.supported, 1);
      continue;
    }
    ASSERT_EQ(common.byName.result, kSpiSuccess);
    EXPECT_EQ(common.supported, 1);
    const Picture& p = common.byName;
    const uint16_t outBits = ReadU16(p.info.data() + 14);
    if (bits <= 8) {
      EXPECT_EQ(outBits, 8);
      EXPECT_EQ(ReadU32(p.info.data() + 32), 256u);
      EXPECT_EQ(p.info.size(), 1068u);
    } else if (bits == 24) {
      EXPECT_EQ(ToHex(p.info), ToHex(native.byName.info));
      EXPECT_EQ(ToHex(p.pixels), ToHex(native.byName.pixels)) << "24 bits as they are";
    } else {
      EXPECT_EQ(outBits, 24);
      EXPECT_EQ(ReadU32(p.info.data() + 32), 0u);
      EXPECT_EQ(p.info.size(), 44u);
    }
    EXPECT_EQ(ReadU32(p.info.data() + 16), kBiRgb);
    EXPECT_EQ(ReadU32(p.info.data() + 20), p.pixels.size());
    std::vector<Rgb> want = Colours(native.byName);
    std::vector<Rgb> got = Colours(p);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t have = bits == 16 ? To5Bits(got[i][k]) : got[i][k];
        const uint32_t off = have > want[i][k] ? have - want[i][k] : want[i][k] - have;
        ASSERT_LE(off, bits == 16 ? 1u : 0u) << "pixel " << i << " channel " << k;
      }
    }
  }
}

// Indices past a short colour table show black, and the pixels keep their
// indices: a 4-bit picture of 3 colours, index 9 among them.
TEST_F(CommonFormTest, IndicesStayAndTheTableIsFilledWithBlack) {
  const Bytes file = Build({.width = 4, .height = 1, .bitCount = 4, .clrUsed = 3,
                            .palette = Hex("10 20 30 00 40 50 60 00 70 80 90 00"),
                            .pixels = Hex("12 90 00 00")});
  const Loads l = LoadIn(OutputForm::kCommon, file);
  ASSERT_EQ(l.byName.result, kSpiSuccess);
  EXPECT_EQ(ToHex(l.byName.pixels), "01 02 09 00");
  EXPECT_EQ(ToHex(Bytes(l.byName.info.begin() + 40, l.byName.info.begin() + 56)),
            "10 20 30 00 40 50 60 00 70 80 90 00 00 00 00 00");
  for (size_t i = 52; i < l.byName.info.size(); ++i) ASSERT_EQ(l.byName.info[i], 0) << i;
}

// 32-bit pixels lose their alpha; 16-bit ones without masks are 5-5-5.
TEST_F(CommonFormTest, DeepPixelsAsBlueGreenRed) {
  const Bytes rgb32 = Build({.width = 2, .height = 1, .bitCount = 32, .palette = Bytes{},
                             .pixels = Hex("01 02 03 00 04 05 06 FF")});
  EXPECT_EQ(ToHex(LoadIn(OutputForm::kCommon, rgb32).byName.pixels), "01 02 03 04 05 06 00 00");
  const Bytes rgb16 = Build({.width = 2, .height = 1, .bitCount = 16, .palette = Bytes{},
                             .pixels = Hex("FF 7F 1F 00")});  // white; blue 31
  EXPECT_EQ(ToHex(LoadIn(OutputForm::kCommon, rgb16).byName.pixels), "FF FF FF FF 00 00 00 00");
}

// The common forms cost blocks of their own, each failure freeing all.
TEST_F(CommonFormTest, FailuresFreeEverything) {
  const Bytes mono = Build({.width = 9, .height = 2, .bitCount = 1});
  const Bytes rgb16 = Build({.width = 3, .height = 2, .bitCount = 16, .palette = Bytes{}});
  for (const Bytes* file : {&mono, &rgb16}) {
    for (uint32_t nth = 1; nth <= 2; ++nth) {
      MemoryImage m(*file);
      PortableSetOutputForm(OutputForm::kCommon);
      PortableFailNth(PortableOp::kBufferAlloc, nth);
      PlatformBlock hInfo = nullptr, hBm = nullptr;
      const int32_t r = GetPicture(m.buf(), 0, 1, &hInfo, &hBm, nullptr, 0);
      PortableReset();
      if (file == &mono && nth == 2) {  // one block only: it loads
        ASSERT_EQ(r, kSpiSuccess);
        PlatformLocalFree(hInfo);
        PlatformLocalFree(hBm);
        continue;
      }
      EXPECT_EQ(r, kSpiNoMemory);
      EXPECT_EQ(hInfo, nullptr);
      EXPECT_EQ(hBm, nullptr);
      EXPECT_EQ(PortableLiveBlocks(), 0u);
    }
  }
}

}  // namespace
