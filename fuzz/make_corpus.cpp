// Writes the seed corpora of the fuzz targets into a directory, one
// subdirectory per target:
//   fuzz_plugin/  every sound and malformed bitmap, each with the two
//                 trailing bytes that choose the host's mode and cancel row
//                 (run-length ones also with a long stream), half of them
//                 also in the output form that every viewer shows
//   fuzz_faults/  every sound and malformed bitmap as it stands
//   fuzz_rle/     every run-length stream behind its 5-byte picture header,
//                 and long streams of every kind and of the worst cases
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/common/bitmap_maker.h"
#include "tests/common/masked_pictures.h"
#include "tests/common/os2_files.h"

namespace {

bool WriteFile(const std::string& path, const bmpgen::Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() ||
                  std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The fuzz_rle header: flags (bit 0 RLE4, bit 1 top-down, bits 2-4 = 7: the
// format's own bit count), width and height in 16 bits each.
bmpgen::Bytes RleInput(const bmpgen::Stream& s, bool rle4) {
  const bool topDown = s.height < 0;
  const uint32_t h = static_cast<uint32_t>(topDown ? -s.height : s.height);
  bmpgen::Bytes b{static_cast<uint8_t>((rle4 ? 1 : 0) | (topDown ? 2 : 0) | 7 << 2)};
  bmpgen::Put16(b, static_cast<uint32_t>(s.width));
  bmpgen::Put16(b, h);
  const bmpgen::Bytes stream = bmpgen::Hex(s.hex);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// Rows of the format's worst cases, wide enough for the decoders' fast paths:
// stretches of one-pixel runs and of absolute runs of 3, each row starting
// on an even or (after a run of 1) an odd column, the stretches ending in a
// run of 2 or an absolute run of 4 or 5 now and then.
bmpgen::Bytes WorstStream(int32_t width, int32_t height, bool rle4) {
  bmpgen::Bytes b;
  uint32_t state = 7;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int32_t row = 0; row < height; ++row) {
    int32_t x = 0;
    if (row % 2 != 0) {
      b.insert(b.end(), {1, static_cast<uint8_t>(next(256))});
      x = 1;
    }
    while (x + 5 <= width) {
      if (next(2) == 0) {
        for (uint32_t k = 1 + next(40); k > 0 && x + 5 <= width; --k, ++x) {
          b.insert(b.end(), {static_cast<uint8_t>(next(8) == 0 ? 2 : 1),
                             static_cast<uint8_t>(next(256))});
          x += b[b.size() - 2] - 1;
        }
      } else {
        for (uint32_t k = 1 + next(40); k > 0 && x + 5 <= width; --k) {
          const uint32_t n = next(8) == 0 ? 4 + next(2) : 3;
          const uint32_t bytes = rle4 ? (n + 1) / 2 : n;
          b.insert(b.end(), {0, static_cast<uint8_t>(n)});
          for (uint32_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(next(256)));
          if (bytes & 1) b.push_back(0);
          x += static_cast<int32_t>(n);
        }
      }
    }
    b.insert(b.end(), {0, 0});
  }
  b.insert(b.end(), {0, 1});
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  for (const char* sub : {"", "/fuzz_plugin", "/fuzz_faults", "/fuzz_rle"}) {
    mkdir((root + sub).c_str(), 0755);
  }
  bool ok = true;
  int k = 0;
  const std::vector<bmpgen::Sample> sound = bmpgen::SoundSet();
  for (const bmpgen::Sample& s : sound) {
    ok = ok && WriteFile(root + "/fuzz_faults/" + s.name, s.bytes);
    // Alternate memory and file mode, and from picture to picture the two
    // output forms; cancel some pictures at their second row, keep the
    // callback for most.
    for (int variant = 0; variant < 2; ++variant, ++k) {
      bmpgen::Bytes b = s.bytes;
      b.push_back(static_cast<uint8_t>(k % 3 == 0 ? 1 : 0xFF));
      b.push_back(static_cast<uint8_t>(variant | (k % 5 & 3) << 1 | (k / 2 % 2) << 3 |
                                       (k % 7 == 0 ? 0x10 : 0)));
      ok = ok && WriteFile(root + "/fuzz_plugin/" + s.name + "_" +
                               (variant ? "file" : "memory"),
                           b);
    }
  }
  // Run-length pictures once more by name with a long stream, whose units
  // meet the cuts between the reads of the module.
  for (const bmpgen::Sample& s : sound) {
    if (s.name.rfind("rle", 0) != 0) continue;
    bmpgen::Bytes b = s.bytes;
    b.push_back(static_cast<uint8_t>(k++ % 64));
    b.push_back(0x21);
    ok = ok && WriteFile(root + "/fuzz_plugin/" + s.name + "_long", b);
  }
  // Every mask layout, bottom-up, top-down and cut inside a row, in both
  // modes.
  int m = 0;
  for (const masked::Case& c : masked::Cases()) {
    for (const masked::Variant v : masked::kVariants) {
      bmpgen::Bytes b = masked::File(c, v);
      b.push_back(0xFF);
      b.push_back(static_cast<uint8_t>((m & 1) | (m & 2) << 2));
      ok = ok && WriteFile(root + "/fuzz_plugin/masks_" + std::to_string(m++), b);
    }
  }
  for (const bmpgen::Sample& s : bmpgen::MalformedSet()) {
    bmpgen::Bytes b = s.bytes;
    b.push_back(0xFF);
    b.push_back(static_cast<uint8_t>((k & 1) | (k & 2) << 2));
    ++k;
    ok = ok && WriteFile(root + "/fuzz_plugin/" + s.name, b);
    ok = ok && WriteFile(root + "/fuzz_faults/" + s.name, s.bytes);
  }
  // OS/2 arrays, icons and pointers, sound and faulty, by name and in
  // memory, in both output forms.
  for (const bmpgen::Sample& s : bmpgen::Os2Samples()) {
    ok = ok && WriteFile(root + "/fuzz_faults/" + s.name, s.bytes);
    for (int variant = 0; variant < 4; ++variant) {
      bmpgen::Bytes b = s.bytes;
      b.push_back(0xFF);
      b.push_back(static_cast<uint8_t>((variant & 1) | (variant & 2) << 2));
      ok = ok && WriteFile(root + "/fuzz_plugin/" + s.name + "_" + std::to_string(variant), b);
    }
  }
  for (const bmpgen::Stream& s : bmpgen::Rle8Streams()) {
    ok = ok && WriteFile(root + "/fuzz_rle/" + s.name, RleInput(s, false));
  }
  for (const bmpgen::Stream& s : bmpgen::Rle4Streams()) {
    ok = ok && WriteFile(root + "/fuzz_rle/" + s.name, RleInput(s, true));
  }
  for (int rle4 = 0; rle4 < 2; ++rle4) {
    for (int topDown = 0; topDown < 2; ++topDown) {
      bmpgen::Bytes b{static_cast<uint8_t>(rle4 | topDown << 1 | 7 << 2)};
      bmpgen::Put16(b, 61);
      bmpgen::Put16(b, 40);
      const bmpgen::Bytes stream = bmpgen::MixedStream(61, 40, rle4 != 0);
      b.insert(b.end(), stream.begin(), stream.end());
      ok = ok && WriteFile(root + "/fuzz_rle/" + (rle4 ? "rle4" : "rle8") +
                               "_mixed" + (topDown ? "_topdown" : ""),
                           b);
      bmpgen::Bytes w{static_cast<uint8_t>(rle4 | topDown << 1 | 7 << 2)};
      bmpgen::Put16(w, 700);
      bmpgen::Put16(w, 12);
      const bmpgen::Bytes worst = WorstStream(700, 12, rle4 != 0);
      w.insert(w.end(), worst.begin(), worst.end());
      ok = ok && WriteFile(root + "/fuzz_rle/" + (rle4 ? "rle4" : "rle8") +
                               "_worst" + (topDown ? "_topdown" : ""),
                           w);
    }
  }
  // Pictures as large as a header can make them (fuzz_rle.cpp): rows of
  // 2^31 bytes, of 2^32 - 4 and of 2^35, a billion rows of 4 bytes, each
  // with a stream of a few units.
  struct Extreme {
    const char* name;
    bool rle4;
    uint32_t width;
    int32_t height;
    uint16_t bits;
  };
  const Extreme kExtremes[] = {
      {"rle4_row_2pow31_bytes", true, 0x7FFFFFFF, 1, 8},
      {"rle8_row_2pow31_bytes_top_down", false, 0x7FFFFFFF, -1, 8},
      {"rle8_row_2pow32_less_4_bytes", false, 0x3FFFFFFF, 1, 32},
      {"rle4_rows_2pow35_bytes", true, 0x40000000, 0x40000000, 256},
      {"rle4_2pow30_rows_of_4_bytes_top_down", true, 1, -0x3FFFFFFF, 32},
      {"rle8_2pow30_rows_of_4_bytes", false, 1, 0x3FFFFFFF, 32},
  };
  for (const Extreme& e : kExtremes) {
    bmpgen::Bytes b{static_cast<uint8_t>(0x20 | (e.rle4 ? 1 : 0))};
    bmpgen::Put32(b, e.width);
    bmpgen::Put32(b, static_cast<uint32_t>(e.height));
    bmpgen::Put16(b, e.bits);
    const bmpgen::Bytes stream = bmpgen::Hex("04 12 00 00 03 34 00 02 01 00 02 56 00 02 03 07 FF 99 00 01");
    b.insert(b.end(), stream.begin(), stream.end());
    ok = ok && WriteFile(root + "/fuzz_rle/" + e.name, b);
  }
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the corpus\n", argv[0]);
    return 1;
  }
  return 0;
}
