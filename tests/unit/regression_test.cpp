// Inputs that break a BMP reader in the known ways, each named for what it
// breaks: sizes that overflow 32 bits, counts beyond the palette table,
// offsets outside the file, files cut inside a structure, run-length streams
// that end inside a unit or lead outside the picture. Inputs that the fuzz
// targets (fuzz/) find are added here under the name of what they broke.
//
// Every input goes through every export, in memory and by name, under the
// sanitizers: results only from the host's set, no file left open, and no
// block left but the ones handed over, which describe each other.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

struct Case {
  const char* name;
  const char* hex;
};

const Case kCases[] = {
    // a height of -2147483648 has no positive form
    {"height_int_min",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 01 00 00 00 "
     "00 00 00 80 01 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 00"},
    // 44 + 4 x 0x3FFFFFF5 is 2^32: 0 in 32 bits
    {"clrused_wraps_info_block",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 01 00 00 00 "
     "01 00 00 00 01 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 F5 FF FF 3F 00 00 00 00 00 01 02 03"},
    // a colour count far beyond the palette table
    {"clrused_all_ones",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 01 00 00 00 "
     "01 00 00 00 01 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 FF FF FF FF 00 00 00 00 00 01 02 03"},
    // width x bit count beyond 32 bits
    {"row_bits_overflow_32",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 FF FF FF 7F "
     "02 00 00 00 01 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 04"},
    // stride x height beyond 32 bits
    {"image_size_beyond_4gib",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 00 00 01 00 "
     "01 00 01 00 01 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 04"},
    // a negative width gives a negative stride
    {"negative_width",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 FB FF FF FF "
     "03 00 00 00 01 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 04"},
    // bfOffBits 0xFFFFFFFF is -1
    {"offbits_negative",
     "42 4D 00 00 00 00 00 00 00 00 FF FF FF FF 28 00 00 00 01 00 00 00 "
     "01 00 00 00 01 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 00"},
    // the pixel data lies beyond the file
    {"offbits_past_end",
     "42 4D 00 00 00 00 00 00 00 00 FF FF FF 7F 28 00 00 00 02 00 00 00 "
     "02 00 00 00 01 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 00"},
    // 14 + header size wraps to 0 in 32 bits
    {"header_size_wraps_offset",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 F2 FF FF FF 01 00 00 00 "
     "01 00 00 00 01 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 00"},
    // a header that declares no size
    {"header_size_0",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 00 00 00 00 01 00 00 00 "
     "01 00 00 00 01 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 01 02 03 00"},
    // the file ends inside the file header
    {"file_header_cut",
     "42 4D 00 00 00"},
    // the file ends inside the info header
    {"info_header_cut",
     "42 4D 00 00 00 00 00 00 00 00 36 00 00 00 28 00 00 00 04 00 00 00 "
     "04 00 00 00 01 00 04 00"},
    // the file ends inside the colour table
    {"palette_cut",
     "42 4D 00 00 00 00 00 00 00 00 76 00 00 00 28 00 00 00 04 00 00 00 "
     "04 00 00 00 01 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 01 02 03 04 05 06 07"},
    // bcHeight -32768 becomes 32768 rows
    {"core_height_min16",
     "42 4D 00 00 00 00 00 00 00 00 20 00 00 00 0C 00 00 00 03 00 00 80 "
     "01 00 01 00 00 00 00 00 00 00 FF"},
    // an absolute run whose data is not there
    {"rle8_abs_run_cut",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 04 00 00 00 "
     "04 00 00 00 01 00 08 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 01 00 00 00 00 00 00 00 10 20 30 00 00 FF 01 02 03"},
    // an absolute run whose data is not there
    {"rle4_abs_run_cut",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 04 00 00 00 "
     "04 00 00 00 01 00 04 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 01 00 00 00 00 00 00 00 10 20 30 00 00 FF 12 34"},
    // a delta without its two bytes
    {"rle8_delta_cut",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 04 00 00 00 "
     "04 00 00 00 01 00 08 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 01 00 00 00 00 00 00 00 10 20 30 00 00 02 05"},
    // a delta leads below a top-down picture
    {"rle8_delta_below_topdown",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 04 00 00 00 "
     "FE FF FF FF 01 00 08 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 01 00 00 00 00 00 00 00 10 20 30 00 00 02 00 FF FF 07 00 01"},
    // runs go on past the end of the block
    {"rle4_run_past_block_end",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 03 00 00 00 "
     "02 00 00 00 01 00 04 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 01 00 00 00 00 00 00 00 10 20 30 00 FF 12 FF 12 FF 12 FF 12"},
    // ends of line beyond the last row
    {"rle8_eol_past_height",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 02 00 00 00 "
     "01 00 00 00 01 00 08 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 01 00 00 00 00 00 00 00 10 20 30 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 FF 01"},
    // a run-length stream for rows of no bytes
    {"rle_at_bpp0",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 08 00 00 00 "
     "04 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 10 20 30 00 04 01 00 01"},
    // rows of no bytes, two billion of them
    {"empty_rows_huge_height",
     "42 4D 00 00 00 00 00 00 00 00 3A 00 00 00 28 00 00 00 00 00 00 00 "
     "FF FF FF 7F 01 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 01 00 00 00 00 00 00 00 10 20 30 00"},
};

// Cancels at the row that the test chooses, and in any case after a few
// thousand rows: a picture of empty rows reports every one of them.
uint32_t g_calls = 0;
int32_t g_cancelAt = -1;
int32_t PELORIN_STDCALL Progress(int32_t row, int32_t, HostValue) {
  ++g_calls;
  return row == g_cancelAt || g_calls >= 4096 ? 1 : 0;
}

void ExpectNothingHeld() {
  EXPECT_EQ(PortableOpenFiles(), 0u);
  EXPECT_EQ(PortableLiveBlocks(), 0u);
}

void RunEveryExport(const char* buf, uint32_t flag, uintptr_t selector) {
  const int32_t supported = IsSupported(buf, selector);
  EXPECT_TRUE(supported == 0 || supported == 1);
  ExpectNothingHeld();

  PictureInfo info{};
  const int32_t r = GetPictureInfo(buf, 0, flag, &info);
  EXPECT_TRUE(r == kSpiSuccess || r == kSpiNotSupported || r == kSpiNoMemory) << r;
  if (r == kSpiSuccess && info.hInfo != nullptr) PlatformGlobalFree(info.hInfo);
  ExpectNothingHeld();

  for (int32_t cancelAt : {-1, 0}) {
    g_calls = 0;
    g_cancelAt = cancelAt;
    PlatformBlock hInfo = nullptr, hBm = nullptr;
    const int32_t p = GetPicture(buf, 0, flag, &hInfo, &hBm, Progress, 0);
    EXPECT_TRUE(p == kSpiSuccess || p == kSpiCancelled || p == kSpiNotSupported ||
                p == kSpiNoMemory || p == kSpiFileReadError)
        << p;
    EXPECT_EQ(PortableOpenFiles(), 0u);
    if (p == kSpiSuccess) {
      EXPECT_EQ(PortableLiveBlocks(), 2u);
      EXPECT_EQ(PortableLockCount(hInfo), 0u);
      EXPECT_EQ(PortableLockCount(hBm), 0u);
      const test::Bytes header = test::BlockBytes(hInfo);
      ASSERT_GE(header.size(), 44u);
      EXPECT_EQ(ReadU32(header.data() + 20), PortableBlockSize(hBm));
      PlatformLocalFree(hInfo);
      PlatformLocalFree(hBm);
    }
    ExpectNothingHeld();
  }
}

TEST(Regression, NoInputCrashesLeaksOrReadsOutOfBounds) {
  // A 32-bit process has no room for blocks of gigabytes.
  PortableSetAllocLimit(64u << 20);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const test::Bytes bmp = test::Hex(c.hex);
    {
      // The copy is a heap block of exactly the file's size, so that the
      // sanitizer sees one byte read past the end.
      const test::MemoryImage image(bmp);
      RunEveryExport(image.buf(), 1, reinterpret_cast<uintptr_t>(image.buf()));
    }
    const test::TempFile file(bmp);
    RunEveryExport(file.path(), 0, 0);
  }
  PortableReset();
}

// The inputs that the fuzz targets found, one file each in
// tests/regressions, named for what they broke: every export, in memory and
// by name, in both output forms, with the blocks of a 32-bit process and
// those of a 64-bit one.
std::vector<std::string> RegressionFiles() {
  std::vector<std::string> names;
  DIR* dir = opendir(PELORIN_REGRESSIONS_DIR);
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

test::Bytes ReadWholeFile(const std::string& path) {
  test::Bytes bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

TEST(Regression, FoundInputsPassEveryExportInBothWidthsAndForms) {
  const std::vector<std::string> names = RegressionFiles();
  ASSERT_FALSE(names.empty()) << "no files in " PELORIN_REGRESSIONS_DIR;
  for (const std::string& name : names) {
    const test::Bytes bmp = ReadWholeFile(std::string(PELORIN_REGRESSIONS_DIR "/") + name);
    for (const uint64_t limit : {kThirtyTwoBitHostLimit, kSixtyFourBitHostLimit}) {
      for (const OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
        SCOPED_TRACE(name + (limit == kSixtyFourBitHostLimit ? ", 64-bit host" : ", 32-bit host") +
                     (form == OutputForm::kCommon ? ", common form" : ""));
        PortableReset();
        PortableSetAllocLimit(limit);
        PortableSetOutputForm(form);
        {
          const test::MemoryImage image(bmp);
          RunEveryExport(image.buf(), 1, reinterpret_cast<uintptr_t>(image.buf()));
        }
        const test::TempFile file(bmp);
        RunEveryExport(file.path(), 0, 0);
      }
    }
  }
  PortableReset();
}

// The two files that a 64-bit host could not load: a row of 2^32 nibbles,
// which ended the host's process, and a size that wrapped to an empty block.
// Each gives a result, 0 with the whole picture or 4, in both widths.
TEST(Regression, SizesPastThirtyTwoBitsGiveTheWholePictureOrNoMemory) {
  struct Case {
    const char* file;
    uint64_t limit;
    int32_t want;
    uint64_t blockSize;
  };
  const Case kFound[] = {
      {"rle4_row_of_2pow32_nibbles.bmp", kThirtyTwoBitHostLimit, kSpiNoMemory, 0},
      {"rle4_row_of_2pow32_nibbles.bmp", kSixtyFourBitHostLimit, kSpiSuccess, uint64_t{1} << 31},
      // 256 bits a pixel is a depth that no DIB has, and no picture the
      // module reads; at 64 bits, which it reads, the size wraps all the same.
      {"image_size_wraps_64_bits.bmp", kThirtyTwoBitHostLimit, kSpiNotSupported, 0},
      {"image_size_wraps_64_bits.bmp", kSixtyFourBitHostLimit, kSpiNotSupported, 0},
      {"image_size_wraps_64_bits_at_64bpp.bmp", kThirtyTwoBitHostLimit, kSpiNoMemory, 0},
      {"image_size_wraps_64_bits_at_64bpp.bmp", kSixtyFourBitHostLimit, kSpiNoMemory, 0},
  };
  for (const Case& c : kFound) {
    SCOPED_TRACE(std::string(c.file) + (c.limit == kSixtyFourBitHostLimit ? ", 64-bit" : ", 32-bit"));
    const test::Bytes bmp = ReadWholeFile(std::string(PELORIN_REGRESSIONS_DIR "/") + c.file);
    ASSERT_FALSE(bmp.empty());
    PortableReset();
    PortableSetAllocLimit(c.limit);
    const test::MemoryImage image(bmp);
    PlatformBlock hInfo = nullptr, hBm = nullptr;
    EXPECT_EQ(GetPicture(image.buf(), 0, 1, &hInfo, &hBm, nullptr, 0), c.want);
    if (c.want == kSpiSuccess) {
      EXPECT_EQ(PortableBlockSize(hBm), c.blockSize);
      const auto* pixels = static_cast<const uint8_t*>(PlatformLocalLock(hBm));
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(pixels[0] | pixels[c.blockSize - 1], 0);
      PlatformLocalUnlock(hBm);
      PlatformLocalFree(hInfo);
      PlatformLocalFree(hBm);
    } else if (c.want != kSpiNotSupported) {
      EXPECT_EQ(hInfo, nullptr);
      EXPECT_EQ(hBm, nullptr);
    }
    ExpectNothingHeld();
  }
  PortableReset();
}

}  // namespace
