// OS/2 bitmap arrays, icons and pointers through the real module: each
// fixture of tests/common/os2_files.h by name and from memory that ends at a
// no-access page, its pixels against the file's own rows (arrays) or the
// icon model (icons and pointers), and IsSupported and GetPictureInfo of
// the same picture.
#include "tests/common/os2_files.h"
#include "tests/wine/loading.h"

namespace {

using bmpgen::BuildIcon;
using bmpgen::BuildOs2;
using bmpgen::IconModel;
using bmpgen::IconPicture;
using bmpgen::IconVersion;
using bmpgen::Os2File;
using bmpgen::Os2Part;
using bmpgen::Os2Version;
using bmpgen::PatternBitmap;
using bmpgen::PatternIcon;

// One relative name serves each check in turn. Each writer replaces the previous picture, so the
// checks must run one after another; main deletes the last one.
const std::string kFile = "os2_test.bmp";

// IsSupported by name and from a 2 KB head in memory.
void CheckSupported(const Plugin& plugin, const Bytes& file, int32_t want) {
  WriteFileBytes(kFile, file);
  Bytes head = file;
  // Cuts a longer file and pads a shorter one with zeros, so the module gets 2048 readable bytes
  // whatever the fixture's size.
  head.resize(2048, 0);
  CHECK_EQ(plugin.IsSupported(kFile.c_str(), 0), want);
  CHECK_EQ(plugin.IsSupported(kFile.c_str(), reinterpret_cast<uintptr_t>(head.data())), want);
}

// GetPictureInfo's width, height and depth.
void CheckInfo(const Plugin& plugin, const Bytes& file, uint32_t width, uint32_t height,
               uint32_t depth) {
  WriteFileBytes(kFile, file);
  PictureInfo info{};
  // After a failure the record's fields mean nothing, so they are not compared.
  if (!CHECK_EQ(plugin.GetPictureInfo(kFile.c_str(), 0, 0, &info), 0)) return;
  CHECK_EQ(info.width, width);
  CHECK_EQ(info.height, height);
  CHECK_EQ(info.colorDepth, depth);
  // The text block belongs to the caller, who must free it.
  if (info.hInfo != nullptr) GlobalFree(info.hInfo);
}

void Arrays(const Plugin& plugin) {
  struct Case {
    const char* name;
    Os2File file;
    Os2Part shown;
  };
  std::vector<Case> cases;
  const Os2Part a = PatternBitmap(4, 4, 24);
  const Os2Part b = PatternBitmap(5, 6, 4);
  const Os2Part c = PatternBitmap(6, 5, 8);
  // Area decides first, then depth: 4x4 has 16 pixels and loses despite its 24 bits, while 5x6 and
  // 6x5 tie at 30, so 8 bits beat 4.
  cases.push_back({"three versions", BuildOs2({{a}, {b}, {c}}, true), c});
  const Os2Part small = PatternBitmap(2, 2, 8);
  const Os2Part wide = PatternBitmap(7, 3, 8);
  Os2File loop = BuildOs2({{small}, {wide}}, true);
  // Offset 6 of an array header holds the link to the next one. The second header now points back
  // to the first, so the walk must end by itself and still give the 21 pixels of wide over the 4
  // of small.
  Poke32(loop.bytes, loop.arrayHeaders[1] + 6, static_cast<uint32_t>(loop.arrayHeaders[0]));
  cases.push_back({"chain that loops", loop, wide});
  Os2File outside = BuildOs2({{small}, {wide}}, true);
  // The first link leads past the end of the file, so wide is out of reach and the smaller first
  // version is wanted.
  Poke32(outside.bytes, outside.arrayHeaders[0] + 6, 0x7FFFFF00u);
  cases.push_back({"link outside the file", outside, small});
  std::vector<Os2Version> many;
  // Widths run from 1 to 65, so each version is larger than the one before. Index 63, 64 pixels
  // wide, is wanted: the 65th is larger still but lies beyond the 64 that count.
  for (uint32_t i = 0; i < 65; ++i) many.push_back({PatternBitmap(i + 1, 1, 8)});
  cases.push_back({"65 versions", BuildOs2(many, true), many[63][0]});
  for (const Case& k : cases) {
    g_case = k.name;
    CheckSupported(plugin, k.file.bytes, 1);
    CheckInfo(plugin, k.file.bytes, k.shown.width, k.shown.height, k.shown.bitCount);
    const Loaded l = LoadBothWays(plugin, k.file.bytes, kFile);
    // Without a successful load there is no header or pixel block to compare.
    if (!CHECK_EQ(l.result, 0)) continue;
    CHECK_EQ(Get32(l.info, 4), k.shown.width);
    CHECK_EQ(Get32(l.info, 8), k.shown.height);
    CHECK_EQ(Get16(l.info, 14), k.shown.bitCount);
    for (size_t i = 0; i < k.shown.palette.size(); ++i) {
      // Colour entries take four bytes each after the 40-byte header, so entry 3 is at offset 52.
      CHECK_EQ(Get32(l.info, 40 + 4 * i), k.shown.palette[i]);
    }
    CHECK_EQ(l.pixels, k.shown.rows);
  }
  g_case = "first version unsound";
  Os2File bad = BuildOs2({{small}, {wide}}, true);
  // Byte 14 follows the first 14-byte array header, where the first version's own type mark
  // begins. The second version stays intact, yet the whole file must be refused.
  bad.bytes[14] = 'Q';
  CheckSupported(plugin, bad.bytes, 0);
  CHECK_EQ(LoadBothWays(plugin, bad.bytes, kFile).result, 2);
  g_case.clear();
}

void Icons(const Plugin& plugin) {
  struct Case {
    const char* name;
    Bytes file;
    IconModel model;  // the picture it gives
  };
  std::vector<Case> cases;
  for (const char* type : {"IC", "PT"}) {
    const IconModel m = PatternIcon(type, 9, 6, 1);
    cases.push_back({type, BuildIcon(m), m});
  }
  for (const char* type : {"CI", "CP"}) {
    for (const uint16_t bits : {1, 4, 8, 24}) {
      const IconModel m = PatternIcon(type, 11, 7, bits, bits == 24 ? 64 : 12);
      cases.push_back({type, BuildIcon(m), m});
    }
  }
  {
    IconModel m = PatternIcon("CI", 9, 6, 4);
    // The parts are built while the model is still a CI; changing its type first would alter the
    // file as well as the expected picture.
    Os2Version v = IconVersion(m);
    v.pop_back();
    m.type = "IC";  // the mask alone
    cases.push_back({"CI whose colour bitmap is missing", BuildOs2({v}, false).bytes, m});
  }
  {
    const IconModel big = PatternIcon("CI", 16, 16, 8, 40);
    // The wanted icon stands in the middle, so taking the first or last fails. It ties with the
    // third at 256 pixels and wins by depth, 8 bits to 1.
    cases.push_back({"array of icons",
                     BuildOs2({IconVersion(PatternIcon("CI", 8, 8, 4)), IconVersion(big),
                               IconVersion(PatternIcon("IC", 16, 16, 1))},
                              true)
                         .bytes,
                     big});
  }
  for (const Case& c : cases) {
    g_case = std::string(c.name) + " " + std::to_string(c.model.colourBits) + " bits";
    CheckSupported(plugin, c.file, 1);
    // The depth reported here is the one stored in the file, although the load below always gives
    // 32 bits.
    CheckInfo(plugin, c.file, c.model.width, c.model.height,
              c.model.HasColour() ? c.model.colourBits : 1);
    g_progress = ProgressLog{};
    const Loaded l = LoadBothWays(plugin, c.file, kFile, LogProgress);
    if (!CHECK_EQ(l.result, 0)) continue;
    // The 40-byte header and four more bytes: no colour table comes with 32-bit pixels.
    CHECK_EQ(l.info.size(), 44u);
    CHECK_EQ(Get32(l.info, 4), c.model.width);
    CHECK_EQ(Get32(l.info, 8), c.model.height);
    CHECK_EQ(Get16(l.info, 14), 32u);
    CHECK_EQ(Get32(l.info, 16), 0u);
    CHECK_EQ(l.pixels, IconPicture(c.model, 32));
    CHECK(OpensExclusively(kFile));
  }
  g_case = "cancelled";
  g_progress = CancelEveryCall();
  const Loaded cancelled = LoadBothWays(plugin, BuildIcon(PatternIcon("CI", 9, 6, 4)), kFile,
                                        LogProgress);
  CHECK_EQ(cancelled.result, 1);
  g_case = "colour bitmap wider than its mask";
  Os2Version wider = IconVersion(PatternIcon("CI", 9, 6, 4));
  // Part 1 is the colour bitmap. It becomes 10 pixels wide against the mask's 9, and such a pair
  // must give result 2.
  wider[1].width += 1;
  CHECK_EQ(LoadBothWays(plugin, BuildOs2({wider}, false).bytes, kFile).result, 2);
  g_case.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  Arrays(plugin);
  Icons(plugin);
  DeleteFileA(kFile.c_str());
  return Finish("os2_test");
}
