// Run-length encoded pictures through the real module: a few BI_RLE8 and
// BI_RLE4 streams with the pixel blocks they must give, each loaded once by
// name and once from memory that ends right after the stream, before a
// no-access page. The output is always BI_RGB and bottom-up; the progress
// callback is never called for an encoded picture, so it cannot cancel one.
// Streams cut short inside a unit must give the same block both ways and
// never read past their end.
#include "tests/common/rle_cases.h"
#include "tests/wine/loading.h"

namespace {

using bmpgen::kRle4;
using bmpgen::kRle8;
using bmpgen::RleBitCount;
using bmpgen::RleCase;

// Cut short: what the rest of the block holds is the module's own affair,
// but it must be the same both ways and nothing may be read beyond the
// stream.
const RleCase kCutShort[] = {
    {"absolute run cut short", kRle8, 4, 2, false, "01 07 00 10 01 02", nullptr},
    {"cut inside a delta", kRle8, 4, 2, false, "01 07 00 02 01", nullptr},
    {"cut after a run, no end of bitmap", kRle8, 4, 2, false, "04 07 00 00 02 08", nullptr},
    {"cut after the first byte of a unit", kRle8, 4, 2, false, "02 07 05", nullptr},
    {"absolute run cut short", kRle4, 8, 2, false, "01 70 00 09 12 34", nullptr},
    {"cut inside a delta", kRle4, 8, 2, false, "01 70 00 02", nullptr},
};

// The worked examples of tests/common/rle_cases.h that go through the
// module, with their blocks, and the streams cut short.
std::vector<RleCase> Cases() {
  std::vector<RleCase> cases;
  for (const RleCase& c : bmpgen::kRleWorkedExamples) {
    if (c.throughModule) cases.push_back(c);
  }
  cases.insert(cases.end(), std::begin(kCutShort), std::end(kCutShort));
  return cases;
}

Bytes BuildRleBmp(const RleCase& c) {
  const Bytes stream = Hex(c.stream);
  return Build({.width = c.width, .height = bmpgen::StoredHeight(c),
                .bitCount = RleBitCount(c.compression),
                .compression = c.compression, .sizeImage = static_cast<uint32_t>(stream.size()),
                .clrUsed = 2, .palette = Hex("00 00 00 00 FF FF FF 00"), .pixels = stream});
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  const std::string file = "rle_test.bmp";
  for (const RleCase& c : Cases()) {
    g_case = std::string(bmpgen::RleName(c.compression)) + " " + c.name;
    // The host hears of the rows as the stream completes them: at least the
    // last, never more calls than rows.
    g_progress = ProgressLog{};
    const Loaded fromFile = LoadBothWays(plugin, BuildRleBmp(c), file, LogProgress);
    CHECK_EQ(fromFile.result, 0);
    CHECK(g_progress.calls >= 2 && g_progress.calls <= 2 * c.height);  // both ways
    // A host that answers "stop" at the first report cancels it.
    g_progress = CancelEveryCall();
    CHECK_EQ(LoadBothWays(plugin, BuildRleBmp(c), file, LogProgress).result, 1);
    CHECK(OpensExclusively(file));
    if (fromFile.result != 0) continue;

    const auto height = static_cast<uint32_t>(c.height);
    const auto stride = static_cast<uint32_t>(RowStride(c.width, RleBitCount(c.compression)));
    Bytes wantInfo(44 + 8, 0);
    Poke32(wantInfo, 0, 40);
    Poke32(wantInfo, 4, static_cast<uint32_t>(c.width));
    Poke32(wantInfo, 8, height);
    Poke16(wantInfo, 12, 1);
    Poke16(wantInfo, 14, RleBitCount(c.compression));
    Poke32(wantInfo, 20, stride * height);  // BI_RGB at +16 stays 0
    Poke32(wantInfo, 32, 2);
    std::memcpy(wantInfo.data() + 40, Hex("00 00 00 00 FF FF FF 00").data(), 8);
    CHECK_EQ(fromFile.info, wantInfo);  // and the same from memory
    CHECK_EQ(fromFile.pixels.size(), stride * height);
    if (c.want != nullptr) CHECK_EQ(fromFile.pixels, Hex(c.want));
  }
  DeleteFileA(file.c_str());
  return Finish("rle_test");
}
