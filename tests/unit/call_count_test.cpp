// ---------------- What each export asks of the platform for one small
// picture
//
// A viewer that fills a folder of thumbnails calls IsSupported on every
// file, then GetPictureInfo and GetPicture, so the fixed cost of each call
// is the platform calls it makes: each one counts here, by kind. The
// setting has been read before each counted call and its second has not
// run out, as in a viewer that has been running for a while.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/setting_store.h"
#include "test_support.h"

using namespace test;

namespace {

constexpr auto kKinds = static_cast<size_t>(PortableOp::kCount);
using Counts = std::array<uint32_t, kKinds>;

const char* const kKindNames[kKinds] = {
    "open",        "local alloc",   "local lock", "global alloc", "global lock",
    "buffer alloc", "read",         "seek",       "file size",    "close",
    "local unlock", "local free",   "global unlock", "global free", "buffer free",
    "memory extent", "ticks",       "setting look", "setting read", "setting write"};

Counts Now() {
  Counts c{};
  for (size_t k = 0; k < kKinds; ++k) c[k] = PortableCallCount(static_cast<PortableOp>(k));
  return c;
}

// What `call` asked of the platform, as "kind n" pairs.
template <typename Call>
std::string CountOf(Call call) {
  const Counts before = Now();
  call();
  const Counts after = Now();
  std::string out;
  for (size_t k = 0; k < kKinds; ++k) {
    const uint32_t n = after[k] - before[k];
    if (n == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::string(kKindNames[k]) + " " + std::to_string(n);
  }
  return out.empty() ? "none" : out;
}

class CallCountTest : public PlatformTest {};

// A 16 x 16 picture of 8 bits with its 256 colours and a 24-bit one: the
// kinds of small picture that a folder holds most.
TEST_F(CallCountTest, EachExportForOneSmallPicture) {
  for (const uint16_t bits : {uint16_t{8}, uint16_t{24}}) {
    SCOPED_TRACE(bits);
    const Bytes bmp = Build({.width = 16, .height = 16, .bitCount = bits});
    TempFile f(bmp);
    MemoryImage m(bmp);
    const auto head = reinterpret_cast<uintptr_t>(m.buf());
    PictureInfo info{};
    PlatformBlock hInfo = nullptr;
    PlatformBlock hBm = nullptr;
    // The setting read, as the viewer's first pictures read it.
    Handed(GetPicture(m.buf(), 0, 1, &hInfo, &hBm, nullptr, 0), hInfo, hBm);

    // The head in the host's memory: one look at how far that memory reaches,
    // nothing else; not even the clock, as the answer does not rest on the
    // setting.
    EXPECT_EQ(CountOf([&] { EXPECT_EQ(IsSupported(f.path(), head), 1); }), "memory extent 1");
    // The host's handle: the file by its name, in one read.
    EXPECT_EQ(CountOf([&] { EXPECT_EQ(IsSupported(f.path(), 0x1234), 1); }),
              "open 1, read 1, close 1");

    EXPECT_EQ(CountOf([&] { EXPECT_EQ(GetPictureInfo(m.buf(), 0, 1, &info), kSpiSuccess); }),
              "memory extent 1");
    // By name: one open and one close; the head and the colour table are
    // read where each lies.
    EXPECT_EQ(CountOf([&] { EXPECT_EQ(GetPictureInfo(f.path(), 0, 0, &info), kSpiSuccess); }),
              bits == 8 ? "open 1, read 2, seek 2, close 1" : "open 1, read 1, seek 1, close 1");

    // From memory: the two blocks, locked while they are filled; the clock
    // for the setting; no file and no other block.
    EXPECT_EQ(CountOf([&] {
                EXPECT_EQ(GetPicture(m.buf(), 0, 1, &hInfo, &hBm, nullptr, 0), kSpiSuccess);
              }),
              "local alloc 2, local lock 2, local unlock 2, memory extent 1, ticks 1");
    Handed(kSpiSuccess, hInfo, hBm);
    // By name the file opens once, and a small one is read whole onto the
    // stack (a read, and the one that finds its end) and closed before its
    // header and rows are taken from those bytes: nothing allocated but the
    // two blocks.
    EXPECT_EQ(CountOf([&] {
                EXPECT_EQ(GetPicture(f.path(), 0, 0, &hInfo, &hBm, nullptr, 0), kSpiSuccess);
              }),
              "open 1, local alloc 2, local lock 2, read 2, close 1, local unlock 2, ticks 1");
    Handed(kSpiSuccess, hInfo, hBm);
  }
}

}  // namespace
