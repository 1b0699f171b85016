// Writes the benchmark pictures into a directory, with a manifest that the
// timing programs read: large bitmaps that the plug-in and other decoders load
// the same way. Every picture is deterministic, so runs compare like with like.
//
//   gen_pictures <dir> <page dir>
//
// <page dir> holds page.g3 and page.rows, a scanned page's Huffman 1D strip
// and its rows as libtiff wrote and Pillow read them back
// (tests/unit/huffman1d_fixtures.py <page dir> --page 2480 3508): the page
// is coded by a writer that is not this project's.
//
// Manifest lines (pictures.txt for the large pictures, small.txt for the
// small ones): name kind file width height bits outBytes
//   kind raw    uncompressed rows, the limit is a fresh block plus one memcpy
//   kind runs   a run-length stream of long runs, limit: block plus memset
//   kind worst  a run-length worst case, limit: block plus memset + 1 ns/byte
//   kind huffman  an OS/2 2.x Huffman 1D page, timed beside its own rows
//               uncompressed (a raw picture of the same size); limit as runs
//   kind wide   64-bit pixels handed over as 32-bit ones; outBytes is the
//               32-bit output, limit: a block of it plus one memcpy
//
// Beside it, expected.txt: name and the FNV-1a hash (64 bits, hex) of the
// pixel block that a viewer must receive for each picture, from the pixels
// this program wrote: the check of the output that stands on no other
// decoder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/common/bitmap_maker.h"

namespace {

constexpr int32_t kSide = 8000;

// xorshift64*: cheap, fixed, and good enough to defeat any run structure.
struct Random {
  uint64_t s;
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 33) % n); }
};

// File header, 40-byte info header and a grey (or two-tone) colour table;
// bfSize counts the `dataSize` bytes of pixel data that follow them.
// `headerSize` 64: the OS/2 2.x header, whose fields past the first 40 stay 0.
std::vector<uint8_t> Headers(int32_t width, int32_t height, uint16_t bits,
                             uint32_t compression, uint32_t dataSize,
                             uint32_t headerSize = 40) {
  const uint32_t colours = bits <= 8 ? 1u << bits : 0;
  std::vector<uint8_t> table;
  // BI_BITFIELDS: the 5-6-5 masks after the header.
  if (compression == 3 && bits == 16) bmpgen::Append(table, bmpgen::Hex("00 F8 00 00 E0 07 00 00 1F 00 00 00"));
  for (uint32_t i = 0; i < colours; ++i) {
    const auto g = static_cast<uint8_t>(colours == 1 ? 0 : i * 255 / (colours - 1));
    table.insert(table.end(), {g, static_cast<uint8_t>(255 - g), g, 0});
  }
  return bmpgen::Build({.headerSize = headerSize, .width = width, .height = height, .bitCount = bits,
                        .compression = compression, .sizeImage = dataSize, .xPels = 2835,
                        .yPels = 2835, .clrUsed = colours, .palette = table,
                        .pixels = bmpgen::Bytes{},
                        .fileSize = 14 + headerSize + static_cast<int64_t>(table.size()) + dataSize,
                        .masks = headerSize == 40});
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& head,
               const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
                  std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> RandomRows(uint32_t bytes, uint64_t seed) {
  std::vector<uint8_t> rows(bytes);
  Random r{seed};
  for (uint32_t i = 0; i + 8 <= bytes; i += 8) {
    const uint64_t x = r.Next();
    std::memcpy(&rows[i], &x, 8);
  }
  return rows;
}

// FNV-1a, 64 bits.
std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

uint64_t Fnv1a(const uint8_t* p, uint64_t n, uint64_t h = 0xCBF29CE484222325ull) {
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// The stored rows that a run-length stream stands for, filled as the stream
// is written: row y of the stream is stored row y (the pictures are
// bottom-up).
struct Canvas {
  uint16_t bits;
  int32_t width = kSide, height = kSide;
  uint64_t stride = bmpgen::RowStride(width, bits);
  std::vector<uint8_t> block = std::vector<uint8_t>(stride * static_cast<uint64_t>(height), 0);
  uint32_t x = 0, y = 0;

  void Put(uint32_t v) {
    uint8_t& b = block[y * stride + (bits == 8 ? x : x / 2)];
    if (bits == 8) {
      b = static_cast<uint8_t>(v);
    } else {
      b = static_cast<uint8_t>(x % 2 == 0 ? (b & 0x0F) | v << 4 : (b & 0xF0) | (v & 0x0F));
    }
    ++x;
  }
  // An encoded run: one value, or in RLE4 the byte's two nibbles in turn.
  void Run(uint32_t n, uint8_t v) {
    for (uint32_t i = 0; i < n; ++i) Put(bits == 8 ? v : (i % 2 == 0 ? v >> 4 : v & 0x0F));
  }
  void Literal(uint32_t n, const uint8_t* data) {
    for (uint32_t i = 0; i < n; ++i) {
      Put(bits == 8 ? data[i] : (i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 0x0F));
    }
  }
  void NextRow() {
    x = 0;
    ++y;
  }
};

// ---------------- Run-length streams

void EndOfLine(std::vector<uint8_t>& s) {
  s.push_back(0);
  s.push_back(0);
}
void EndOfBitmap(std::vector<uint8_t>& s) {
  s.push_back(0);
  s.push_back(1);
}

// An absolute run of n pixels whose data takes `dataBytes`; the unit is padded
// to an even length.
void Absolute(std::vector<uint8_t>& s, Canvas& c, uint32_t n, uint32_t dataBytes,
              Random& r) {
  s.push_back(0);
  s.push_back(static_cast<uint8_t>(n));
  const size_t at = s.size();
  for (uint32_t i = 0; i < dataBytes; ++i) s.push_back(static_cast<uint8_t>(r.Next()));
  c.Literal(n, s.data() + at);
  if (dataBytes % 2 != 0) s.push_back(0);
}

void Encoded(std::vector<uint8_t>& s, Canvas& c, uint32_t n, uint8_t v) {
  s.push_back(static_cast<uint8_t>(n));
  s.push_back(v);
  c.Run(n, v);
}

// Rows of long encoded runs (32 to 255 pixels) with now and then a short
// absolute run (3 to 40 pixels), as a drawing or a screenshot has them.
// `nibbles`: RLE4, where a run's byte holds two pixel values.
std::vector<uint8_t> LongRuns(Canvas& c, uint64_t seed) {
  const bool nibbles = c.bits == 4;
  std::vector<uint8_t> s;
  Random r{seed};
  for (int32_t y = 0; y < c.height; ++y) {
    uint32_t x = 0;
    while (x < static_cast<uint32_t>(c.width)) {
      const uint32_t left = static_cast<uint32_t>(c.width) - x;
      if (left >= 3 && r.Below(8) == 0) {
        const uint32_t n = 3 + r.Below(left < 38 ? left - 2 : 38);
        Absolute(s, c, n, nibbles ? (n + 1) / 2 : n, r);
        x += n;
        continue;
      }
      uint32_t n = 32 + r.Below(224);
      if (n > left) n = left;
      uint8_t v = static_cast<uint8_t>(r.Next());
      if (nibbles && r.Below(2) == 0) v = static_cast<uint8_t>((v & 0xF0) | v >> 4);
      Encoded(s, c, n, v);
      x += n;
    }
    if (y + 1 < c.height) EndOfLine(s);
    c.NextRow();
  }
  EndOfBitmap(s);
  return s;
}

// Every pixel its own encoded run of 1, alternating between two values.
std::vector<uint8_t> OnePixelRuns(Canvas& c) {
  const bool nibbles = c.bits == 4;
  std::vector<uint8_t> s;
  s.reserve(size_t(c.height) * (2 * size_t(c.width) + 2) + 2);
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      Encoded(s, c, 1, nibbles ? (x % 2 ? 0xA0 : 0x50) : (x % 2 ? 0xAA : 0x55));
    }
    if (y + 1 < c.height) EndOfLine(s);
    c.NextRow();
  }
  EndOfBitmap(s);
  return s;
}

// Absolute runs of 3 pixels, the shortest there are, each with its pad (RLE8)
// or its spare nibble (RLE4); the row's last two pixels as one encoded run.
std::vector<uint8_t> AbsoluteRunsOf3(Canvas& c, uint64_t seed) {
  const bool nibbles = c.bits == 4;
  std::vector<uint8_t> s;
  Random r{seed};
  for (int32_t y = 0; y < c.height; ++y) {
    int32_t x = 0;
    for (; x + 3 <= c.width; x += 3) Absolute(s, c, 3, nibbles ? 2 : 3, r);
    if (x < c.width) {
      Encoded(s, c, static_cast<uint32_t>(c.width - x), static_cast<uint8_t>(r.Next()));
    }
    if (y + 1 < c.height) EndOfLine(s);
    c.NextRow();
  }
  EndOfBitmap(s);
  return s;
}

// RLE24 (OS/2 2.x, compression 4): RLE8's grammar with 3-byte pixels (blue,
// green, red). Rows of long encoded runs (32 to 255 pixels) with now and then
// a short absolute run (3 to 40 pixels), as in LongRuns; `block` receives the
// 24-bit rows the stream stands for.
std::vector<uint8_t> LongRuns24(int32_t width, int32_t height, std::vector<uint8_t>& block,
                                uint64_t seed) {
  const uint64_t stride = bmpgen::RowStride(width, 24);
  block.assign(stride * static_cast<uint64_t>(height), 0);
  std::vector<uint8_t> s;
  Random r{seed};
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = block.data() + static_cast<uint64_t>(y) * stride;
    uint32_t x = 0;
    while (x < static_cast<uint32_t>(width)) {
      const uint32_t left = static_cast<uint32_t>(width) - x;
      if (left >= 3 && r.Below(8) == 0) {
        const uint32_t n = 3 + r.Below(left < 38 ? left - 2 : 38);
        s.push_back(0);
        s.push_back(static_cast<uint8_t>(n));
        for (uint32_t i = 0; i < 3 * n; ++i) {
          const auto v = static_cast<uint8_t>(r.Next());
          s.push_back(v);
          row[3 * x + i] = v;
        }
        if (3 * n % 2 != 0) s.push_back(0);
        x += n;
        continue;
      }
      uint32_t n = 32 + r.Below(224);
      if (n > left) n = left;
      const uint64_t v = r.Next();
      const uint8_t pixel[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                static_cast<uint8_t>(v >> 16)};
      s.push_back(static_cast<uint8_t>(n));
      s.insert(s.end(), pixel, pixel + 3);
      for (uint32_t i = 0; i < n; ++i) std::memcpy(row + 3 * (x + i), pixel, 3);
      x += n;
    }
    if (y + 1 < height) EndOfLine(s);
  }
  EndOfBitmap(s);
  return s;
}

// ---------------- 64-bit pixels

// What a viewer must get from one linear 64-bit channel value (13 fraction
// bits): clamped to 0..1, sRGB-encoded, to 0..255 rounded half up. Worked
// out here in floating point, apart from the module's own table.
uint8_t SrgbCode(int32_t v) {
  const double x = std::clamp(v, 0, 8192) / 8192.0;
  const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::floor(e * 255 + 0.5));
}
uint8_t AlphaCode(int32_t v) {
  return static_cast<uint8_t>((std::clamp(v, 0, 8192) * 255 + 4096) / 8192);
}

// A channel value of a picture in linear light: mostly within 0..1, one in
// sixteen anywhere in the signed range (below black, above white), as
// extended-range pictures have them.
int16_t Channel(Random& r) {
  if (r.Below(16) == 0) return static_cast<int16_t>(static_cast<uint16_t>(r.Next()));
  return static_cast<int16_t>(r.Below(8193));
}

struct Manifest {
  FILE* f;  // pictures.txt, or small.txt while the small pictures are written
  FILE* expected;
  std::string dir;
  bool ok = true;
  int32_t width = kSide, height = kSide;  // of the pictures written next

  // The output holds the rows as stored, bottom row first.
  void Raw(const char* name, uint16_t bits, bool topDown, uint64_t seed) {
    const uint64_t stride = bmpgen::RowStride(width, bits);
    const auto bytes = static_cast<uint32_t>(stride * static_cast<uint64_t>(height));
    const std::vector<uint8_t> rows = RandomRows(bytes, seed);
    uint64_t h = Fnv1a(nullptr, 0);
    for (int32_t r = 0; r < height; ++r) {
      const auto t = static_cast<uint64_t>(topDown ? height - 1 - r : r);
      h = Fnv1a(rows.data() + t * stride, stride, h);
    }
    Add(name, "raw", bits, 0, topDown, rows, bytes, h);
  }
  // Uncompressed rows whose pixels must be repacked: 5-6-5 at 16 bits, which
  // reach the viewer as 5-5-5, green losing its lowest bit.
  void Masked(const char* name, uint64_t seed) {
    const auto bytes =
        static_cast<uint32_t>(bmpgen::RowStride(width, 16) * static_cast<uint64_t>(height));
    const std::vector<uint8_t> rows = RandomRows(bytes, seed);
    std::vector<uint8_t> out(bytes);
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
      const uint32_t w = rows[i] | uint32_t{rows[i + 1]} << 8;
      const uint32_t v = (w >> 11) << 10 | (w >> 6 & 31) << 5 | (w & 31);
      out[i] = static_cast<uint8_t>(v);
      out[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    Add(name, "masked", 16, 3, false, rows, bytes, Fnv1a(out.data(), out.size()));
  }
  template <typename Stream>
  void Rle(const char* name, const char* kind, bool nibbles, Stream stream) {
    Canvas c{static_cast<uint16_t>(nibbles ? 4 : 8), width, height};
    const std::vector<uint8_t> data = stream(c);
    Add(name, kind, c.bits, nibbles ? 2 : 1, false, data,
        static_cast<uint32_t>(c.block.size()), Fnv1a(c.block.data(), c.block.size()));
  }
  // RLE24 of long runs behind the OS/2 2.x header; the output is 24-bit rows.
  void Rle24(const char* name, uint64_t seed) {
    std::vector<uint8_t> block;
    const std::vector<uint8_t> data = LongRuns24(width, height, block, seed);
    Add(name, "runs", 24, 4, false, data, static_cast<uint32_t>(block.size()),
        Fnv1a(block.data(), block.size()), 64);
  }
  // The scanned page twice: its Huffman 1D strip behind the OS/2 2.x header,
  // and its rows uncompressed, the figure the strip is read against. Stream
  // row y is stored row y in both (bottom-up), bit 1 black (palette index 1).
  bool Page(const std::string& pageDir) {
    const std::vector<uint8_t> strip = ReadWhole(pageDir + "/page.g3");
    const std::vector<uint8_t> rows = ReadWhole(pageDir + "/page.rows");
    if (strip.empty() || rows.size() < 8) return false;
    uint32_t w, h;
    std::memcpy(&w, rows.data(), 4);
    std::memcpy(&h, rows.data() + 4, 4);
    const uint64_t packed = (w + 7) / 8, stride = bmpgen::RowStride(w, 1);
    if (w == 0 || h == 0 || rows.size() != 8 + packed * h) return false;
    std::vector<uint8_t> block(stride * h, 0);
    for (uint64_t y = 0; y < h; ++y) {
      std::memcpy(&block[y * stride], &rows[8 + y * packed], packed);
    }
    const uint64_t hash = Fnv1a(block.data(), block.size());
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    Add("huff1d-page", "huffman", 1, 3, false, strip, static_cast<uint32_t>(block.size()),
        hash, 64);
    Add("mono1-page", "raw", 1, 0, false, block, static_cast<uint32_t>(block.size()), hash);
    width = height = kSide;
    return true;
  }
  // 64-bit BI_RGB pixels; the output is 32-bit rows, blue, green, red, alpha.
  void Wide(const char* name, uint64_t seed) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    std::vector<uint8_t> data(pixels * 8), out(pixels * 4);
    uint8_t srgb[8193];
    for (int32_t v = 0; v <= 8192; ++v) srgb[v] = SrgbCode(v);
    Random r{seed};
    for (uint64_t i = 0; i < pixels; ++i) {
      for (uint64_t c = 0; c < 4; ++c) {
        const int16_t v = Channel(r);
        const auto u = static_cast<uint16_t>(v);
        data[8 * i + 2 * c] = static_cast<uint8_t>(u);
        data[8 * i + 2 * c + 1] = static_cast<uint8_t>(u >> 8);
        out[4 * i + c] = c == 3 ? AlphaCode(v) : srgb[std::clamp<int32_t>(v, 0, 8192)];
      }
    }
    Add(name, "wide", 64, 0, false, data, static_cast<uint32_t>(out.size()),
        Fnv1a(out.data(), out.size()));
  }
  void Add(const char* name, const char* kind, uint16_t bits, uint32_t compression,
           bool topDown, const std::vector<uint8_t>& data, uint32_t outBytes,
           uint64_t outHash, uint32_t headerSize = 40) {
    const std::string file = std::string(name) + ".bmp";
    const auto size = static_cast<uint32_t>(data.size());
    const int32_t stored = topDown ? -height : height;
    if (!WriteFile(dir + "/" + file, Headers(width, stored, bits, compression, size, headerSize), data)) {
      std::fprintf(stderr, "gen_pictures: cannot write %s\n", file.c_str());
      ok = false;
      return;
    }
    std::fprintf(f, "%s %s %s %d %d %u %u\n", name, kind, file.c_str(), width,
                 stored, bits, outBytes);
    std::fprintf(expected, "%s %016llx\n", name, static_cast<unsigned long long>(outHash));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_pictures <dir> <page dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  FILE* f = std::fopen((dir + "/pictures.txt.tmp").c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "gen_pictures: cannot write into %s\n", dir.c_str());
    return 1;
  }
  FILE* expected = std::fopen((dir + "/expected.txt").c_str(), "w");
  if (expected == nullptr) {
    std::fprintf(stderr, "gen_pictures: cannot write into %s\n", dir.c_str());
    return 1;
  }
  Manifest m{f, expected, dir};
  m.Raw("rgb24-bottomup", 24, false, 1);
  m.Raw("rgb24-topdown", 24, true, 2);
  m.Raw("pal8", 8, false, 3);
  m.Raw("mono1", 1, false, 4);
  m.Masked("rgb16-565", 9);
  m.Rle("rle8-longruns", "runs", false, [](Canvas& c) { return LongRuns(c, 5); });
  m.Rle("rle8-onepixel", "worst", false, [](Canvas& c) { return OnePixelRuns(c); });
  m.Rle("rle8-absolute3", "worst", false, [](Canvas& c) { return AbsoluteRunsOf3(c, 6); });
  m.Rle("rle4-longruns", "runs", true, [](Canvas& c) { return LongRuns(c, 7); });
  m.Rle("rle4-onepixel", "worst", true, [](Canvas& c) { return OnePixelRuns(c); });
  m.Rle("rle4-absolute3", "worst", true, [](Canvas& c) { return AbsoluteRunsOf3(c, 8); });
  m.Rle24("rle24-longruns", 10);
  if (!m.Page(argv[2])) {
    std::fprintf(stderr, "gen_pictures: no page.g3 and page.rows in %s\n", argv[2]);
    return 1;
  }
  m.Wide("rgb64", 11);
  // The small pictures, in a manifest of their own (only wine_bench times
  // them, each call many times over): a thumbnail of 160 x 160 and a screen
  // of 1024 x 768, each in the five forms that folders of them mostly hold.
  FILE* small = std::fopen((dir + "/small.txt").c_str(), "w");
  if (small == nullptr) {
    std::fprintf(stderr, "gen_pictures: cannot write into %s\n", dir.c_str());
    return 1;
  }
  m.f = small;
  const struct {
    const char* prefix;
    int32_t width, height;
  } sizes[] = {{"thumb", 160, 160}, {"screen", 1024, 768}};
  uint64_t seed = 20;
  for (const auto& size : sizes) {
    m.width = size.width;
    m.height = size.height;
    const std::string prefix = size.prefix;
    m.Raw((prefix + "-rgb24").c_str(), 24, false, seed++);
    m.Raw((prefix + "-pal8").c_str(), 8, false, seed++);
    m.Raw((prefix + "-mono1").c_str(), 1, false, seed++);
    const uint64_t s8 = seed++, s4 = seed++;
    m.Rle((prefix + "-rle8").c_str(), "runs", false, [s8](Canvas& c) { return LongRuns(c, s8); });
    m.Rle((prefix + "-rle4").c_str(), "runs", true, [s4](Canvas& c) { return LongRuns(c, s4); });
  }
  if (std::fclose(f) != 0 || std::fclose(small) != 0 || std::fclose(expected) != 0 || !m.ok) {
    return 1;
  }
  // The manifest appears only when every picture is complete.
  return std::rename((dir + "/pictures.txt.tmp").c_str(), (dir + "/pictures.txt").c_str()) == 0 ? 0 : 1;
}
