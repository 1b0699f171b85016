// What GetPicture hands a viewer for a picture, in the output form that the
// user chose: the picture at its own depth, or converted into one of the two
// forms that every viewer shows.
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
