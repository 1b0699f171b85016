// ---------------- OS/2 bitmap arrays, icons and pointers: the version an
// array shows, the chain's faults, and every icon's pixels against the
// model of tests/common/os2_files.h
#include <gtest/gtest.h>

#include "bmp/os2_array.h"
#include "bmp/os2_icon.h"
#include "tests/common/os2_files.h"
#include "test_support.h"

using namespace test;
using bmpgen::BuildIcon;
using bmpgen::BuildOs2;
using bmpgen::IconModel;
using bmpgen::IconPicture;
using bmpgen::IconVersion;
using bmpgen::Os2File;
using bmpgen::Os2Part;
using bmpgen::Os2Version;
using bmpgen::PatternBitmap;
using bmpgen::PatternIcon;

namespace {

class Os2Test : public PlatformTest {};

struct Info {
  int32_t result = -99;
  int32_t width = 0, height = 0, depth = 0;
};

Info InfoOf(const char* buf, uint32_t flag) {
  PictureInfo pi{};
  Info out;
  out.result = GetPictureInfo(buf, 0, flag, &pi);
  if (out.result == kSpiSuccess) {
    out.width = pi.width;
    out.height = pi.height;
    out.depth = pi.colorDepth;
    if (pi.hInfo != nullptr) PlatformGlobalFree(pi.hInfo);
  }
  return out;
}

// GetPictureInfo by name and from memory, which must agree.
Info InfoBoth(const Bytes& file) {
  TempFile f(file);
  MemoryImage m(file);
  const Info byName = InfoOf(f.path(), 0);
  const Info inMemory = InfoOf(m.buf(), 1);
  EXPECT_EQ(byName.result, inMemory.result);
  EXPECT_EQ(byName.width, inMemory.width);
  EXPECT_EQ(byName.height, inMemory.height);
  EXPECT_EQ(byName.depth, inMemory.depth);
  return byName;
}

// IsSupported by name and from a 2 KB head in memory, which must agree.
int32_t SupportedBoth(const Bytes& file) {
  TempFile f(file);
  Bytes head = file;
  head.resize(2048, 0);
  MemoryImage m(head);
  const int32_t byName = IsSupported(f.path(), 0);
  const int32_t inMemory = IsSupported(f.path(), reinterpret_cast<uintptr_t>(m.buf()));
  EXPECT_EQ(byName, inMemory);
  return byName;
}

// The info block and pixels that a plain OS/2 bitmap of at most 8 bits gives
// in its own form: its size and depth, its colour table, its rows as stored.
void ExpectBitmap(const Picture& p, const Os2Part& part) {
  ASSERT_EQ(p.result, kSpiSuccess);
  EXPECT_EQ(ReadU32(p.info.data() + 4), part.width);
  EXPECT_EQ(ReadU32(p.info.data() + 8), part.height);
  EXPECT_EQ(ReadU16(p.info.data() + 14), part.bitCount);
  for (size_t i = 0; i < part.palette.size(); ++i) {
    EXPECT_EQ(ReadU32(p.info.data() + 40 + 4 * i), part.palette[i]) << "entry " << i;
  }
  EXPECT_EQ(ToHex(p.pixels), ToHex(part.rows));
}

struct ArrayCase {
  const char* name;
  std::vector<Os2Version> versions;
  size_t shown;                            // the version the picture is
  void (*fault)(Os2File&) = nullptr;       // what is broken after building
};

std::vector<ArrayCase> ArrayCases() {
  std::vector<ArrayCase> cases;
  // 16 pixels at 24 bits, then 30 at 4 bits and 30 at 8: the most pixels,
  // then the most bits.
  cases.push_back({"three_versions",
                   {{PatternBitmap(4, 4, 24)}, {PatternBitmap(5, 6, 4)}, {PatternBitmap(6, 5, 8)}},
                   2});
  // A tie keeps the first.
  Os2Part other = PatternBitmap(3, 3, 8);
  other.rows.assign(other.rows.size(), 0xEE);
  cases.push_back({"tie_keeps_first", {{PatternBitmap(3, 3, 8)}, {other}}, 0});
  cases.push_back({"one_version", {{PatternBitmap(3, 2, 8, 64)}}, 0});
  // The second links back to the first: both are kept, the chain ends.
  cases.push_back({"loop_back",
                   {{PatternBitmap(2, 2, 8)}, {PatternBitmap(7, 3, 8)}, {PatternBitmap(9, 9, 8)}},
                   1,
                   [](Os2File& f) { bmpgen::Poke32(f.bytes, f.arrayHeaders[1] + 6,
                                                   static_cast<uint32_t>(f.arrayHeaders[0])); }});
  cases.push_back({"loop_to_itself",
                   {{PatternBitmap(2, 2, 8)}, {PatternBitmap(7, 3, 8)}},
                   0,
                   [](Os2File& f) { bmpgen::Poke32(f.bytes, f.arrayHeaders[0] + 6,
                                                   static_cast<uint32_t>(f.arrayHeaders[0])); }});
  cases.push_back({"link_outside_file",
                   {{PatternBitmap(2, 2, 8)}, {PatternBitmap(7, 3, 8)}},
                   0,
                   [](Os2File& f) { bmpgen::Poke32(f.bytes, f.arrayHeaders[0] + 6, 0xFFFFFFF0u); }});
  // A link to the last bytes of the file, where no headers fit.
  cases.push_back({"link_to_file_end",
                   {{PatternBitmap(2, 2, 8)}, {PatternBitmap(7, 3, 8)}},
                   0,
                   [](Os2File& f) { bmpgen::Poke32(f.bytes, f.arrayHeaders[0] + 6,
                                                   static_cast<uint32_t>(f.bytes.size() - 20)); }});
  // A version that is no bitmap: the one after it, better, is never reached.
  cases.push_back({"bad_version",
                   {{PatternBitmap(2, 2, 8)}, {PatternBitmap(3, 3, 8)}, {PatternBitmap(9, 9, 8)}},
                   1,
                   [](Os2File& f) { f.bytes[f.arrayHeaders[2] + 14] = 'X'; }});
  cases.push_back({"array_in_array",
                   {{PatternBitmap(2, 2, 8)}, {PatternBitmap(3, 3, 8)}},
                   0,
                   [](Os2File& f) { f.bytes[f.arrayHeaders[1] + 15] = 'A'; }});
  cases.push_back({"link_not_to_an_array_header",
                   {{PatternBitmap(2, 2, 8)}, {PatternBitmap(3, 3, 8)}},
                   0,
                   [](Os2File& f) { f.bytes[f.arrayHeaders[1] + 1] = 'M'; }});
  // 65 versions, each wider than the one before: the 65th is never looked at.
  std::vector<Os2Version> many;
  for (uint32_t i = 0; i < 65; ++i) many.push_back({PatternBitmap(i + 1, 1, 8)});
  cases.push_back({"65_versions", many, 63});
  return cases;
}

// Every array shows, and GetPictureInfo reports, the best of its sound
// versions, alike by name, from memory and (past the size read whole) from
// the open file.
TEST_F(Os2Test, ArrayShowsItsBestSoundVersion) {
  for (const ArrayCase& c : ArrayCases()) {
    SCOPED_TRACE(c.name);
    for (const size_t gap : {size_t{0}, size_t{kHeadReadBytes}}) {
      Os2File f = BuildOs2(c.versions, true, gap);
      if (c.fault != nullptr) c.fault(f);
      const Os2Part& shown = c.versions[c.shown][0];
      const Info info = InfoBoth(f.bytes);
      ASSERT_EQ(info.result, kSpiSuccess);
      EXPECT_EQ(info.width, static_cast<int32_t>(shown.width));
      EXPECT_EQ(info.height, static_cast<int32_t>(shown.height));
      EXPECT_EQ(info.depth, shown.bitCount);
      ExpectBitmap(LoadBoth(f.bytes), shown);
      EXPECT_EQ(SupportedBoth(f.bytes), 1);
    }
  }
}

TEST_F(Os2Test, ArrayWithNoSoundFirstVersionIsRefused) {
  const std::vector<Os2Version> two{{PatternBitmap(2, 2, 8)}, {PatternBitmap(3, 3, 8)}};
  std::vector<Bytes> files;
  Os2File badType = BuildOs2(two, true);
  badType.bytes[14] = 'Q';
  files.push_back(badType.bytes);
  Os2File negativeWidth = BuildOs2({{PatternBitmap(2, 2, 8, 40)}, {PatternBitmap(3, 3, 8)}}, true);
  bmpgen::Poke32(negativeWidth.bytes, 14 + 14 + 4, 0xFFFFFFFEu);
  files.push_back(negativeWidth.bytes);
  files.push_back(Bytes{'B', 'A', 40, 0, 0, 0, 0, 0, 0, 0});  // cut before its file header
  for (const Bytes& file : files) {
    SCOPED_TRACE(ToHex(Bytes(file.begin(), file.begin() + std::min<size_t>(file.size(), 20))));
    EXPECT_EQ(InfoBoth(file).result, kSpiNotSupported);
    const Picture p = LoadBoth(file);
    EXPECT_EQ(p.result, kSpiNotSupported);
    EXPECT_EQ(SupportedBoth(file), 0);
  }
}

// The walk itself: where each fault ends the chain.
TEST_F(Os2Test, ChainWalkStopsAtTheFirstFault) {
  struct Walk {
    const char* name;
    size_t versions;
    int64_t brokenLink;   // which header's link is rewritten, -1 none
    int64_t linkTo;       // to which header (>= 0) or to this byte offset (< 0: -offset)
    uint32_t count;
  };
  const Walk walks[] = {
      {"sound", 5, -1, 0, 5},
      {"back_to_first", 5, 3, 0, 4},
      {"to_itself", 5, 2, 2, 3},
      {"outside", 5, 1, -0x7FFFFFFF, 2},
      {"sound_64", 64, -1, 0, 64},
      {"stops_at_64", 70, -1, 0, 64},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    std::vector<Os2Version> versions;
    for (size_t i = 0; i < w.versions; ++i) versions.push_back({PatternBitmap(2, 2, 1)});
    Os2File f = BuildOs2(versions, true);
    if (w.brokenLink >= 0) {
      const uint32_t to = w.linkTo >= 0 ? static_cast<uint32_t>(f.arrayHeaders[w.linkTo])
                                        : static_cast<uint32_t>(-w.linkTo);
      bmpgen::Poke32(f.bytes, f.arrayHeaders[w.brokenLink] + 6, to);
    }
    MemoryImage m(f.bytes);
    ArrayChain chain{};
    WalkArrayChain(m.source(), kNoFile, f.bytes.size(), &chain);
    ASSERT_EQ(chain.count, w.count);
    for (uint32_t i = 0; i < chain.count; ++i) EXPECT_EQ(chain.entries[i], f.arrayHeaders[i]);
  }
}

struct IconCase {
  const char* name;
  IconModel model;
};

std::vector<IconCase> IconCases() {
  return {
      {"IC", PatternIcon("IC", 9, 6, 1)},
      {"PT", PatternIcon("PT", 33, 4, 1)},
      {"IC_info_header", PatternIcon("IC", 8, 8, 1, 40)},
      {"CI_1bit", PatternIcon("CI", 9, 6, 1)},
      {"CI_4bit", PatternIcon("CI", 9, 6, 4)},
      {"CI_8bit", PatternIcon("CI", 5, 7, 8, 64)},
      {"CI_24bit", PatternIcon("CI", 7, 5, 24, 16)},
      {"CI_32bit", PatternIcon("CI", 3, 3, 32, 40)},
      {"CP_4bit", PatternIcon("CP", 32, 32, 4)},
      {"CP_24bit", PatternIcon("CP", 6, 2, 24, 64)},
      {"CI_empty", PatternIcon("CI", 0, 0, 4)},
  };
}

int32_t Bits(const Picture& p) { return ReadU16(p.info.data() + 14); }

// Every kind, every AND and XOR pair, in both forms, by name, from memory and
// from the open file: the pixels of the model.
TEST_F(Os2Test, IconsMatchTheModel) {
  for (const IconCase& c : IconCases()) {
    SCOPED_TRACE(c.name);
    for (const size_t gap : {size_t{0}, size_t{kHeadReadBytes}}) {
      const Bytes file = BuildIcon(c.model, gap);
      const Info info = InfoBoth(file);
      ASSERT_EQ(info.result, kSpiSuccess);
      EXPECT_EQ(info.width, static_cast<int32_t>(c.model.width));
      EXPECT_EQ(info.height, static_cast<int32_t>(c.model.height));
      EXPECT_EQ(info.depth, c.model.HasColour() ? c.model.colourBits : 1);
      EXPECT_EQ(SupportedBoth(file), 1);
      for (const uint32_t outBits : {32u, 24u}) {
        SCOPED_TRACE(outBits);
        PortableSetOutputForm(outBits == 32 ? OutputForm::kNative : OutputForm::kCommon);
        const Picture p = LoadBoth(file);
        PortableSetOutputForm(OutputForm::kNative);
        ASSERT_EQ(p.result, kSpiSuccess);
        EXPECT_EQ(ReadU32(p.info.data() + 0), 40u);
        EXPECT_EQ(ReadU32(p.info.data() + 4), c.model.width);
        EXPECT_EQ(ReadU32(p.info.data() + 8), c.model.height);
        EXPECT_EQ(Bits(p), static_cast<int32_t>(outBits));
        EXPECT_EQ(ReadU32(p.info.data() + 16), 0u);
        EXPECT_EQ(p.info.size(), 44u);
        EXPECT_EQ(ToHex(p.pixels), ToHex(IconPicture(c.model, outBits)));
      }
    }
  }
}

// An array of icons shows its biggest icon.
TEST_F(Os2Test, ArrayOfIconsShowsTheBiggest) {
  const IconModel big = PatternIcon("CI", 16, 16, 8, 40);
  const Bytes file = BuildOs2({IconVersion(PatternIcon("CI", 8, 8, 4)), IconVersion(big),
                               IconVersion(PatternIcon("IC", 16, 16, 1))},
                              true)
                         .bytes;
  const Info info = InfoBoth(file);
  EXPECT_EQ(info.width, 16);
  EXPECT_EQ(info.depth, 8);
  const Picture p = LoadBoth(file);
  ASSERT_EQ(p.result, kSpiSuccess);
  EXPECT_EQ(ToHex(p.pixels), ToHex(IconPicture(big, 32)));
}

// A colour icon with no colour bitmap after its mask shows the mask alone,
// as an "IC" does; one whose colour bitmap does not fit its mask, or whose
// mask is no mask, is refused.
TEST_F(Os2Test, IconFaults) {
  IconModel model = PatternIcon("CI", 9, 6, 4);
  Os2Version noColour = IconVersion(model);
  noColour.pop_back();
  IconModel asMask = model;
  asMask.type = "IC";
  {
    const Bytes file = BuildOs2({noColour}, false).bytes;
    EXPECT_EQ(SupportedBoth(file), 1);
    const Picture p = LoadBoth(file);
    ASSERT_EQ(p.result, kSpiSuccess);
    EXPECT_EQ(ToHex(p.pixels), ToHex(IconPicture(asMask, 32)));
  }
  {
    // The second header of another type.
    Os2Version otherType = IconVersion(model);
    otherType[1].type = "CP";
    const Picture p = LoadBoth(BuildOs2({otherType}, false).bytes);
    ASSERT_EQ(p.result, kSpiSuccess);
    EXPECT_EQ(ToHex(p.pixels), ToHex(IconPicture(asMask, 32)));
  }
  {
    // The colour rows cut off: colour 0 where the AND bit is 0.
    Bytes file = BuildIcon(model);
    file.resize(file.size() - bmpgen::RowStride(9, 4) * 6);
    IconModel zero = model;
    zero.colours.assign(zero.colours.size(), 0);
    const Picture p = LoadBoth(file);
    ASSERT_EQ(p.result, kSpiSuccess);
    EXPECT_EQ(ToHex(p.pixels), ToHex(IconPicture(zero, 32)));
  }
  {
    // A file that ends inside the AND half of the mask: the rows whose AND
    // rows it does not reach, the top two, stay transparent; the colour
    // rows, all missing, are colour 0.
    Os2Version v = IconVersion(model);
    Bytes file = BuildOs2({v}, false).bytes;
    const size_t maskStride = bmpgen::RowStride(9, 1);
    const size_t colourBytes = bmpgen::RowStride(9, 4) * 6;
    file.resize(file.size() - colourBytes - 2 * maskStride);
    IconModel zero = model;
    zero.colours.assign(zero.colours.size(), 0);
    const Picture p = LoadBoth(file);
    ASSERT_EQ(p.result, kSpiSuccess);
    EXPECT_EQ(ToHex(p.pixels), ToHex(IconPicture(zero, 32, 2)));
    // A header that declares a huge icon behind a few bytes.
    Bytes huge = BuildIcon(PatternIcon("IC", 9, 6, 1));
    bmpgen::Poke16(huge, 14 + 4, 30000);
    bmpgen::Poke16(huge, 14 + 6, 30000);
    // Its rows are not walked: it loads at once, transparent, for the file
    // reaches none of its AND rows. The blocks are only looked at, not
    // copied.
    MemoryImage m(huge);
    PlatformBlock hInfo = nullptr;
    PlatformBlock hBm = nullptr;
    const int32_t result = GetPicture(m.buf(), 0, 1, &hInfo, &hBm, nullptr, 0);
    ASSERT_TRUE(result == kSpiSuccess || result == kSpiNoMemory) << result;
    if (result == kSpiSuccess) {
      const auto* block = static_cast<const uint8_t*>(PlatformLocalLock(hBm));
      EXPECT_EQ(block[3], 0);
      EXPECT_EQ(block[uint64_t{30000} * 4 * 14999 + 3], 0);
      PlatformLocalUnlock(hBm);
      PlatformLocalFree(hBm);
      PlatformLocalFree(hInfo);
    }
  }
  struct Refused {
    const char* name;
    void (*edit)(Os2Version&);
  };
  const Refused refused[] = {
      {"colour_wider", [](Os2Version& v) { v[1].width += 1; }},
      {"colour_taller", [](Os2Version& v) { v[1].height += 1; }},
      {"colour_16_bits_per_plane_unknown", [](Os2Version& v) { v[1].bitCount = 7; }},
      {"mask_of_4_bits", [](Os2Version& v) { v[0].bitCount = 4; }},
      {"mask_of_odd_height", [](Os2Version& v) { v[0].height = 11; }},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    Os2Version v = IconVersion(model);
    r.edit(v);
    const Bytes file = BuildOs2({v}, false).bytes;
    EXPECT_EQ(InfoBoth(file).result, kSpiNotSupported);
    EXPECT_EQ(LoadBoth(file).result, kSpiNotSupported);
  }
  {
    // A compressed colour bitmap: refused.
    Bytes file = BuildIcon(PatternIcon("CI", 9, 6, 4, 40));
    const size_t second = 14 + 40 + 8;
    bmpgen::Poke32(file, second + 14 + 16, 2);
    EXPECT_EQ(LoadBoth(file).result, kSpiNotSupported);
  }
}

int32_t PELORIN_STDCALL CancelAtOnce(int32_t, int32_t, HostValue) { return 1; }

TEST_F(Os2Test, IconLoadCancelled) {
  const Picture p = LoadBoth(BuildIcon(PatternIcon("CI", 9, 6, 4)));
  ASSERT_EQ(p.result, kSpiSuccess);
  TempFile f(BuildIcon(PatternIcon("CI", 9, 6, 4)));
  PlatformBlock hInfo = reinterpret_cast<PlatformBlock>(1);
  PlatformBlock hBm = reinterpret_cast<PlatformBlock>(1);
  EXPECT_EQ(GetPicture(f.path(), 0, 0, &hInfo, &hBm, CancelAtOnce, 0), kSpiCancelled);
  EXPECT_EQ(hInfo, nullptr);
  EXPECT_EQ(hBm, nullptr);
}

// The composition on its own: a block too small for the rows is not touched.
TEST_F(Os2Test, ComposeRefusesASmallBlock) {
  const IconModel m = PatternIcon("IC", 9, 6, 1);
  const Bytes mask = IconVersion(m)[0].rows;
  const IconPixels icon{9, 6, ByteRange{mask.data(), static_cast<uint32_t>(mask.size())},
                        ByteRange{nullptr, 0}, 1, kIconMono, nullptr};
  Bytes block(9 * 4 * 6 - 1, 0xAB);
  ComposeIcon(icon, 32, block.data(), block.size());
  EXPECT_EQ(block, Bytes(block.size(), 0xAB));
}

}  // namespace
