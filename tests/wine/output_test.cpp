// What the real module hands a viewer that it could not repair itself:
// pixels with colour masks repacked into the BI_RGB layout of their depth,
// colour tables no larger than the depth indexes (viewers copy them into
// tables of 256 entries), and no freed handle left in the host's variables
// after a load that failed. Each picture by name and from memory that ends
// before a no-access page.
#include "tests/common/masked_pictures.h"
#include "tests/wine/loading.h"

namespace {

// The picture by name and from memory: both must give the same blocks.
Loaded LoadBoth(const Plugin& plugin, const Bytes& file) {
  return LoadBothWays(plugin, file, "output_test.bmp");
}

void MaskedPictures(const Plugin& plugin) {
  for (const masked::Case& c : masked::Cases()) {
    for (const masked::Variant v : masked::kVariants) {
      g_case = std::string(c.name) + ", " + masked::VariantName(v);
      const Bytes file = masked::File(c, v);
      const Loaded l = LoadBoth(plugin, file);
      if (!CHECK_EQ(l.result, 0)) continue;
      CHECK_EQ(l.info.size(), 44u);
      CHECK_EQ(Get16(l.info, 14), c.bitCount);
      CHECK_EQ(Get32(l.info, 16), 0u);
      CHECK_EQ(Get32(l.info, 32), 0u);
      CHECK_EQ(l.pixels, masked::Expected(c, file, v));
    }
  }
  g_case.clear();
}

// Declared counts above what the depth indexes and above 256: the table has
// 2^depth entries (256 at most), the file's first ones, and biClrUsed says so.
void ColourTables(const Plugin& plugin) {
  struct Case {
    uint16_t bits;
    uint32_t declared;
    uint32_t want;
  };
  const Case cases[] = {
      {1, 3, 2},      {1, 300, 2},     {4, 17, 16},         {4, 0xFFFFFFFF, 16},
      {8, 257, 256},  {8, 305402420, 256}, {24, 300, 256}, {24, 0xFFFFFFFF, 256},
      {8, 200, 200},
  };
  for (const Case& c : cases) {
    g_case = std::to_string(c.bits) + " bits declaring " + std::to_string(c.declared);
    Bytes palette;
    const uint32_t stored = c.declared < 300 ? c.declared : 300;
    for (uint32_t i = 0; i < stored * 4; ++i) palette.push_back(static_cast<uint8_t>(i * 5 + 3));
    const Bytes file = Build({.width = 3, .height = 2, .bitCount = c.bits, .clrUsed = c.declared,
                              .palette = palette, .pixels = Bytes(24, 0x11)});
    const Loaded l = LoadBoth(plugin, file);
    if (!CHECK_EQ(l.result, 0)) continue;
    CHECK_EQ(l.info.size(), 44 + 4 * c.want);
    CHECK(l.info.size() <= 1068);
    CHECK_EQ(Get32(l.info, 32), c.want);
    const Bytes table(l.info.begin() + 40, l.info.end() - 4);
    const Bytes want = c.bits <= 8 ? Bytes(palette.begin(), palette.begin() + 4 * c.want)
                                   : Bytes(4 * c.want, 0);
    CHECK_EQ(table, want);
  }
  g_case.clear();
}

// A failed load frees its blocks and leaves the host's variables null; one
// of a file that is no bitmap leaves them as they were.
void HandlesAfterFailure(const Plugin& plugin) {
  const Bytes huge = Build({.width = 0x10000, .height = 0x10000, .bitCount = 32,
                            .palette = Bytes{}, .pixels = Bytes{}});
  const Bytes sound = Build({.width = 3, .height = 2, .bitCount = 24, .palette = Bytes{},
                             .pixels = Bytes(24, 0x21)});
  Layout l565;
  l565.width = 3;
  l565.height = 2;
  l565.bitCount = 16;
  l565.compression = 3;  // 5-6-5 masks after the header
  const Bytes masked = Build(l565);
  const Bytes notBmp = Hex("4D 42 00 00 00 00 00 00 00 00 36 00 00 00");
  struct Case {
    const char* name;
    const Bytes& file;
    ProgressFn progress;
    int32_t want;
  };
  const Case cases[] = {
      {"no pixel block (16 GiB of rows)", huge, nullptr, 4},
      {"cancelled", sound, LogProgress, 1},
      {"cancelled, masked pixels", masked, LogProgress, 1},
      {"not a bitmap", notBmp, nullptr, 2},
  };
  const auto kHostInfo = reinterpret_cast<HLOCAL>(uintptr_t{0x1230});
  const auto kHostBm = reinterpret_cast<HLOCAL>(uintptr_t{0x4560});
  const std::string name = "output_test_failure.bmp";
  for (const Case& c : cases) {
    WriteFileBytes(name, c.file);
    GuardedImage image(c.file);
    for (const uint32_t flags : {0u, 1u}) {
      g_case = std::string(c.name) + (flags ? ", from memory" : ", by name");
      g_progress = CancelEveryCall();
      HLOCAL hInfo = kHostInfo;
      HLOCAL hBm = kHostBm;
      const SIZE_T before = HeapsInUse().blocks;
      CHECK_EQ(plugin.GetPicture(flags ? image.data() : name.c_str(), 0, flags, &hInfo, &hBm,
                                 c.progress, 0),
               c.want);
      const bool unwritten = c.want == 2;
      CHECK_EQ(hInfo, unwritten ? kHostInfo : nullptr);
      CHECK_EQ(hBm, unwritten ? kHostBm : nullptr);
      CHECK_EQ(HeapsInUse().blocks, before);
    }
  }
  DeleteFileA(name.c_str());
  g_case.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  MaskedPictures(plugin);
  ColourTables(plugin);
  HandlesAfterFailure(plugin);
  DeleteFileA("output_test.bmp");
  return Finish("output_test");
}
