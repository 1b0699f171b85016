// The scaffolding of the native unit tests: temporary files, memory images
// with a known length, and the blocks that GetPicture hands over. Bitmaps
// are built with tests/common/bitmap_maker.h, as in every test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "bmp/bitmap.h"
#include "platform/portable_control.h"
#include "plugin/plugin.h"
#include "tests/common/bitmap_maker.h"

namespace test {

using bmpgen::Build;
using bmpgen::Bytes;
using bmpgen::Hex;
using bmpgen::Layout;
using bmpgen::Ramp;
using bmpgen::ToHex;

// The probed state of an OS/2 2.x picture of a stream decoder's own, as the
// decoders' tests hand it to them: `height` rows, stored top-down or not.
inline BitmapState Os2v2State(int32_t width, int32_t height, bool topDown, uint16_t bitCount,
                              uint32_t compression) {
  BitmapState s{};
  s.header.biSize = 64;
  s.header.biWidth = width;
  s.header.biHeight = height;
  s.header.biPlanes = 1;
  s.header.biBitCount = bitCount;
  s.header.biCompression = compression;
  s.os2v2 = 1;
  s.topDown = topDown ? 1 : 0;
  return s;
}

// A file of the test's own, removed when the test ends.
class TempFile {
 public:
  explicit TempFile(const Bytes& contents) {
    const char* dir = std::getenv("PELORIN_TEST_TMP");
    std::string base = dir ? dir : "/tmp";
    std::string cmd = "mkdir -p '" + base + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    static int serial = 0;
    path_ = base + "/pelorin-" + std::to_string(::getpid()) + "-" +
            std::to_string(serial++) + ".bmp";
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) std::abort();
    if (!contents.empty()) std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A memory image whose readable extent the portable platform knows.
class MemoryImage {
 public:
  explicit MemoryImage(const Bytes& contents) : bytes_(contents) {
    if (bytes_.empty()) bytes_.reserve(1);
    PortableRegisterImage(bytes_.data(), static_cast<uint32_t>(contents.size()));
  }
  ~MemoryImage() { PortableForgetImages(); }
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;
  const char* buf() const { return reinterpret_cast<const char*>(bytes_.data()); }
  ImageSource source() const {
    return ImageSource{nullptr, ByteRange{bytes_.data(),
                                          static_cast<uint32_t>(bytes_.size())}};
  }

 private:
  Bytes bytes_;
};

// What GetPicture handed over, copied out, and the blocks freed.
struct Picture {
  int32_t result = -99;
  Bytes info;
  Bytes pixels;
};

inline Bytes BlockBytes(PlatformBlock h) {
  auto* p = static_cast<const uint8_t*>(PlatformLocalLock(h));
  Bytes b(p, p + PortableBlockSize(h));
  PlatformLocalUnlock(h);
  return b;
}

// What a call gave: its result, and when it succeeded the two blocks,
// copied out and freed.
inline Picture Handed(int32_t result, PlatformBlock hInfo, PlatformBlock hBm) {
  Picture pic;
  pic.result = result;
  if (result == kSpiSuccess) {
    pic.info = BlockBytes(hInfo);
    pic.pixels = BlockBytes(hBm);
    PlatformLocalFree(hInfo);
    PlatformLocalFree(hBm);
  }
  return pic;
}

inline Picture TakePicture(const char* buf, uint32_t flag,
                           ProgressCallback progress = nullptr,
                           HostValue lData = 0, HostValue len = 0) {
  PlatformBlock hInfo = nullptr;
  PlatformBlock hBm = nullptr;
  const int32_t result = GetPicture(buf, len, flag, &hInfo, &hBm, progress, lData);
  return Handed(result, hInfo, hBm);
}

// A test that starts with the platform's controls cleared and fails when its
// calls left a file open or a block allocated.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { PortableReset(); }
  void TearDown() override {
    EXPECT_EQ(PortableOpenFiles(), 0u);
    EXPECT_EQ(PortableLiveBlocks(), 0u) << "a block outlived its call";
    PortableReset();
  }
};

// Loads the bytes by name and from memory, checks both give the same blocks
// and returns them.
inline Picture LoadBoth(const Bytes& file) {
  TempFile f(file);
  MemoryImage m(file);
  Picture byName = TakePicture(f.path(), 0);
  Picture inMemory = TakePicture(m.buf(), 1);
  EXPECT_EQ(byName.result, inMemory.result);
  EXPECT_EQ(ToHex(byName.info), ToHex(inMemory.info));
  EXPECT_EQ(ToHex(byName.pixels), ToHex(inMemory.pixels)) << "file and memory mode differ";
  return byName;
}

}  // namespace test
