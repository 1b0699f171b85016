// Memory images at their worst, and the same bytes as a file.
//
// A host hands the module a memory image without its length, so the module
// must find out itself how far it may read. Every fixture here is placed so
// that its last byte lies just before a no-access page: one byte read too far
// is an access violation, and a crash under wine fails the test. The same
// bytes are then given as a file, and both ways must agree: the same results,
// the same picture information and text, the same two blocks byte for byte,
// the same number of progress calls. After every call by name the file must
// open at once without sharing, so no handle was left behind.
//
// Fixtures with hostile headers (cut short, absurd sizes and offsets) need
// only give results a host can expect; the sound ones give fixed pixels.
#include "tests/wine/loading.h"

namespace {

constexpr unsigned Codes(std::initializer_list<int> codes) {
  unsigned mask = 0;
  for (int c : codes) mask |= 1u << c;
  return mask;
}
constexpr int kAny = -1;

struct Case {
  const char* name;
  Bytes bmp;
  int wantSupported;     // 1, 0 or kAny
  unsigned infoCodes;    // results GetPictureInfo may give
  unsigned pictureCodes; // results GetPicture may give
  const char* wantPixels = nullptr;  // hex of the pixel block, when fixed
};

// What one source gives: every result and every byte handed over.
struct Outcome : Received {
  int32_t supported = -100;

  bool operator==(const Outcome&) const = default;
};

// The two blocks of a successful GetPicture describe each other: a
// BITMAPINFO of 44 + 4 x biClrUsed bytes, BI_RGB and bottom-up, and a pixel
// block of exactly biSizeImage = stride x height bytes; both unlocked.
void CheckBlocksAgree(HLOCAL hInfo, HLOCAL hBm, const Bytes& info) {
  CHECK_EQ(LocalFlags(hInfo) & LMEM_LOCKCOUNT, 0u);
  CHECK_EQ(LocalFlags(hBm) & LMEM_LOCKCOUNT, 0u);
  if (!CHECK(info.size() >= 44)) return;
  const uint32_t width = Get32(info, 4);
  const uint32_t height = Get32(info, 8);
  const uint32_t bitCount = Get16(info, 14);
  CHECK_EQ(Get32(info, 0), 40u);
  CHECK(static_cast<int32_t>(height) >= 0);
  CHECK_EQ(Get16(info, 12), 1u);
  CHECK_EQ(Get32(info, 16), 0u);
  CHECK_EQ(uint64_t{info.size()}, 44 + 4 * uint64_t{Get32(info, 32)});
  const uint64_t size = RowStride(static_cast<int32_t>(width), bitCount) * height;
  CHECK_EQ(uint64_t{Get32(info, 20)}, size);
  CHECK_EQ(uint64_t{LocalSize(hBm)}, size);
  CHECK_EQ(Get32(info, info.size() - 4), 0u);
}

Outcome Run(const Plugin& plugin, const Case& c, const char* buf, bool memory,
            const std::string& file) {
  Outcome o;
  const uint32_t flags = memory ? 1 : 0;
  auto closed = [&] {
    if (!memory) CHECK(OpensExclusively(file));
  };
  o.supported = memory ? plugin.IsSupported(reinterpret_cast<const char*>(2),
                                            reinterpret_cast<uintptr_t>(buf))
                       : plugin.IsSupported(buf, 0xFFFF);
  closed();
  CHECK(o.supported == 0 || o.supported == 1);
  if (c.wantSupported != kAny) CHECK_EQ(o.supported, c.wantSupported);

  PictureInfo info;
  std::memset(&info, 0, sizeof info);
  o.infoResult = plugin.GetPictureInfo(buf, 0, flags, &info);
  closed();
  CHECK((c.infoCodes >> (o.infoResult & 31) & 1) != 0 && o.infoResult >= 0 &&
        o.infoResult < 32);
  if (o.infoResult == 0) {
    o.record.assign(reinterpret_cast<uint8_t*>(&info),
                    reinterpret_cast<uint8_t*>(&info) + kRecordBytes);
    if (info.hInfo != nullptr) {
      CHECK_EQ(GlobalSize(info.hInfo), 1024u);
      o.text = InfoText(info.hInfo);
      CHECK(o.text.size() <= 61);
      GlobalFree(info.hInfo);
    }
  }

  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  g_progress = ProgressLog{};
  o.pictureResult = plugin.GetPicture(buf, 0, flags, &hInfo, &hBm, LogProgress, 0);
  o.calls = g_progress.calls;
  closed();
  CHECK((c.pictureCodes >> (o.pictureResult & 31) & 1) != 0 && o.pictureResult >= 0 &&
        o.pictureResult < 32);
  if (o.pictureResult == 0) {
    o.infoBlock = LocalBytes(hInfo);
    o.pixelBlock = LocalBytes(hBm);
    CheckBlocksAgree(hInfo, hBm, o.infoBlock);
    LocalFree(hInfo);
    LocalFree(hBm);
    if (c.wantPixels != nullptr) CHECK_EQ(o.pixelBlock, Hex(c.wantPixels));
  }
  return o;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const unsigned ok = Codes({0});

  const Layout sound{.width = 3, .height = 2, .bitCount = 8, .xPels = 2835, .yPels = 2835,
                     .clrUsed = 4,
                     .palette = Hex("00 00 00 00 FF 00 00 00 00 FF 00 00 00 00 FF 00"),
                     .pixels = Hex("01 02 03 00 03 02 01 00")};
  cases.push_back({"a sound 8-bit picture", Build(sound), 1, ok, ok,
                   "01 02 03 00 03 02 01 00"});

  Layout cut = sound;
  cut.pixels = Hex("01 02 03 00 03");
  cases.push_back({"pixel data cut short", Build(cut), 1, ok, ok,
                   "01 02 03 00 03 00 00 00"});

  const Layout os2{.headerSize = 12, .width = 33, .height = -2, .bitCount = 1,
                   .palette = Hex("10 20 30 40 50 60"),
                   .pixels = Hex("F0 0F AA 55 80 00 00 00 01 02 03 04 80 00 00 00")};
  cases.push_back({"an OS/2 picture stored top-down", Build(os2), 1, ok, ok,
                   "01 02 03 04 80 00 00 00 F0 0F AA 55 80 00 00 00"});

  Layout v5 = sound;
  v5.headerSize = 124;  // zeros after the first 40 bytes
  v5.masks = false;
  v5.clrUsed = 0;
  v5.palette = Bytes(1024, 0x77);
  cases.push_back({"a 124-byte header and 256 colours", Build(v5), 1, ok, ok,
                   "01 02 03 00 03 02 01 00"});

  // A declared header size of 16: the 40 bytes after the file header run on
  // into the colour table and the pixels, and both ways must read the same.
  const Layout short16{.headerSize = 16, .width = 3, .height = 2, .bitCount = 8,
                       .palette = Hex("00 00 00 00 10 00 00 00 13 0B 00 00 00 00 00 00"),
                       .pixels = Hex("04 00 00 00 01 02 03 00"), .headerBytes = 16};
  cases.push_back({"a declared header size of 16", Build(short16), 1, ok, ok,
                   "04 00 00 00 01 02 03 00"});

  // Its header reads as zeros: depth 0, no picture that the module reads.
  cases.push_back({"the file header alone", Hex("42 4D 0E 00 00 00 00 00 00 00 36 00 00 00"),
                   1, Codes({2}), Codes({2})});
  cases.push_back({"just \"BM\"", Hex("42 4D"), kAny, Codes({0, 2}), Codes({0, 2, 4})});
  cases.push_back({"\"BM\" and half a file header", Hex("42 4D 36 00 00 00 00 00 00 00 36"),
                   kAny, Codes({0, 2}), Codes({0, 2, 4})});

  Layout huge = sound;
  huge.headerSize = 0x7FFFFFF0;
  huge.headerBytes = 40;
  huge.clrUsed = 2;
  huge.palette = Bytes{};
  cases.push_back({"a header size of 0x7FFFFFF0", Build(huge), 1, ok, Codes({0, 4}),
                   "01 02 03 00 03 02 01 00"});

  Layout far24{.width = 3, .height = 2, .bitCount = 24, .palette = Bytes{},
               .pixels = Bytes(24, 0x99), .offBits = 0x7FFFFFFF};
  cases.push_back({"a bfOffBits of 0x7FFFFFFF", Build(far24), 1, ok, ok,
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"});
  far24.offBits = 0x80000000;
  cases.push_back({"a bfOffBits of 0x80000000", Build(far24), 0, Codes({2}), Codes({2})});
  far24.offBits = 0;
  cases.push_back({"a bfOffBits of 0", Build(far24), 0, Codes({2}), Codes({2})});

  // Counts whose 44 + 4 x P would wrap in 32 bits (0x3FFFFFF5 to exactly
  // 0): the output's table has no more than the 256 entries that 8 bits
  // index, and the picture loads.
  for (uint32_t count : {0xFFFFFFFFu, 0x3FFFFFF5u}) {
    Layout colours = sound;
    colours.clrUsed = count;
    colours.palette = Hex("01 02 03 00 04 05 06 00");
    cases.push_back({count == 0xFFFFFFFFu ? "a colour count of 0xFFFFFFFF"
                                          : "a colour count of 0x3FFFFFF5",
                     Build(colours), 1, ok, ok});
  }

  Layout table = sound;
  table.clrUsed = 0;
  table.palette = Hex("01 02 03 00 04 05 06 00");
  table.offBits = 54 + 1024;  // the colour table and the pixels are not there
  table.pixels = Bytes{};
  cases.push_back({"a colour table cut short", Build(table), 1, ok, Codes({0, 4}),
                   "00 00 00 00 00 00 00 00"});

  struct Size {
    const char* name;
    int32_t width, height;
    uint16_t bitCount;
    unsigned infoCodes, pictureCodes;
  };
  const Size sizes[] = {
      {"width and height 0x7FFFFFFF", 0x7FFFFFFF, 0x7FFFFFFF, 24, ok, Codes({4})},
      {"a row of exactly 4 GiB", 0x40000000, 1, 32, ok, Codes({4})},
      {"a picture of exactly 4 GiB", 1, 0x40000000, 32, ok, Codes({4})},
      {"a top-down picture of 4 GiB", 1, -0x40000000, 32, ok, Codes({4})},
      {"width -5", -5, 2, 24, ok, Codes({0, 2, 4})},
      {"height -2147483648", 3, INT32_MIN, 24, Codes({0, 2}), Codes({0, 2, 4})},
      {"width 0, height 3", 0, 3, 8, ok, ok},
      {"height 0", 3, 0, 8, ok, ok},
  };
  for (const Size& s : sizes) {
    const Layout fields{.width = s.width, .height = s.height, .bitCount = s.bitCount,
                        .palette = s.bitCount == 8 ? Bytes(1024, 0x33) : Bytes{},
                        .pixels = Hex("11 22 33 44 55 66 77 88")};
    cases.push_back({s.name, Build(fields), 1, s.infoCodes, s.pictureCodes});
  }
  return cases;
}

}  // namespace

// The module's block moves choose their instructions by how the source and
// the destination lie to each other within a page (some processors slow down
// when they nearly alias). A picture placed at every byte offset of a page
// meets every such distance, with rows long enough for the word moves, and
// every copy must still hand over the rows as stored.
void CheckEveryPlacement(const Plugin& plugin) {
  g_case = "every placement in a page";
  bmpgen::Layout l;
  l.width = 97;  // 292-byte rows: no row is a whole number of words
  l.height = 3;
  l.bitCount = 24;
  l.masks = false;
  const Bytes bmp = bmpgen::Build(l);
  const size_t offBits = bmpgen::Get32(bmp, 10);
  const Bytes rows(bmp.begin() + static_cast<std::ptrdiff_t>(offBits), bmp.end());
  std::vector<uint8_t> page(2 * 4096 + bmp.size());
  uint8_t* base = page.data() + (4096 - reinterpret_cast<uintptr_t>(page.data()) % 4096);
  int wrong = 0;
  for (size_t at = 0; at < 4096; ++at) {
    std::memcpy(base + at, bmp.data(), bmp.size());
    HLOCAL hInfo = nullptr, hBm = nullptr;
    const int32_t r = plugin.GetPicture(reinterpret_cast<const char*>(base + at),
                                        static_cast<HostValue>(bmp.size()), 1, &hInfo,
                                        &hBm, nullptr, 0);
    if (r != 0) {
      CHECK_EQ(r, 0);
      return;
    }
    const Bytes have = LocalBytes(hBm);
    if (have != rows && wrong++ == 0) {
      size_t first = 0;
      while (first < have.size() && first < rows.size() && have[first] == rows[first]) ++first;
      std::printf("  the image at offset %zu of a page: %zu bytes handed over, want %zu; "
                  "the first to differ is byte %zu\n",
                  at, have.size(), rows.size(), first);
    }
    LocalFree(hInfo);
    LocalFree(hBm);
  }
  CHECK_EQ(wrong, 0);
  g_case.clear();
}

// By name the rows come through the kernel's copy out of the file's pages,
// which slows down as the module's own block moves do when the block nearly
// aliases the rows' place in the file; the module then reads them another
// way. Pictures large enough for a block of its own mapping (which wine puts
// 32 or 64 bytes into a page), with their rows starting on either side of
// the distances that alias there in either width, bottom-up and top-down,
// must hand over the rows as stored.
void CheckRowsByNameAtEveryDistance(const Plugin& plugin) {
  const std::string file = "memory_image_test_rows.bmp";
  for (const int64_t gap : {0, 6, 9, 10, 40, 4042, 4062, 4073, 4074, 4090}) {
    for (const bool topDown : {false, true}) {
      g_case = "rows by name " + std::to_string(54 + gap) + " bytes into the file" +
               (topDown ? ", top-down" : "");
      bmpgen::Layout l;
      l.width = 700;  // 2100-byte rows: a row is no whole number of pages or words
      l.height = topDown ? -500 : 500;
      l.bitCount = 24;
      l.masks = false;
      l.palette = Bytes(static_cast<size_t>(gap), 0);
      Bytes rows(2100 * 500);
      for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
      }
      l.pixels = rows;
      WriteFileBytes(file, bmpgen::Build(l));
      HLOCAL hInfo = nullptr, hBm = nullptr;
      const int32_t r = plugin.GetPicture(file.c_str(), 0, 0, &hInfo, &hBm, nullptr, 0);
      CHECK_EQ(r, 0);
      if (r != 0) continue;
      Bytes want(rows.size());
      for (size_t t = 0; t < 500; ++t) {
        const size_t stored = topDown ? 499 - t : t;
        std::memcpy(want.data() + stored * 2100, rows.data() + t * 2100, 2100);
      }
      const Bytes have = LocalBytes(hBm);
      CHECK(have == want);
      LocalFree(hInfo);
      LocalFree(hBm);
    }
  }
  DeleteFileA(file.c_str());
  g_case.clear();
}

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  CheckEveryPlacement(plugin);
  CheckRowsByNameAtEveryDistance(plugin);
  const std::string file = "memory_image_test.bmp";
  for (const Case& c : Cases()) {
    g_case = c.name;
    WriteFileBytes(file, c.bmp);
    GuardedImage image(c.bmp);
    const Outcome fromMemory = Run(plugin, c, image.data(), true, file);
    const Outcome fromFile = Run(plugin, c, file.c_str(), false, file);
    if (!(fromMemory == fromFile)) {
      ++g_failures;
      std::printf("%s:%d: %s: memory and file differ\n", __FILE__, __LINE__, c.name);
      for (const Outcome* o : {&fromMemory, &fromFile}) {
        std::printf("  %s: IsSupported %d, GetPictureInfo %d, record %s, text %s,\n"
                    "    GetPicture %d, %d calls, info %s,\n    pixels %s\n",
                    o == &fromMemory ? "memory" : "file", o->supported, o->infoResult,
                    Show(o->record).c_str(), Show(o->text).c_str(), o->pictureResult,
                    o->calls, Show(o->infoBlock).c_str(), Show(o->pixelBlock).c_str());
      }
    }
    // Uncompressed rows report once per row that the data reaches, and once
    // for all the rows after those; rows without bytes once in all.
    if (fromFile.pictureResult == 0 && fromFile.infoBlock.size() >= 44) {
      const Bytes& info = fromFile.infoBlock;
      const uint32_t rows = Get32(info, 8);
      const uint64_t stride = bmpgen::RowStride(static_cast<int32_t>(Get32(info, 4)),
                                                Get16(info, 14));
      const uint64_t offset = Get32(c.bmp, 10);
      const bool os2 = Get32(c.bmp, 14) == 12;
      const uint64_t declared = os2 ? 0 : Get32(c.bmp, 34);
      uint64_t avail = c.bmp.size() > offset ? c.bmp.size() - offset : 0;
      const uint64_t read = declared != 0 ? declared : stride * rows;
      if (avail > read) avail = read;
      const uint64_t held = stride == 0 ? 0 : std::min<uint64_t>((avail + stride - 1) / stride, rows);
      CHECK_EQ(uint64_t(fromFile.calls), held + (held < rows ? 1 : 0));
    }
  }
  DeleteFileA(file.c_str());
  return Finish("memory_image_test");
}
