// Run-length streams with the pixel blocks they must give, for the unit
// tests of the decoders and the wine test of the real module alike.
//
// Each case names its compression, so that one table serves every decoder
// and a layer picks the decoder from the case. Blocks are written stored row
// 0 first, a slash between rows (see Hex in bitmap_maker.h).
#pragma once

#include <cstdint>

#include "tests/common/rle_model.h"

namespace bmpgen {

struct RleCase {
  const char* name;
  uint32_t compression;  // kRle8 or kRle4
  int32_t width;
  int32_t height;        // the number of rows
  bool topDown;
  const char* stream;
  const char* want;      // the pixel block
  // Also loaded through the real module under wine, as a bitmap of its own.
  bool throughModule = false;
};

// The stored height of a case's bitmap: negative for a top-down one.
inline int32_t StoredHeight(const RleCase& c) { return c.topDown ? -c.height : c.height; }

// What the format fixes, unit by unit: runs, absolute runs with and without
// their pad byte, deltas, ends of line and of bitmap, in both row orders.
inline constexpr RleCase kRleWorkedExamples[] = {
    // ---------------- RLE8
    {"absolute run of 3 with its pad byte, then end of line", kRle8, 4, 2, false,
     "03 01 01 02 00 00 00 03 05 06 07 00 00 01", "01 01 01 02 / 05 06 07 00", true},
    {"rows bottom-up", kRle8, 4, 3, false, "04 01 00 00 04 02 00 00 04 03 00 01",
     "01 01 01 01 / 02 02 02 02 / 03 03 03 03"},
    {"rows top-down", kRle8, 4, 3, true, "04 01 00 00 04 02 00 00 04 03 00 01",
     "03 03 03 03 / 02 02 02 02 / 01 01 01 01"},
    {"delta across a row, bottom-up", kRle8, 6, 3, false,
     "02 09 00 02 03 01 01 07 00 00 02 08 00 01",
     "09 09 00 00 00 00 00 00 / 00 00 00 00 00 07 00 00 / 08 08 00 00 00 00 00 00"},
    {"delta across a row, top-down", kRle8, 6, 3, true,
     "02 09 00 02 03 01 01 07 00 00 02 08 00 01",
     "08 08 00 00 00 00 00 00 / 00 00 00 00 00 07 00 00 / 09 09 00 00 00 00 00 00", true},
    {"even absolute run has no pad byte", kRle8, 4, 1, false, "00 04 01 02 03 04 00 01",
     "01 02 03 04", true},
    {"delta with dy 0", kRle8, 4, 1, false, "01 03 00 02 02 00 01 04 00 01", "03 00 00 04"},
    {"delta with dx 0", kRle8, 4, 2, false, "01 03 00 02 00 01 01 04 00 01",
     "03 00 00 00 / 00 04 00 00"},
    {"alignment bytes stay 0", kRle8, 5, 2, false, "05 01 00 00 01 02 00 01",
     "01 01 01 01 01 00 00 00 / 02 00 00 00 00 00 00 00"},
    {"early end of bitmap", kRle8, 2, 2, false, "02 05 00 01", "05 05 00 00 / 00 00 00 00"},
    {"end of line after the last row", kRle8, 2, 1, false, "02 07 00 00 00 01", "07 07 00 00"},
    {"run goes on into the next stored row", kRle8, 3, 2, false, "06 0A 00 01",
     "0A 0A 0A 0A / 0A 0A 00 00", true},
    {"top-down delta below the last row", kRle8, 4, 2, true, "01 01 00 02 00 05 01 02 00 01",
     "00 00 00 00 / 01 00 00 00", true},
    // ---------------- RLE4
    {"odd run ends in a high half", kRle4, 5, 1, false, "05 12 00 01", "12 12 10 00"},
    {"run from an odd column starts with the high nibble", kRle4, 5, 1, false,
     "01 C3 04 AB 00 01", "CA BA B0 00", true},
    {"absolute run of 3: no pad, unused nibble not stored", kRle4, 3, 1, false,
     "00 03 12 3F 00 01", "12 30 00 00"},
    {"unit after an absolute run of 3 at a low half", kRle4, 8, 1, false,
     "00 03 12 3F 01 90 00 01", "12 39 00 00"},
    {"absolute run of 5: three data bytes and a pad", kRle4, 8, 1, false,
     "00 05 12 34 5F 00 01 90 00 01", "12 34 59 00", true},
    {"absolute run of 4", kRle4, 4, 1, false, "00 04 12 34 00 01", "12 34 00 00"},
    {"absolute run of 6", kRle4, 6, 1, false, "00 06 12 34 56 00 00 01", "12 34 56 00"},
    {"absolute run of 7", kRle4, 8, 1, false, "00 07 12 34 56 7F 00 01", "12 34 56 70"},
    {"absolute run from an odd column", kRle4, 4, 1, false, "01 F0 00 03 12 30 00 01",
     "F1 23 00 00", true},
    {"delta dx 1 from column 1", kRle4, 8, 1, false, "01 70 00 02 01 00 01 50 00 01",
     "70 50 00 00"},
    {"delta dx 3 from column 0", kRle4, 8, 1, false, "00 02 03 00 01 90 00 01",
     "00 09 00 00"},
    {"delta dx 2 from column 1", kRle4, 8, 1, false, "01 70 00 02 02 00 01 50 00 01",
     "70 05 00 00"},
    {"delta dx 0 dy 1 keeps the low half", kRle4, 8, 2, false,
     "01 70 00 02 00 01 01 50 00 01", "70 00 00 00 / 05 00 00 00"},
    {"end of line from a low half", kRle4, 3, 2, false, "01 A0 00 00 01 B0 00 01",
     "A0 00 00 00 / B0 00 00 00"},
    {"top-down rows", kRle4, 4, 2, true, "02 12 00 00 02 34 00 01",
     "34 00 00 00 / 12 00 00 00"},
    {"top-down delta", kRle4, 8, 3, true, "01 50 00 02 02 01 01 60 00 00 01 70 00 01",
     "70 00 00 00 / 00 06 00 00 / 50 00 00 00", true},
    {"width 9 has stride 8", kRle4, 9, 2, false, "09 12 00 00 01 F0 00 01",
     "12 12 12 12 10 00 00 00 / F0 00 00 00 00 00 00 00"},
    {"run into the next row, later pixel clears the low nibble", kRle4, 1, 2, false,
     "0A 12 00 00 01 30 00 01", "12 12 12 12 / 30 00 00 00", true},
    {"end of line after the last row", kRle4, 2, 1, false, "02 12 00 00 00 01",
     "12 00 00 00"},
    {"early end of bitmap", kRle4, 4, 2, false, "02 55 00 01", "55 00 00 00 / 00 00 00 00"},
    {"top-down delta below the last row", kRle4, 8, 2, true,
     "01 10 00 02 00 05 01 20 00 01", "00 00 00 00 / 10 00 00 00", true},
};

// Streams that end too soon, never end, or send their pixels outside the
// block: what the decoders store, and where they stop.
inline constexpr RleCase kRleHostileStreams[] = {
    // ---------------- RLE8
    {"empty data", kRle8, 4, 1, false, "", "00 00 00 00"},
    {"no end of bitmap", kRle8, 4, 1, false, "02 05", "05 05 00 00"},
    {"lone byte at the end", kRle8, 4, 1, false, "02 05 03", "05 05 00 00"},
    {"delta cut short", kRle8, 4, 1, false, "01 05 00 02 01", "05 00 00 00"},
    {"absolute run cut short stores the bytes there", kRle8, 8, 1, false, "00 05 01 02 03",
     "01 02 03 00 00 00 00 00"},
    {"absolute run without its pad byte", kRle8, 4, 1, false, "00 03 01 02 03",
     "01 02 03 00"},
    {"runs of 255 past the block's end", kRle8, 4, 2, false, "FF 03 FF 04 00 01",
     "03 03 03 03 / 03 03 03 03"},
    {"end of line comes back after a run left the block", kRle8, 4, 2, false,
     "FF 03 00 00 01 09 00 01", "03 03 03 03 / 09 03 03 03"},
    {"top-down: end of line comes back after a run left the block", kRle8, 4, 2, true,
     "FF 03 00 00 01 09 00 01", "09 00 00 00 / 03 03 03 03"},
    {"delta past the block's end", kRle8, 4, 2, false, "01 01 00 02 03 01 01 02 00 01",
     "01 00 00 00 / 00 00 00 00"},
    {"delta far past the rows", kRle8, 4, 2, false, "00 02 00 FF 01 02 00 01",
     "00 00 00 00 / 00 00 00 00"},
    // Decoding ends below stored row 0: the run, which would climb back
    // over the row end into stored row 0, is not stored.
    {"top-down below row 0 ends decoding", kRle8, 4, 2, true, "00 00 00 00 08 07 00 01",
     "00 00 00 00 / 00 00 00 00"},
    {"height 0", kRle8, 4, 0, false, "04 01 00 01", ""},
    {"height 0, top-down", kRle8, 4, 0, true, "04 01 00 01", ""},
    // ---------------- RLE4
    {"empty data", kRle4, 4, 1, false, "", "00 00 00 00"},
    {"no end of bitmap", kRle4, 4, 1, false, "03 12", "12 10 00 00"},
    {"lone byte at the end", kRle4, 4, 1, false, "03 12 05", "12 10 00 00"},
    {"delta cut short", kRle4, 4, 1, false, "01 50 00 02 03", "50 00 00 00"},
    {"absolute run cut short stores the nibbles there", kRle4, 8, 1, false, "00 05 12 34",
     "12 34 00 00"},
    {"absolute run cut short from an odd column", kRle4, 8, 1, false, "01 F0 00 07 12 34",
     "F1 23 40 00"},
    {"absolute run without its pad byte", kRle4, 8, 1, false, "00 05 12 34 5F",
     "12 34 50 00"},
    {"runs of 255 past the block's end", kRle4, 4, 2, false, "FF 12 FF 34 00 01",
     "12 12 12 12 / 12 12 12 12"},
    {"run of 255 from an odd column, then end of line", kRle4, 4, 2, false,
     "01 A0 FF 12 00 00 01 90 00 01", "A1 21 21 21 / 90 21 21 21"},
    {"delta past the block's end", kRle4, 8, 2, false, "01 10 00 02 0F 01 01 20 00 01",
     "10 00 00 00 / 00 00 00 00"},
    {"top-down below row 0 ends decoding", kRle4, 8, 2, true, "00 00 00 00 10 77 00 01",
     "00 00 00 00 / 00 00 00 00"},
    {"height 0", kRle4, 8, 0, true, "04 12 00 01", ""},
};

}  // namespace bmpgen
