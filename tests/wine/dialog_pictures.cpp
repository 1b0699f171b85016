// The dialog test's pictures: what GetPicture hands over under each
// setting, with output=common every picture of the sound set that loads
// 8-bit with 256 colour entries or 24-bit, in the colours of the default
// output, and with output=native byte for byte the default output.
#include "tests/common/dib_colour.h"
#include "tests/wine/dialog_test.h"

namespace {

using bmpgen::Rgb;
using bmpgen::To5Bits;

// The colour of pixel (x, y) of a loaded DIB as a viewer shows it.
Rgb ColourAt(const Viewed& dib, int32_t x, int32_t y) {
  return bmpgen::DibColourAt(dib.info, dib.pixels, x, y);
}

uint32_t Off(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

bool IsCommonForm(const Viewed& l) {
  if (l.info.size() < 40 || Get32(l.info, 16) != 0 || static_cast<int32_t>(Get32(l.info, 8)) <= 0) {
    return false;
  }
  const uint32_t bits = Get16(l.info, 14);
  if (bits == 8) return Get32(l.info, 32) == 256 && l.info.size() == 44 + 4 * 256;
  // A 24-bit picture keeps the colour table that it declares, as by default.
  return bits == 24 && Get32(l.info, 32) <= 256 && l.info.size() == 44 + 4 * Get32(l.info, 32);
}

// The pictures of the project's sound set under output=common: each one
// that loads comes out as 8-bit with 256 colour entries or as 24-bit, each
// pixel of the colour that the default output shows, at that output's
// precision (5 bits a channel for its 16-bit pixels, of which a file
// channel of 7 or more bits may round to one step off); the picture's
// information as by default; depths that no such form holds refused, and
// not supported.
void CheckCommonPictures(const Plugin& plugin, const std::vector<Viewed>& defaults,
                         const std::vector<bmpgen::Sample>& samples) {
  for (size_t k = 0; k < samples.size(); ++k) {
    g_case = "common output: " + samples[k].name;
    const Viewed& was = defaults[k];
    const Viewed now = View(plugin, samples[k].bytes);
    CHECK(now.record == was.record);
    // The file's depth: a core header's count is at +24, an info header's at +28.
    const bool core = Get32(samples[k].bytes, 14) == 12;
    const uint32_t bits = Get16(samples[k].bytes, core ? 24 : 28);
    const bool kept = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ||
                      bits == 24 || bits == 32;
    if (!kept) {
      CHECK_EQ(now.result, 2);
      CHECK_EQ(now.supported, 0);
      continue;
    }
    CHECK_EQ(now.result, was.result);
    CHECK_EQ(now.supported, was.supported);
    if (now.result != 0 || was.result != 0) continue;
    if (!CHECK(IsCommonForm(now))) continue;
    const auto width = static_cast<int32_t>(Get32(was.info, 4));
    const auto height = static_cast<int32_t>(Get32(was.info, 8));
    CHECK_EQ(static_cast<int32_t>(Get32(now.info, 4)), width);
    CHECK_EQ(static_cast<int32_t>(Get32(now.info, 8)), height);
    const uint32_t wasBits = Get16(was.info, 14);
    const uint32_t nowBits = Get16(now.info, 14);
    CHECK_EQ(nowBits, wasBits <= 8 ? 8u : 24u);
    CHECK_EQ(now.pixels.size(), RowStride(width, nowBits) * static_cast<uint64_t>(height));
    if (now.pixels.size() != RowStride(width, nowBits) * static_cast<uint64_t>(height)) continue;
    int wrong = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const Rgb a = ColourAt(was, x, y);
        Rgb b = ColourAt(now, x, y);
        bool same = a == b;
        if (wasBits == 16) {
          b = {To5Bits(b.r), To5Bits(b.g), To5Bits(b.b)};
          same = Off(a.r, b.r) <= 1 && Off(a.g, b.g) <= 1 && Off(a.b, b.b) <= 1;
        }
        if (!same && wrong++ == 0) {
          std::printf("  %s: pixel (%d, %d): %u %u %u by default, %u %u %u now\n",
                      samples[k].name.c_str(), x, y, a.r, a.g, a.b, b.r, b.g, b.b);
        }
      }
    }
    CHECK_EQ(wrong, 0);
    // Indices stay as they are: 8-bit rows are the default ones.
    if (wasBits == 8) CHECK(now.pixels == was.pixels);
    if (wasBits == 24) CHECK(now.info == was.info && now.pixels == was.pixels);
    // 16- and 32-bit pixels become 24-bit ones without a colour table.
    if (wasBits == 16 || wasBits == 32) CHECK_EQ(now.info.size(), 44u);
  }
}

}  // namespace

// The setting chosen in the dialog is honoured by the next GetPicture; back
// at the default, every output is byte for byte the one without a file.
void CheckPicturesHonourTheSetting(const Plugin& plugin) {
  ClearSettings();
  const std::vector<bmpgen::Sample> samples = bmpgen::SoundSet();
  std::vector<Viewed> defaults;
  for (const bmpgen::Sample& s : samples) defaults.push_back(View(plugin, s.bytes));

  Seen seen;
  g_case = "common chosen";
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{2, IDOK}, seen), 0);
  CheckCommonPictures(plugin, defaults, samples);

  g_case = "native chosen";
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{1, IDOK}, seen), 0);
  CHECK(Exists(g_places.besideIni));
  for (size_t k = 0; k < samples.size(); ++k) {
    g_case = "native output: " + samples[k].name;
    const Viewed now = View(plugin, samples[k].bytes);
    CHECK_EQ(now.result, defaults[k].result);
    CHECK_EQ(now.supported, defaults[k].supported);
    CHECK(now.info == defaults[k].info);
    CHECK(now.pixels == defaults[k].pixels);
  }
  ClearSettings();
}
