// The kinds beyond stored rows and RLE8/RLE4 through the real module, each
// loaded by name and from memory that ends at a no-access page (both must
// give the same blocks):
//
// - Huffman 1D streams that libtiff wrote through Pillow
//   (tests/unit/huffman1d_fixtures.py), in 1-bit OS/2 2.x files with two
//   colours, against the rows that Pillow reads back; and a fault of each
//   kind (a bad code, an overrunning row, a cut stream), whose rows not
//   reached are 0;
// - RLE24 and 64-bit pictures against the models of tests/common/kinds.h;
// - JPEG and PNG streams that Pillow wrote (codec_fixtures.py) inside
//   bitmaps, decoded by wine's Windows Imaging Component, against Pillow's
//   own pixels within the manifest's tolerance: 32 bits with straight alpha
//   where the stream has alpha, 24 otherwise, GetPictureInfo saying the
//   same; a stream of another size than the header's, or cut short by the
//   size the header gives it, gives 2;
// - files the module refuses: 2 from GetPictureInfo and GetPicture, the
//   handles untouched.
//
// Usage: kinds_test MODULE HUFFMAN_FOLDER CODEC_FOLDER
#include <algorithm>
#include <random>

#include "tests/common/kinds.h"
#include "tests/wine/loading.h"

namespace {

Bytes ReadAll(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::printf("cannot open %s\n", path.c_str());
    std::exit(2);
  }
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return out;
}

// The info block's header: 40 bytes, BI_RGB, this depth and colour count,
// an image size of the pixel block's.
void CheckInfo(const Loaded& l, int32_t width, int32_t height, uint16_t bits, uint32_t colours) {
  CHECK_EQ(Get32(l.info, 0), 40u);
  CHECK_EQ(Get32(l.info, 4), static_cast<uint32_t>(width));
  CHECK_EQ(Get32(l.info, 8), static_cast<uint32_t>(height));
  CHECK_EQ(Get16(l.info, 14), uint32_t{bits});
  CHECK_EQ(Get32(l.info, 16), 0u);
  CHECK_EQ(Get32(l.info, 32), colours);
  CHECK_EQ(uint64_t{l.pixels.size()}, RowStride(width, bits) * static_cast<uint64_t>(height));
  CHECK_EQ(uint64_t{Get32(l.info, 20)}, uint64_t{l.pixels.size()});
}

// GetPictureInfo's colorDepth by name and from memory (both the same), -1
// where it does not give 0.
int ReportedDepth(const Plugin& plugin, const Bytes& file, const std::string& name) {
  WriteFileBytes(name, file);
  const GuardedImage image(file);
  int depth[2] = {-1, -1};
  for (int mode = 0; mode < 2; ++mode) {
    PictureInfo info{};
    const int32_t r = plugin.GetPictureInfo(mode == 0 ? name.c_str() : image.data(), 0,
                                            static_cast<uint32_t>(mode), &info);
    if (r == 0) depth[mode] = info.colorDepth;
    if (r == 0 && info.hInfo != nullptr) GlobalFree(info.hInfo);
  }
  CHECK_EQ(depth[1], depth[0]);
  return depth[0];
}

// ---------------- Huffman 1D

void TestHuffman(const Plugin& plugin, const std::string& dir, const std::string& file) {
  FILE* list = std::fopen((dir + "/list.txt").c_str(), "r");
  if (list == nullptr) {
    std::printf("cannot open %s/list.txt\n", dir.c_str());
    std::exit(2);
  }
  const Bytes palette = Hex("F0 E0 D0 00 10 20 30 00");
  char name[128];
  int count = 0;
  while (std::fscanf(list, "%127s", name) == 1) {
    const Bytes stream = ReadAll(dir + "/" + name + ".g3");
    const Bytes rows = ReadAll(dir + "/" + name + ".rows");
    const auto width = static_cast<int32_t>(Get32(rows, 0));
    const auto height = static_cast<int32_t>(Get32(rows, 4));
    // Stream row 0 (the top row of the fax) is stored row 0.
    const auto bytes = static_cast<size_t>((width + 7) / 8);
    const auto stride = static_cast<size_t>(RowStride(width, 1));
    Bytes want(stride * static_cast<size_t>(height));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
      std::copy_n(rows.begin() + static_cast<ptrdiff_t>(8 + y * bytes), bytes,
                  want.begin() + static_cast<ptrdiff_t>(y * stride));
    }
    const uint32_t header = count % 2 == 0 ? 64 : 24;
    g_case = std::string("Huffman 1D ") + name + ", header " + std::to_string(header);
    const Loaded l =
        LoadBothWays(plugin, bmpgen::HuffmanFile(header, width, height, stream, palette), file);
    CHECK_EQ(l.result, 0);
    if (l.result == 0) {
      CheckInfo(l, width, height, 1, 2);
      CHECK_EQ(Bytes(l.info.begin() + 40, l.info.begin() + 48), palette);
      CHECK(l.pixels == want);
    }
    ++count;
  }
  std::fclose(list);
  g_case = "Huffman 1D fixtures";
  CHECK_EQ(count, 11);

  // Row 0 white 2, black 3, white 3; the fault in row 1 after white 1,
  // black 2; row 2, all black, never reached.
  struct Fault {
    const char* name;
    const char* bits;
  };
  const Fault kFaults[] = {
      {"a bad code", "0111 10 1000  000111 11 000000001  00110101 000101"},
      {"an overrunning row", "0111 10 1000  000111 11 000111 0011  00110101 000101"},
      {"a cut stream", "0111 10 1000  000111 11 00"},
  };
  for (const Fault& fault : kFaults) {
    g_case = std::string("Huffman 1D, ") + fault.name;
    Bytes stream;
    int n = 0;
    for (const char* c = fault.bits; *c != 0; ++c) {
      if (*c != '0' && *c != '1') continue;
      if (n % 8 == 0) stream.push_back(0);
      if (*c == '1') stream.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
    const Loaded l = LoadBothWays(plugin, bmpgen::HuffmanFile(64, 8, 3, stream), file);
    CHECK_EQ(l.result, 0);
    CHECK_EQ(l.pixels, Hex("38 00 00 00 / 60 00 00 00 / 00 00 00 00"));
  }
  g_case = "Huffman 1D depth";
  CHECK_EQ(ReportedDepth(plugin, bmpgen::HuffmanFile(20, 8, 1, Hex("7A 00")), file), 1);
}

// ---------------- RLE24 and 64-bit pixels

void TestRle24(const Plugin& plugin, const std::string& file) {
  // A header of 20 bytes declares no stream size: by name the stream runs to
  // the end of the file, as it does in memory.
  for (const bmpgen::Rle24Stream& c : bmpgen::kRle24Streams) {
    for (const auto& [header, topDown] : {std::pair{64u, false}, {64u, true}, {20u, false}}) {
      g_case = std::string("RLE24 ") + c.name + ", header " + std::to_string(header) +
               (topDown ? ", top-down" : "");
      const Bytes stream = Hex(c.stream);
      const Loaded l = LoadBothWays(
          plugin, bmpgen::Rle24File(header, c.width, topDown ? -c.height : c.height, stream),
          file);
      CHECK_EQ(l.result, 0);
      if (l.result != 0) continue;
      CheckInfo(l, c.width, c.height, 24, 0);
      CHECK_EQ(l.pixels, bmpgen::Rle24Model(c.width, c.height, topDown, stream));
    }
  }
  // Random streams, wider pictures.
  std::mt19937 rng(24);
  for (int round = 0; round < 20; ++round) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 200);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 8);
    Bytes s;
    for (uint32_t units = rng() % 80; units > 0; --units) {
      const uint32_t kind = rng() % 5;
      if (kind < 2) {
        s.push_back(static_cast<uint8_t>(1 + rng() % 255));
        for (int k = 0; k < 3; ++k) s.push_back(static_cast<uint8_t>(rng()));
      } else if (kind == 2) {
        const uint32_t n = 3 + rng() % 30;
        s.push_back(0);
        s.push_back(static_cast<uint8_t>(n));
        for (uint32_t k = 0; k < 3 * n + n % 2; ++k) s.push_back(static_cast<uint8_t>(rng()));
      } else if (kind == 3) {
        s.insert(s.end(), {0, 0});
      } else {
        s.insert(s.end(), {0, 2, static_cast<uint8_t>(rng() % 20),
                           static_cast<uint8_t>(rng() % 3)});
      }
    }
    g_case = "RLE24 random stream " + std::to_string(round);
    const Loaded l = LoadBothWays(plugin, bmpgen::Rle24File(64, width, height, s), file);
    CHECK_EQ(l.result, 0);
    CHECK(l.pixels == bmpgen::Rle24Model(width, height, false, s));
  }
  g_case = "RLE24 depth";
  CHECK_EQ(ReportedDepth(plugin, bmpgen::Rle24File(64, 3, 2, Hex("03 01 02 03 00 01")), file), 24);
}

void TestPixels64(const Plugin& plugin, const std::string& file) {
  std::mt19937 rng(64);
  auto value = [&]() -> int {
    switch (rng() % 4) {
      case 0: return static_cast<int>(rng() % 65536) - 32768;
      case 1: return static_cast<int>(rng() % 40) - 20;
      case 2: return 8192 + static_cast<int>(rng() % 40) - 20;
      default: return static_cast<int>(rng() % 8193);
    }
  };
  for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {33, 7}}) {
    g_case = "64-bit " + std::to_string(width) + "x" + std::to_string(height);
    Bytes rows;
    for (int i = 0; i < 4 * width * height; ++i) bmpgen::PutSample64(rows, value());
    const Loaded l = LoadBothWays(plugin, bmpgen::Pixels64File(width, height, rows), file);
    CHECK_EQ(l.result, 0);
    if (l.result != 0) continue;
    CheckInfo(l, width, height, 32, 0);
    CHECK_EQ(l.pixels, bmpgen::Pixels64Model(width, height, rows, 32));
    CHECK_EQ(ReportedDepth(plugin, bmpgen::Pixels64File(width, height, rows), file), 64);
  }
}

// ---------------- JPEG and PNG inside bitmaps

struct Stream {
  std::string name;
  uint32_t kind;
  uint32_t width, height;
  bool alpha;
  int tolerance;
  Bytes stream;
  Bytes pixels;  // top row first; blue, green, red, alpha
};

std::vector<Stream> ReadStreams(const std::string& dir) {
  std::vector<Stream> out;
  FILE* f = std::fopen((dir + "/manifest.txt").c_str(), "r");
  if (f == nullptr) {
    std::printf("cannot open %s/manifest.txt\n", dir.c_str());
    std::exit(2);
  }
  char name[128];
  unsigned kind, width, height, alpha;
  int tolerance;
  while (std::fscanf(f, "%127s %u %u %u %u %d", name, &kind, &width, &height, &alpha,
                     &tolerance) == 6) {
    out.push_back({name, kind, width, height, alpha != 0, tolerance,
                   ReadAll(dir + "/" + name + ".stream"), ReadAll(dir + "/" + name + ".pixels")});
  }
  std::fclose(f);
  return out;
}

// The largest distance of a colour sample from Pillow's; alpha must be
// Pillow's exactly. -1 for a fault that is no matter of rounding.
int Distance(const Stream& s, const Bytes& block, uint16_t bits) {
  const auto stride = static_cast<size_t>(RowStride(s.width, bits));
  const uint32_t channels = bits / 8u;
  int worst = 0;
  for (uint32_t y = 0; y < s.height; ++y) {
    const uint8_t* row = block.data() + size_t{s.height - 1 - y} * stride;
    for (uint32_t x = 0; x < s.width; ++x) {
      const uint8_t* want = s.pixels.data() + (size_t{y} * s.width + x) * 4;
      for (uint32_t c = 0; c < channels; ++c) {
        const int d = std::abs(int{row[x * channels + c]} - int{want[c]});
        if (c == 3 && d != 0) return -1;
        worst = std::max(worst, d);
      }
    }
  }
  return worst;
}

void TestEmbedded(const Plugin& plugin, const std::string& dir, const std::string& file) {
  const std::vector<Stream> streams = ReadStreams(dir);
  CHECK(!streams.empty());
  for (const Stream& s : streams) {
    const auto w = static_cast<int32_t>(s.width);
    const auto h = static_cast<int32_t>(s.height);
    const uint16_t bits = s.alpha ? 32 : 24;
    // With its true size, then with a size of 0 (to the end of the file).
    for (int64_t sizeImage : {int64_t{-1}, int64_t{0}}) {
      g_case = s.name + (sizeImage == 0 ? ", size 0" : "");
      const Bytes bmp = bmpgen::EmbeddedFile(s.kind, w, h, s.stream, sizeImage);
      const Loaded l = LoadBothWays(plugin, bmp, file);
      CHECK_EQ(l.result, 0);
      if (l.result != 0) continue;
      CheckInfo(l, w, h, bits, 0);
      const int worst = Distance(s, l.pixels, bits);
      CHECK(worst >= 0);
      CHECK(worst <= s.tolerance);
      if (s.tolerance > 0) {
        std::printf("%s: largest distance from Pillow's samples %d (tolerance %d)\n",
                    g_case.c_str(), worst, s.tolerance);
      }
      CHECK_EQ(ReportedDepth(plugin, bmp, file), int{bits});
    }
    // A size that reaches past the file: the stream to the file's end.
    g_case = s.name + ", size beyond the file";
    const Loaded beyond =
        LoadBothWays(plugin, bmpgen::EmbeddedFile(s.kind, w, h, s.stream, 1 << 30), file);
    CHECK_EQ(beyond.result, 0);
    if (beyond.result == 0) CHECK(Distance(s, beyond.pixels, bits) >= 0);
    // A size that cuts the stream in half: the codec fails, and so does
    // the load.
    g_case = s.name + ", size half the stream's";
    CHECK_EQ(LoadBothWays(plugin,
                          bmpgen::EmbeddedFile(s.kind, w, h, s.stream,
                                               static_cast<int64_t>(s.stream.size() / 2)),
                          file)
                 .result,
             2);
    // A header that says another size than the stream's.
    g_case = s.name + ", header a pixel wider";
    const Bytes wider = bmpgen::EmbeddedFile(s.kind, w + 1, h, s.stream);
    CHECK_EQ(LoadBothWays(plugin, wider, file).result, 2);
    CHECK_EQ(ReportedDepth(plugin, wider, file), -1);
  }
}

// ---------------- Refusals

void TestRefusals(const Plugin& plugin, const std::string& file) {
  struct Case {
    const char* name;
    uint32_t header;
    uint16_t bits;
    uint32_t compression;
  };
  const Case kCases[] = {
      {"RLE24 under a Windows header", 40, 24, 4},
      {"compression 4 at 8 bits, OS/2 2.x", 64, 8, 4},
      {"compression 7", 40, 24, 7},
      {"compression 11 (CMYK)", 40, 32, 11},
      {"depth 0 uncompressed", 40, 0, 0},
      {"PNG under an OS/2 2.x header", 64, 0, 5},
      {"depth 12", 40, 12, 0},
      {"depth 48", 40, 48, 0},
      {"64 bits with masks", 40, 64, 3},
      {"64 bits with RLE8", 40, 64, 1},
  };
  for (const Case& c : kCases) {
    g_case = std::string("refused: ") + c.name;
    Layout l;
    l.headerSize = c.header;
    l.width = 3;
    l.height = 2;
    l.bitCount = c.bits;
    l.compression = c.compression;
    l.paletteEntries = c.bits <= 8 && c.bits > 0 ? 1 << c.bits : 0;
    if (c.header == 64) l.masks = false;
    l.pixels = bmpgen::Ramp(64);
    const Bytes bmp = Build(l);
    WriteFileBytes(file, bmp);
    const GuardedImage image(bmp);
    for (int mode = 0; mode < 2; ++mode) {
      const char* buf = mode == 0 ? file.c_str() : image.data();
      PictureInfo info{};
      CHECK_EQ(plugin.GetPictureInfo(buf, 0, static_cast<uint32_t>(mode), &info), 2);
      auto* sentinel = reinterpret_cast<HLOCAL>(uintptr_t{0x5A5A5A50});
      HLOCAL hInfo = sentinel, hBm = sentinel;
      CHECK_EQ(plugin.GetPicture(buf, 0, static_cast<uint32_t>(mode), &hInfo, &hBm, nullptr, 0), 2);
      CHECK(hInfo == sentinel);
      CHECK(hBm == sentinel);
    }
    CHECK(OpensExclusively(file));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("usage: %s MODULE HUFFMAN_FOLDER CODEC_FOLDER\n", argv[0]);
    return 2;
  }
  const Plugin plugin = LoadPlugin(argc, argv);
  const std::string file = "kinds_test.bmp";
  TestHuffman(plugin, argv[2], file);
  TestRle24(plugin, file);
  TestPixels64(plugin, file);
  TestEmbedded(plugin, argv[3], file);
  TestRefusals(plugin, file);
  DeleteFileA(file.c_str());
  return Finish("kinds_test");
}
