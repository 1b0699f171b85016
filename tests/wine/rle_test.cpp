// Run-length encoded pictures through the real module: a few BI_RLE8 and
// BI_RLE4 streams with the pixel blocks they must give, each loaded once by
// name and once from memory that ends right after the stream, before a
// no-access page. The output is always BI_RGB and bottom-up; the progress
// callback is never called for an encoded picture, so it cannot cancel one.
// Streams cut short inside a unit must give the same block both ways and
// never read past their end.
#include "wine_test.h"

namespace {

int g_calls = 0;
int32_t WINAPI CancellingProgress(int32_t, int32_t, HostValue) {
  ++g_calls;
  return 1;
}

struct Case {
  const char* name;
  uint32_t compression;  // 1 BI_RLE8, 2 BI_RLE4
  int32_t width;
  int32_t height;        // negative: stored top-down
  const char* stream;
  const char* want;      // pixel block, stored row 0 first; null: not fixed
};

// Pixel blocks are written stored row 0 first, a slash between rows.
const Case kCases[] = {
    {"RLE8 absolute run with its pad byte, end of line", 1, 4, 2,
     "03 01 01 02 00 00 00 03 05 06 07 00 00 01", "01 01 01 02 / 05 06 07 00"},
    {"RLE8 absolute run of even length, no pad", 1, 4, 1,
     "00 04 01 02 03 04 00 01", "01 02 03 04"},
    {"RLE8 top-down delta to the next row", 1, 6, -3,
     "02 09 00 02 03 01 01 07 00 00 02 08 00 01",
     "08 08 00 00 00 00 00 00 / 00 00 00 00 00 07 00 00 / 09 09 00 00 00 00 00 00"},
    {"RLE8 run on into the next stored row", 1, 3, 2, "06 0A 00 01", "0A 0A 0A 0A / 0A 0A 00 00"},
    {"RLE8 top-down delta below the last row", 1, 4, -2,
     "01 01 00 02 00 05 01 02 00 01", "00 00 00 00 / 01 00 00 00"},
    {"RLE4 run from an odd column starts high", 2, 5, 1, "01 C3 04 AB 00 01", "CA BA B0 00"},
    {"RLE4 absolute run of 5 with its pad byte", 2, 8, 1,
     "00 05 12 34 5F 00 01 90 00 01", "12 34 59 00"},
    {"RLE4 absolute run from an odd column", 2, 4, 1, "01 F0 00 03 12 30 00 01", "F1 23 00 00"},
    {"RLE4 top-down delta to an odd column", 2, 8, -3,
     "01 50 00 02 02 01 01 60 00 00 01 70 00 01", "70 00 00 00 / 00 06 00 00 / 50 00 00 00"},
    {"RLE4 run on into the next row, then a whole byte", 2, 1, 2,
     "0A 12 00 00 01 30 00 01", "12 12 12 12 / 30 00 00 00"},
    {"RLE4 top-down delta below the last row", 2, 8, -2,
     "01 10 00 02 00 05 01 20 00 01", "00 00 00 00 / 10 00 00 00"},
    // Cut short: what the rest of the block holds is the module's own
    // affair, but it must be the same both ways and nothing may be read
    // beyond the stream.
    {"RLE8 absolute run cut short", 1, 4, 2, "01 07 00 10 01 02", nullptr},
    {"RLE8 cut inside a delta", 1, 4, 2, "01 07 00 02 01", nullptr},
    {"RLE8 cut after a run, no end of bitmap", 1, 4, 2, "04 07 00 00 02 08", nullptr},
    {"RLE8 cut after the first byte of a unit", 1, 4, 2, "02 07 05", nullptr},
    {"RLE4 absolute run cut short", 2, 8, 2, "01 70 00 09 12 34", nullptr},
    {"RLE4 cut inside a delta", 2, 8, 2, "01 70 00 02", nullptr},
};

Bytes BuildRleBmp(const Case& c) {
  const Bytes stream = Hex(c.stream);
  return Build({.width = c.width, .height = c.height,
                .bitCount = static_cast<uint16_t>(c.compression == 1 ? 8 : 4),
                .compression = c.compression, .sizeImage = static_cast<uint32_t>(stream.size()),
                .clrUsed = 2, .palette = Hex("00 00 00 00 FF FF FF 00"), .pixels = stream});
}

struct Loaded {
  int32_t result = -100;
  Bytes info;
  Bytes pixels;
};

Loaded Load(const Plugin& plugin, const char* buf, uint32_t flags) {
  Loaded l;
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  g_calls = 0;
  l.result = plugin.GetPicture(buf, 0, flags, &hInfo, &hBm, CancellingProgress, 0);
  CHECK_EQ(l.result, 0);
  CHECK_EQ(g_calls, 0);
  if (l.result == 0) TakeBlocks(hInfo, hBm, &l.info, &l.pixels);
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  const std::string file = "rle_test.bmp";
  for (const Case& c : kCases) {
    g_case = c.name;
    const Bytes bmp = BuildRleBmp(c);
    WriteFileBytes(file, bmp);
    GuardedImage image(bmp);
    const Loaded fromFile = Load(plugin, file.c_str(), 0);
    const Loaded fromMemory = Load(plugin, image.data(), 1);
    CHECK(OpensExclusively(file));
    if (fromFile.result != 0 || fromMemory.result != 0) continue;

    const uint32_t height = static_cast<uint32_t>(c.height < 0 ? -c.height : c.height);
    const auto stride = static_cast<uint32_t>(RowStride(c.width, c.compression == 1 ? 8 : 4));
    Bytes wantInfo(44 + 8, 0);
    Poke32(wantInfo, 0, 40);
    Poke32(wantInfo, 4, static_cast<uint32_t>(c.width));
    Poke32(wantInfo, 8, height);
    Poke16(wantInfo, 12, 1);
    Poke16(wantInfo, 14, c.compression == 1 ? 8 : 4);
    Poke32(wantInfo, 20, stride * height);  // BI_RGB at +16 stays 0
    Poke32(wantInfo, 32, 2);
    std::memcpy(wantInfo.data() + 40, Hex("00 00 00 00 FF FF FF 00").data(), 8);
    CHECK_EQ(fromFile.info, wantInfo);
    CHECK_EQ(fromMemory.info, wantInfo);
    CHECK_EQ(fromMemory.pixels, fromFile.pixels);
    CHECK_EQ(fromFile.pixels.size(), stride * height);
    if (c.want != nullptr) CHECK_EQ(fromFile.pixels, Hex(c.want));
  }
  DeleteFileA(file.c_str());
  return Finish("rle_test");
}
