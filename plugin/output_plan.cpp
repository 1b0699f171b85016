// What GetPicture hands a viewer for a picture, in the output form that the
// user chose: the picture at its own depth, or converted into one of the two
// forms that every viewer shows.
#include "bmp/stream_decoders.h"
#include "plugin/plugin.h"

// The output's colour table has no more entries than the depth can index,
// and never more than 256: viewers copy it into tables of that size. Entries
// that a file declares beyond them are not passed on.
uint32_t OutputColourCount(const BitmapState& state) {
  const BitmapInfoHeader& b = state.header;
  const uint32_t indexable = b.biBitCount <= 8 ? 1u << b.biBitCount : kPaletteEntries;
  return b.biClrUsed < indexable ? b.biClrUsed : indexable;
}

bool PlanOutput(const BitmapState& state, OutputForm form, OutputPlan* plan) {
  const uint16_t bits = state.header.biBitCount;
  *plan = OutputPlan{bits, OutputColourCount(state), Conversion::kNone};
  // No viewer shows 64-bit pixels: they come as 32-bit ones, or 24-bit ones
  // in the common forms.
  if (bits == 64) {
    *plan = OutputPlan{form == OutputForm::kCommon ? uint16_t{24} : uint16_t{32}, 0,
                       Conversion::kFrom64};
    return true;
  }
  if (form != OutputForm::kCommon || bits == 24) return true;
  if (bits == 8) {
    plan->colours = kPaletteEntries;
  } else if (bits == 1 || bits == 2 || bits == 4) {
    *plan = OutputPlan{8, kPaletteEntries, Conversion::kExpandIndices};
  } else if (bits == 16 || bits == 32) {
    *plan = OutputPlan{24, 0, Conversion::kToRgb24};
  } else {
    return false;
  }
  return true;
}

namespace {

bool IsDibDepth(uint16_t bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: case 64: return true;
    default: return false;
  }
}

}  // namespace

// Compression 3 and 6 name colour masks at 16 and 32 bits; at 1 bit,
// compression 3 is Huffman 1D. At the other depths writers store plain rows
// under them, which are read as such. RLE8 and RLE4 are read whatever the
// bit count, as stored files rely on; the rest of the table's decoders ask
// for their own. JPEG and PNG streams come with a bit count of 0 under a
// Windows header of 40 bytes or more.
bool ReadsPicture(const BitmapState& state, PixelKind* kind) {
  const BitmapInfoHeader& b = state.header;
  const uint16_t bits = b.biBitCount;
  const bool windows = state.os2 == 0 && state.os2v2 == 0 && b.biSize >= 40;
  if (bits == 0) {
    if (!windows) return false;
    if (b.biCompression == kBiJpeg) *kind = PixelKind::kJpeg;
    if (b.biCompression == kBiPng) *kind = PixelKind::kPng;
    return b.biCompression == kBiJpeg || b.biCompression == kBiPng;
  }
  if (!IsDibDepth(bits)) return false;
  if (FindStreamDecoder(state) != nullptr) {
    *kind = PixelKind::kStream;
    return bits != 64;
  }
  *kind = PixelKind::kRows;
  switch (b.biCompression) {
    case kBiRgb: return true;
    case kBiBitfields:
    case kBiAlphaBitfields: return bits != 64;
    default: return false;
  }
}
