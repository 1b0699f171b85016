// Rows that a file declares but does not hold cost nothing: the zero-filled
// block already holds them in every output form where a zero pixel gives zero
// bytes, so the module neither converts nor repacks nor touches them, and the
// host hears of them in one report after the last row that the file holds.
//
// The portable platform's blocks of more than 16 MiB are reserved mappings,
// in which a page becomes resident only when it is read or written: a module
// that walked the missing rows would leave gigabytes of resident pages.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

using test::Bytes;

Bytes ReadFixture(const char* name) {
  Bytes bytes;
  FILE* f = std::fopen((std::string(PELORIN_REGRESSIONS_DIR "/") + name).c_str(), "rb");
  if (f == nullptr) return bytes;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

// Pages of the block that something read or wrote.
uint64_t ResidentPages(const uint8_t* block, uint64_t size) {
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  if (mincore(const_cast<uint8_t*>(block), size, resident.data()) != 0) return UINT64_MAX;
  uint64_t n = 0;
  for (const unsigned char r : resident) n += r & 1;
  return n;
}

std::vector<std::pair<int32_t, int32_t>> g_calls;
int32_t PELORIN_STDCALL Record(int32_t row, int32_t height, HostValue) {
  g_calls.emplace_back(row, height);
  return 0;
}

TEST(MissingRows, CostNothingInEitherFormByNameOrFromMemory) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "the blocks need a 64-bit process";
  struct Case {
    const char* file;
    uint32_t heldRows;  // rows of which the file holds at least a byte
    int32_t height;
  };
  const Case kCases[] = {
      // OS/2 1.x, 65535 x 32767 at 4 bits: 1 GB of rows, 2 GB at 8 bits.
      {"os2_4bit_gigabyte_of_missing_rows.bmp", 1, 32767},
      // 3 x 268,435,469 at 32 bits: 3 GB of rows, 186 bytes of them held.
      {"rgb32_268m_rows_few_held.bmp", 16, 268435469},
  };
  for (const Case& c : kCases) {
    const Bytes bmp = ReadFixture(c.file);
    ASSERT_FALSE(bmp.empty()) << c.file;
    for (const OutputForm form : {OutputForm::kNative, OutputForm::kCommon}) {
      for (const uint32_t flag : {0u, 1u}) {
        SCOPED_TRACE(std::string(c.file) + (form == OutputForm::kCommon ? ", common form" : "") +
                     (flag ? ", from memory" : ", by name"));
        PortableReset();
        PortableSetAllocLimit(kSixtyFourBitHostLimit);
        PortableSetOutputForm(form);
        const test::TempFile file(bmp);
        const test::MemoryImage image(bmp);
        g_calls.clear();
        PlatformBlock hInfo = nullptr, hBm = nullptr;
        ASSERT_EQ(GetPicture(flag ? image.buf() : file.path(), 0, flag, &hInfo, &hBm, Record, 0),
                  kSpiSuccess);
        const uint32_t size = PortableBlockSize(hBm);
        const auto* pixels = static_cast<const uint8_t*>(PlatformLocalLock(hBm));
        ASSERT_NE(pixels, nullptr);
        // The held rows and a page or two about them, not the gigabytes.
        EXPECT_LE(ResidentPages(pixels, size), 8u) << "of " << size / 4096 << " pages";
        PlatformLocalUnlock(hBm);
        PlatformLocalFree(hInfo);
        PlatformLocalFree(hBm);
        // One report per held row, then one for all the others.
        ASSERT_EQ(g_calls.size(), c.heldRows + 1);
        for (uint32_t i = 0; i <= c.heldRows; ++i) {
          EXPECT_EQ(g_calls[i], std::make_pair(static_cast<int32_t>(i), c.height));
        }
        EXPECT_EQ(PortableLiveBlocks(), 0u);
        EXPECT_EQ(PortableOpenFiles(), 0u);
      }
    }
  }
  PortableReset();
}

// A stream of one run at the start of each of a thousand rows of 2 MB: in
// the common form only the runs' pixels are converted, one page a row, not
// the gigabyte of rows they lie in.
TEST(MissingRows, AStreamConvertsOnlyWhatItStored) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "the blocks need a 64-bit process";
  const Bytes bmp = ReadFixture("rle4_one_run_a_row_over_a_gigabyte.bmp");
  ASSERT_FALSE(bmp.empty());
  for (const uint32_t flag : {0u, 1u}) {
    SCOPED_TRACE(flag ? "from memory" : "by name");
    PortableReset();
    PortableSetAllocLimit(kSixtyFourBitHostLimit);
    PortableSetOutputForm(OutputForm::kCommon);
    const test::TempFile file(bmp);
    const test::MemoryImage image(bmp);
    PlatformBlock hInfo = nullptr, hBm = nullptr;
    ASSERT_EQ(GetPicture(flag ? image.buf() : file.path(), 0, flag, &hInfo, &hBm, nullptr, 0),
              kSpiSuccess);
    const uint32_t size = PortableBlockSize(hBm);
    const auto* pixels = static_cast<const uint8_t*>(PlatformLocalLock(hBm));
    ASSERT_NE(pixels, nullptr);
    EXPECT_LE(ResidentPages(pixels, size), 2 * 1027u) << "of " << size / 4096 << " pages";
    // The last stream row, stored row 0, starts with its run's 255 pixels.
    EXPECT_EQ(pixels[0], 1);
    EXPECT_EQ(pixels[1], 2);
    EXPECT_EQ(pixels[254], 1);
    EXPECT_EQ(pixels[255], 0);
    PlatformLocalUnlock(hBm);
    PlatformLocalFree(hInfo);
    PlatformLocalFree(hBm);
    EXPECT_EQ(PortableLiveBlocks(), 0u);
  }
  PortableReset();
}

// Where a zero pixel does not repack to zero bytes (32-bit pixels with
// masks and no alpha, which become opaque), the missing pixels are filled
// once, and are what the rows would hold had the file held zero pixels.
TEST(MissingRows, FilledOnceWhereAZeroPixelIsNotZeroBytes) {
  // 5 x 4 at 32 bits, blue and red swapped, no alpha; the file holds one
  // row and two pixels of the next.
  const Bytes masks = test::Hex("FF 00 00 00  00 FF 00 00  00 00 FF 00");
  const Bytes held = test::Hex(
      "01 02 03 04  05 06 07 08  09 0A 0B 0C  0D 0E 0F 10  11 12 13 14"
      "21 22 23 24  25 26 27 28");
  for (const int32_t height : {4, -4}) {
    Bytes whole = held;
    whole.resize(5 * 4 * 4, 0);
    const Bytes cut = test::Build({.width = 5, .height = height, .bitCount = 32,
                                   .compression = kBiBitfields, .palette = masks, .pixels = held});
    const Bytes full = test::Build({.width = 5, .height = height, .bitCount = 32,
                                    .compression = kBiBitfields, .palette = masks, .pixels = whole});
    for (const uint32_t flag : {0u, 1u}) {
      SCOPED_TRACE(std::string(height < 0 ? "top-down" : "bottom-up") + (flag ? ", from memory" : ", by name"));
      PortableReset();
      const test::TempFile f1(cut), f2(full);
      const test::MemoryImage m1(cut), m2(full);
      const test::Picture a = test::TakePicture(flag ? m1.buf() : f1.path(), flag, nullptr);
      const test::Picture b = test::TakePicture(flag ? m2.buf() : f2.path(), flag, nullptr);
      ASSERT_EQ(a.result, kSpiSuccess);
      EXPECT_EQ(test::ToHex(a.pixels), test::ToHex(b.pixels));
    }
  }
  PortableReset();
}

}  // namespace
