// Shared pieces of the native unit tests: bitmap bytes built field by field,
// hex strings, temporary files, and memory images with a known length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "bmp/bitmap.h"
#include "platform/portable_control.h"
#include "plugin/plugin.h"

namespace test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// "01 02 ff" or "0102ff" to bytes; spaces and slashes are ignored.
inline Bytes Hex(const std::string& s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// The fields of a Windows info header (the first 40 bytes of any longer one).
struct Info {
  uint32_t size = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t planes = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  int32_t xPels = 0;
  int32_t yPels = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

inline Bytes FileHeader(uint32_t offBits, uint32_t fileSize = 0) {
  Bytes b{'B', 'M'};
  Put32(b, fileSize);
  Put32(b, 0);
  Put32(b, offBits);
  return b;
}

// The info header of `size` bytes: 40 bytes of fields, then zeros.
inline Bytes InfoHeader(const Info& h) {
  Bytes b;
  Put32(b, h.size);
  Put32(b, static_cast<uint32_t>(h.width));
  Put32(b, static_cast<uint32_t>(h.height));
  Put16(b, h.planes);
  Put16(b, h.bitCount);
  Put32(b, h.compression);
  Put32(b, h.sizeImage);
  Put32(b, static_cast<uint32_t>(h.xPels));
  Put32(b, static_cast<uint32_t>(h.yPels));
  Put32(b, h.clrUsed);
  Put32(b, h.clrImportant);
  if (h.size > 40 && h.size < 4096) b.resize(h.size, 0);
  return b;
}

// A whole Windows bitmap: file header, info header, palette, pixel data.
inline Bytes WindowsBitmap(const Info& h, const Bytes& palette,
                           const Bytes& pixels) {
  const uint32_t headerSize = h.size >= 40 && h.size < 4096 ? h.size : 40;
  Bytes b = FileHeader(14 + headerSize + static_cast<uint32_t>(palette.size()));
  Append(b, InfoHeader(h));
  Append(b, palette);
  Append(b, pixels);
  return b;
}

// An OS/2 1.x bitmap: file header, 12-byte core header, 3-byte entries.
inline Bytes CoreBitmap(uint16_t width, uint16_t height, uint16_t bitCount,
                        const Bytes& palette, const Bytes& pixels) {
  Bytes b = FileHeader(14 + 12 + static_cast<uint32_t>(palette.size()));
  Put32(b, 12);
  Put16(b, width);
  Put16(b, height);
  Put16(b, 1);
  Put16(b, bitCount);
  Append(b, palette);
  Append(b, pixels);
  return b;
}

// n bytes counting up from `start`, so that every byte tells where it came
// from.
inline Bytes Ramp(size_t n, uint8_t start = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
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

inline Picture TakePicture(const char* buf, uint32_t flag,
                           ProgressCallback progress = nullptr,
                           HostValue lData = 0) {
  Picture pic;
  PlatformBlock hInfo = nullptr;
  PlatformBlock hBm = nullptr;
  pic.result = GetPicture(buf, 0, flag, &hInfo, &hBm, progress, lData);
  if (pic.result == kSpiSuccess) {
    pic.info = BlockBytes(hInfo);
    pic.pixels = BlockBytes(hBm);
    PlatformLocalFree(hInfo);
    PlatformLocalFree(hBm);
  }
  return pic;
}

}  // namespace test
