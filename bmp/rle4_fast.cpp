// The fast path of the RLE4 decoder (bmp/rle4.cpp): the units of a stream
// that lie far from both ends of the block and of the data, taken with a
// byte pointer and a half.
#include <algorithm>
#include <cstring>

#include "bmp/rle_common.h"
#include "bmp/rle_fast.h"

namespace {

// Two one-pixel runs in a row, 01 a 01 b, read as one little-endian word:
// the format's very worst case, two nibbles for four stream bytes.
constexpr uint32_t kTwoPixelsMask = 0x00FF00FF;
constexpr uint32_t kTwoPixels = 0x00010001;

bool IsTwoPixels(uint32_t w) { return (w & kTwoPixelsMask) == kTwoPixels; }

// The two pixels of such a word as one byte: a's high nibble, b's high nibble.
uint32_t TwoPixelsByte(uint32_t w) { return (w >> 8 & 0xF0) | w >> 28; }

// Two absolute runs of 3 in a row, 00 03 a b 00 03 c d, as one eight-byte
// word: six pixels for eight stream bytes, the format's second worst case.
constexpr uint64_t kTwoAbsoluteMask = 0x0000FFFF0000FFFFull;
constexpr uint64_t kTwoAbsoluteOf3 = 0x0000030000000300ull;

bool AreTwoAbsoluteOf3(uint64_t x) { return (x & kTwoAbsoluteMask) == kTwoAbsoluteOf3; }

// An absolute run of 3 or 4 pixels, 00 n d0 d1: the shortest absolute runs
// lie wholly in the unit's first word, four stream bytes for n pixels.
bool IsShortAbsolute(uint32_t w) {
  const uint32_t head = w & 0xFFFF;
  return head == 0x0300 || head == 0x0400;
}

// Eight bytes from an odd column: byte i takes the low nibble of data byte i
// and the high nibble of data byte i + 1, so nine data bytes are read.
uint64_t ShiftedByNibble(const uint8_t* data) {
  const uint64_t x = Load64(data);
  return (x << 4 & 0xF0F0F0F0F0F0F0F0ull) | (x >> 12 & 0x000F0F0F0F0F0F0Full) |
         static_cast<uint64_t>(data[8] >> 4) << 56;
}

uint8_t SwapNibbles(uint32_t b) { return static_cast<uint8_t>(b << 4 | (b & 0xFF) >> 4); }

uint32_t AbsoluteUnitBytes(uint32_t n) {
  const uint32_t dataBytes = (n + 1) >> 1;
  return 2 + dataBytes + (dataBytes & 1);
}

// Where the fast path hands over: the cursor back in nibbles, the data from
// the first unit that it did not take.
void LeaveFastPath(ByteRange* rest, const uint8_t* p, RleCursor* c,
                   const uint8_t* block, const uint8_t* out, bool low) {
  c->pos = 2 * int64_t{out - block} + (low ? 1 : 0);
  rest->size -= static_cast<uint32_t>(p - rest->data);
  rest->data = p;
}

// Encoded and absolute runs for as long as the cursor lies at least
// kRleMaxRunPixels nibbles before the block's end and the data holds at least
// kRleMaxUnitBytes more, as in ExpandRle8Runs. The cursor is a byte and a
// half, the half being where the code is: the first loop runs while the next
// pixel starts a byte, the second while it goes into a low half, with `high`
// holding the high nibble already stored there so that it need not be read
// back. Each unit stores what StoreRun4 and StoreAbsolute4 would; a unit
// whose last pixel lands in a high half stores it with the low nibble
// cleared. With kVector, the steps of bmp/steps/steps.h (stretches of
// one-pixel runs and of absolute runs of 3, the fills of encoded runs) take
// their vector forms, else their portable twins. Built into the two
// functions below.
template <bool kVector>
inline __attribute__((always_inline)) void ExpandRle4RunsWith(ByteRange* rest, uint8_t* block,
                                                              RleCursor* c) {
  if (c->pos < 0 || c->end - c->pos <= kRleMaxRunPixels ||
      rest->size < kRleMaxUnitBytes) {
    return;
  }
  const uint8_t* p = rest->data;
  const uint8_t* const lastUnit = p + (rest->size - kRleMaxUnitBytes);
  // Any byte at or before lastRun starts 2 x (lastRun - block) + 1 <=
  // end - kRleMaxRunPixels nibbles into the block.
  uint8_t* const lastRun =
      block + static_cast<uint32_t>((c->end - kRleMaxRunPixels - 1) >> 1);
  uint8_t* out = block + static_cast<uint32_t>(c->pos >> 1);
  uint8_t high = *out & 0xF0;
  uint32_t low = 0;  // encoded runs: 1 from a low half
  if ((c->pos & 1) != 0) goto lowHalf;
  for (;;) {
    // From a high half: whole bytes as they stand.
    for (;;) {
      if (p > lastUnit || out > lastRun) return LeaveFastPath(rest, p, c, block, out, false);
      const uint32_t w = Load32(p);
      if (IsTwoPixels(w)) {
        // A stretch of one-pixel runs goes sixteen or four bytes at a time,
        // each step checking the bounds as the loop above does.
        const auto onePixelSteps = static_cast<uint32_t>(
            std::min((lastUnit - p) / 64, (lastRun - out) / 16));
        const uint32_t onePixelDone = ExpandRle4OnePixelRuns<kVector>(p, out, onePixelSteps);
        p += 64 * onePixelDone;
        out += 16 * onePixelDone;
        for (;;) {
          const uint64_t x0 = Load64(p), x1 = Load64(p + 8);
          if (!AreFourPixels(x0) || !AreFourPixels(x1)) break;
          Store32(out, FourPixelsOf4(x0) | FourPixelsOf4(x1) << 16);
          out += 4;
          p += 16;
          if (p > lastUnit || out > lastRun) return LeaveFastPath(rest, p, c, block, out, false);
        }
        const uint32_t next = Load32(p);
        if (IsTwoPixels(next)) {
          *out++ = static_cast<uint8_t>(TwoPixelsByte(next));
          p += 4;
        }
        continue;
      }
      if (IsShortAbsolute(w)) {
        // A stretch of absolute runs of 3 goes sixteen or four units (48 or
        // 12 pixels) at a time, and ends on a high half as it began. The
        // vector steps' stores reach 8 bytes past their 24, far inside
        // lastRun's margin.
        const auto absoluteSteps = static_cast<uint32_t>(
            std::min((lastUnit - p) / 64, (lastRun - out) / 24));
        const uint32_t absoluteDone = ExpandRle4AbsoluteRunsOf3<kVector>(p, out, absoluteSteps);
        p += 64 * absoluteDone;
        out += 24 * absoluteDone;
        for (;;) {
          if (!ExpandFourAbsoluteOf3(p, out)) break;
          out += 6;
          p += 16;
          if (p > lastUnit || out > lastRun) return LeaveFastPath(rest, p, c, block, out, false);
        }
        const uint64_t x = Load64(p);
        if (AreTwoAbsoluteOf3(x)) {
          const uint32_t bytes = SixPixelsBytes(static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32));
          Store16(out, bytes);
          out[2] = static_cast<uint8_t>(bytes >> 16);
          out += 3;
          p += 8;
          continue;
        }
        const uint32_t u = Load32(p);
        if (!IsShortAbsolute(u)) continue;
        *out++ = static_cast<uint8_t>(u >> 16);
        p += 4;
        if ((u & 0x0100) == 0) {  // 4 pixels: the second byte whole
          *out++ = static_cast<uint8_t>(u >> 24);
          continue;
        }
        high = static_cast<uint8_t>(u >> 24 & 0xF0);
        *out = high;
        break;
      }
      const uint32_t n = w & 0xFF;
      const uint32_t v = w >> 8 & 0xFF;
      if (n != 0) {
        low = 0;
        goto runs;
      }
      if (v < 3) return LeaveFastPath(rest, p, c, block, out, false);
      CopyBytes(out, p + 2, v >> 1);
      const uint32_t last = p[2 + (v >> 1)] >> 4;  // the pixel that may end in a high half
      p += AbsoluteUnitBytes(v);
      out += v >> 1;
      if (v & 1) {
        high = static_cast<uint8_t>(last << 4);
        *out = high;
        break;
      }
    }
  lowHalf:
    // From a low half: the first pixel completes the byte, and each later
    // byte takes two neighbouring nibbles.
    for (;;) {
      if (p > lastUnit || out > lastRun) return LeaveFastPath(rest, p, c, block, out, true);
      const uint32_t w = Load32(p);
      if (IsTwoPixels(w)) {
        *out++ = static_cast<uint8_t>(high | (w >> 12 & 0x0F));
        high = static_cast<uint8_t>(w >> 24 & 0xF0);
        *out = high;
        p += 4;
        continue;
      }
      if (IsShortAbsolute(w)) {
        const uint64_t x = Load64(p);
        if (AreTwoAbsoluteOf3(x)) {
          // a's high nibble completes the byte, a's low one and b's high one
          // fill the next, c fills the third and d's high nibble begins the
          // fourth: a low half again.
          const auto w1 = static_cast<uint32_t>(x >> 32);
          Store32(out, high | (w >> 20 & 0x0F0F) | (w >> 4 & 0xF000) | (w1 & 0xF0FF0000));
          high = static_cast<uint8_t>(w1 >> 24 & 0xF0);
          out += 3;
          p += 8;
          continue;
        }
        out[0] = static_cast<uint8_t>(high | (w >> 20 & 0x0F));
        out[1] = static_cast<uint8_t>((w >> 12 & 0xF0) | w >> 28);
        out += 2;
        p += 4;
        if ((w & 0x0100) != 0) break;  // 3 pixels end on a whole byte
        high = static_cast<uint8_t>(w >> 20 & 0xF0);
        *out = high;
        continue;
      }
      const uint32_t n = w & 0xFF;
      const uint32_t v = w >> 8 & 0xFF;
      if (n != 0) {
        low = 1;
        goto runs;
      }
      if (v < 3) return LeaveFastPath(rest, p, c, block, out, true);
      const uint8_t* data = p + 2;
      *out++ = static_cast<uint8_t>(high | data[0] >> 4);
      const uint32_t bytes = (v - 1) >> 1;
      uint32_t i = 0;
      for (; i + 8 <= bytes; i += 8) Store64(out + i, ShiftedByNibble(data + i));
      for (; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(data[i] << 4 | data[i + 1] >> 4);
      }
      const uint32_t last = data[bytes] & 0x0F;  // the pixel that may end in a high half
      p += AbsoluteUnitBytes(v);
      out += bytes;
      if (v & 1) break;
      high = static_cast<uint8_t>(last << 4);
      *out = high;
    }
    continue;
  runs:
    // Encoded runs from either half, one after another, with the half as a
    // number rather than a place in the code: the halves of long runs come
    // in no order that a branch could foresee. `end` counts the run's
    // nibbles from the high half of *out; every byte from *out to the one
    // of the last pixel takes the fill, the last one with its low nibble
    // cleared when the run ends in a high half, and from a low half *out
    // keeps its high nibble.
    for (;;) {
      if (p > lastUnit || out > lastRun) return LeaveFastPath(rest, p, c, block, out, low != 0);
      const uint32_t w = Load32(p);
      const uint32_t n = w & 0xFF;
      if (n == 0 || IsTwoPixels(w)) break;
      // Masks in place of choices, which compilers turn into branches:
      // ones = all ones from a low half, lowEnd = 0x0F when the run ends in
      // a high half.
      const uint32_t v = w >> 8 & 0xFF;
      const uint32_t ones = 0 - low;
      const uint32_t fill = v ^ ((v ^ SwapNibbles(v)) & ones);
      const uint32_t end = low + n;
      const uint32_t lastAt = (end - 1) >> 1;
      const uint32_t lastValue = fill & ~((end & 1) * 0x0F);
      const uint32_t bytes = (end + 1) >> 1;  // at most 128
      if constexpr (kVector) {
        if (bytes >= 16) {
          FillUpTo<128>(out, static_cast<uint8_t>(fill), bytes);
        } else {
          FillBytes(out, static_cast<uint8_t>(fill), bytes);
        }
      } else {
        FillBytes(out, static_cast<uint8_t>(fill), bytes);
      }
      out[lastAt] = static_cast<uint8_t>(lastValue);
      const uint32_t firstValue = high | (fill & 0x0F);
      out[lastAt & ~ones] = static_cast<uint8_t>(lastValue ^ ((lastValue ^ firstValue) & ones));
      out += end >> 1;
      low = end & 1;
      high = static_cast<uint8_t>(fill & 0xF0);
      p += 2;
    }
    if (low != 0) goto lowHalf;
  }
}

}  // namespace

// Out of line, so that the careful path's 64-bit cursor does not take the
// registers that these loops need.
__attribute__((noinline)) void ExpandRle4Runs(ByteRange* rest, uint8_t* block, RleCursor* c) {
  ExpandRle4RunsWith<false>(rest, block, c);
}

__attribute__((noinline)) PELORIN_VECTOR_FUNCTION void ExpandRle4RunsByVector(ByteRange* rest,
                                                                             uint8_t* block,
                                                                             RleCursor* c) {
  ExpandRle4RunsWith<true>(rest, block, c);
}

