// Repacking masked 16- and 32-bit pixels into the BI_RGB layouts.
//
// The scaling of a channel depends on its value alone, so it is looked up:
// a table per channel of every value that a pixel can give (when there are
// at most 65536 of them, as at 16 bits and for every usual 32-bit mask), and
// at 16 bits a table of every pixel's output built from those, so that a
// pixel costs one look-up. A channel wider than 16 bits in a 32-bit pixel,
// which no usual file has, is scaled pixel by pixel.
#include "bmp/colour_masks.h"

#include <cstring>

#include "bmp/steps/steps.h"

namespace {

constexpr uint32_t kTabledValues = 65536;
constexpr uint32_t kPixelTableEntries = 65536;

uint32_t LowestSetBit(uint32_t m) {
  uint32_t s = 0;
  while ((m & 1) == 0 && s < 31) {
    m >>= 1;
    ++s;
  }
  return s;
}

// The largest channel value that a pixel of `inBits` can give through `mask`.
uint32_t Reach(uint32_t mask, uint32_t shift, uint16_t inBits) {
  const uint32_t pixelBits = inBits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  return (mask & pixelBits) >> shift;
}

bool IsTabled(uint32_t mask, uint16_t inBits) {
  return mask != 0 && Reach(mask, LowestSetBit(mask), inBits) < kTabledValues;
}

uint32_t TableEntries(uint32_t mask, uint16_t inBits) {
  return IsTabled(mask, inBits) ? Reach(mask, LowestSetBit(mask), inBits) + 1 : 0;
}

// Sets up one channel, its table (when it has one) at `space`; returns the
// space after it.
uint8_t* BuildChannel(uint32_t mask, uint32_t outMax, uint16_t inBits,
                      uint8_t* space, ChannelScale* c) {
  *c = ChannelScale{mask, 0, 0, outMax, nullptr};
  if (mask == 0) return space;
  c->shift = LowestSetBit(mask);
  c->max = mask >> c->shift;
  const uint32_t entries = TableEntries(mask, inBits);
  if (entries == 0) return space;
  for (uint32_t v = 0; v < entries; ++v) {
    space[v] = static_cast<uint8_t>(ScaleChannel(v, c->max, outMax));
  }
  c->table = space;
  return space + entries;
}

inline uint32_t Channel(const ChannelScale& c, uint32_t pixel) {
  const uint32_t v = (pixel & c.mask) >> c.shift;
  if (c.table != nullptr) return c.table[v];
  return ScaleChannel(v, c.max, c.outMax);
}

// A 16-bit pixel's output, packed from its lowest byte.
uint32_t PackedOutput(const PixelRepack& r, uint32_t pixel) {
  const uint32_t red = Channel(r.red, pixel);
  const uint32_t green = Channel(r.green, pixel);
  const uint32_t blue = Channel(r.blue, pixel);
  if (r.outBits == 16) return red << 10 | green << 5 | blue;
  return blue | green << 8 | red << 16;
}

// Two pixels a word: one load and one store for two look-ups. Pointers step
// through the row, so that the loop keeps to a few registers.
void Repack16To16(const uint8_t* src, uint8_t* dst, uint32_t width,
                  const uint16_t* table) {
  const uint8_t* const pairsEnd = src + 2 * uint64_t{width & ~1u};
  for (; src != pairsEnd; src += 4, dst += 4) {
    uint32_t pair;
    std::memcpy(&pair, src, 4);
    const uint32_t out = table[pair & 0xFFFF] | uint32_t{table[pair >> 16]} << 16;
    std::memcpy(dst, &out, 4);
  }
  if ((width & 1) != 0) WriteU16(dst, table[ReadU16(src)]);
}

void Repack16To24(const uint8_t* src, uint8_t* dst, uint32_t width,
                  const uint32_t* table) {
  const uint8_t* const end = src + 2 * uint64_t{width};
  for (; src != end; src += 2, dst += 3) {
    const uint32_t v = table[ReadU16(src)];
    dst[0] = static_cast<uint8_t>(v);
    dst[1] = static_cast<uint8_t>(v >> 8);
    dst[2] = static_cast<uint8_t>(v >> 16);
  }
}

// The channels are copied out of `r`: the stores into the row could alias
// it, and the compiler would read every field again for every pixel.
void Repack32To32(const uint8_t* src, uint8_t* dst, uint32_t width,
                  const PixelRepack& r) {
  const ChannelScale red = r.red, green = r.green, blue = r.blue, alpha = r.alpha;
  const bool hasAlpha = alpha.max != 0;
  const uint32_t opaque = r.opaque;
  const uint8_t* const end = src + 4 * uint64_t{width};
  for (; src != end; src += 4, dst += 4) {
    const uint32_t p = ReadU32(src);
    const uint32_t a = hasAlpha ? Channel(alpha, p) : opaque;
    WriteU32(dst, Channel(blue, p) | Channel(green, p) << 8 | Channel(red, p) << 16 |
                      a << 24);
  }
}

void Repack32To24(const uint8_t* src, uint8_t* dst, uint32_t width,
                  const PixelRepack& r) {
  const ChannelScale red = r.red, green = r.green, blue = r.blue;
  const uint8_t* const end = src + 4 * uint64_t{width};
  for (; src != end; src += 4, dst += 3) {
    const uint32_t p = ReadU32(src);
    dst[0] = static_cast<uint8_t>(Channel(blue, p));
    dst[1] = static_cast<uint8_t>(Channel(green, p));
    dst[2] = static_cast<uint8_t>(Channel(red, p));
  }
}

// Whether channel `c` scales every value a pixel can give as v >> k, and k.
bool ScalesByShift(const ChannelScale& c, uint16_t inBits, uint32_t* k) {
  if (c.table == nullptr) return false;
  const uint32_t reach = Reach(c.mask, c.shift, inBits);
  for (uint32_t shift = 0; shift < 16; ++shift) {
    bool all = true;
    for (uint32_t v = 0; v <= reach && all; ++v) all = c.table[v] == v >> shift;
    if (all) {
      *k = shift;
      return true;
    }
  }
  return false;
}

// Adds the move of channel `c` to bit `position` of each output pixel; false
// when its scaling is no move.
bool AddMove(const ChannelScale& c, uint16_t inBits, uint32_t position, BitMoves* m) {
  if (c.mask == 0) return true;  // always 0: nothing to move
  uint32_t k = 0;
  if (!ScalesByShift(c, inBits, &k)) return false;
  // The bits that survive the shift, within the pixel, in every pixel of a
  // word; they land in the channel's place in the same pixel.
  const uint32_t low = c.shift + k;
  const uint32_t pixelBits = inBits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint32_t kept = low >= 32 ? 0 : c.mask & pixelBits & ~((1u << low) - 1);
  uint64_t mask = 0;
  for (uint32_t at = 0; at < 64; at += inBits) mask |= uint64_t{kept} << at;
  const uint32_t left = position > low ? position - low : 0;
  const uint32_t right = low > position ? low - position : 0;
  if (left == 0 && right == 0) {
    m->still |= mask;
    return true;
  }
  for (uint32_t i = 0; i < m->count; ++i) {
    if (m->left[i] == left && m->right[i] == right) {
      m->mask[i] |= mask;
      return true;
    }
  }
  m->mask[m->count] = mask;
  m->left[m->count] = left;
  m->right[m->count] = right;
  ++m->count;
  return true;
}

// The moves of an output of the input's size, or none (count 0).
BitMoves FindMoves(const PixelRepack& r) {
  BitMoves m{};
  if (r.inBits != r.outBits) return m;
  const bool wide = r.outBits == 32;
  const bool moves = AddMove(r.red, r.inBits, wide ? 16 : 10, &m) &&
                     AddMove(r.green, r.inBits, wide ? 8 : 5, &m) &&
                     AddMove(r.blue, r.inBits, 0, &m) &&
                     (!wide || AddMove(r.alpha, r.inBits, 24, &m));
  if (!moves) return BitMoves{};
  m.found = true;
  if (wide && r.alpha.max == 0) m.fill = uint64_t{0xFF000000FF000000};
  return m;
}

// In one form or the other, with the loop for the number of moves and
// whether any goes left built in, so that masks and shift counts stay in
// registers (the 32-bit module has eight of them).
template <bool kVector>
void MoveAll(const uint8_t* src, uint8_t* dst, uint64_t n, const BitMoves& m, bool left) {
  if (!left && m.count <= 2) {
    if (m.count == 0) return MoveBitFields<kVector, 0, false>(src, dst, n, m);
    if (m.count == 1) return MoveBitFields<kVector, 1, false>(src, dst, n, m);
    return MoveBitFields<kVector, 2, false>(src, dst, n, m);
  }
  switch (m.count) {
    case 1: return MoveBitFields<kVector, 1, true>(src, dst, n, m);
    case 2: return MoveBitFields<kVector, 2, true>(src, dst, n, m);
    case 3: return MoveBitFields<kVector, 3, true>(src, dst, n, m);
    default: return MoveBitFields<kVector, 4, true>(src, dst, n, m);
  }
}

void RepackByMoves(const uint8_t* src, uint8_t* dst, uint32_t width, const PixelRepack& r) {
  const uint64_t n = uint64_t{width} * (r.inBits / 8u);
  const BitMoves& m = r.moves;
  bool left = false;
  for (uint32_t i = 0; i < m.count; ++i) left = left || m.left[i] != 0;
  if (r.vector) {
    MoveAll<true>(src, dst, n, m, left);
  } else {
    MoveAll<false>(src, dst, n, m, left);
  }
}

}  // namespace

// Out of line: the loops call it only for a channel wider than 16 bits,
// which no usual file has, and a copy in each of them would only take room.
__attribute__((noinline)) uint32_t ScaleChannel(uint32_t v, uint32_t max,
                                                uint32_t outMax) {
  if (max == 0) return 0;
  const uint64_t twiceMax = 2 * uint64_t{max};
  return static_cast<uint32_t>((2 * uint64_t{v} * outMax + max) / twiceMax);
}

bool HasColourMasks(const BitmapState& state) {
  const BitmapInfoHeader& b = state.header;
  if (state.os2 != 0 || (b.biBitCount != 16 && b.biBitCount != 32)) return false;
  if (b.biCompression != kBiBitfields && b.biCompression != kBiAlphaBitfields) {
    return false;
  }
  const ColourMasks& m = state.masks;
  return (m.red | m.green | m.blue) != 0;
}

bool IsBiRgbLayout(const ColourMasks& m, uint16_t bitCount) {
  if (bitCount == 16) {
    return m.red == 0x7C00 && m.green == 0x03E0 && m.blue == 0x001F &&
           (m.alpha == 0 || m.alpha == 0x8000);
  }
  return m.red == 0x00FF0000 && m.green == 0x0000FF00 && m.blue == 0x000000FF &&
         (m.alpha == 0 || m.alpha == 0xFF000000);
}

bool NeedsRepacking(const BitmapState& state) {
  return HasColourMasks(state) &&
         !IsBiRgbLayout(state.masks, state.header.biBitCount);
}

uint32_t RepackTableBytes(const ColourMasks& m, uint16_t inBits, uint16_t outBits) {
  const uint32_t pixelTable =
      inBits != 16 ? 0 : kPixelTableEntries * (outBits == 16 ? 2u : 4u);
  return pixelTable + TableEntries(m.red, inBits) + TableEntries(m.green, inBits) +
         TableEntries(m.blue, inBits) + TableEntries(m.alpha, inBits);
}

PixelRepack BuildPixelRepack(const ColourMasks& m, uint16_t inBits,
                             uint16_t outBits, uint8_t* space) {
  PixelRepack r{};
  r.inBits = inBits;
  r.outBits = outBits;
  r.opaque = 255;
  const uint32_t outMax = outBits == 16 ? 31 : 255;
  uint8_t* pixelTable = nullptr;
  if (inBits == 16) {
    pixelTable = space;
    space += kPixelTableEntries * (outBits == 16 ? 2u : 4u);
  }
  space = BuildChannel(m.red, outMax, inBits, space, &r.red);
  space = BuildChannel(m.green, outMax, inBits, space, &r.green);
  space = BuildChannel(m.blue, outMax, inBits, space, &r.blue);
  // Only the 32-bit output has room for alpha.
  BuildChannel(outBits == 32 ? m.alpha : 0, outMax, inBits, space, &r.alpha);
  r.zeroStaysZero = outBits != 32 || r.alpha.max != 0;
  r.moves = FindMoves(r);
  r.vector = UseVectorSteps();
  // Pixels that move need no table of pixels.
  if (r.moves.found) return r;
  if (pixelTable != nullptr && outBits == 16) {
    auto* table = reinterpret_cast<uint16_t*>(pixelTable);
    for (uint32_t p = 0; p < kPixelTableEntries; ++p) {
      table[p] = static_cast<uint16_t>(PackedOutput(r, p));
    }
    r.pixelTable16 = table;
  } else if (pixelTable != nullptr) {
    auto* table = reinterpret_cast<uint32_t*>(pixelTable);
    for (uint32_t p = 0; p < kPixelTableEntries; ++p) table[p] = PackedOutput(r, p);
    r.pixelTable24 = table;
  }
  return r;
}

void RepackRow(const uint8_t* src, uint8_t* dst, uint32_t width,
               uint32_t dstStride, const PixelRepack& r) {
  if (r.moves.found) {
    RepackByMoves(src, dst, width, r);
  } else if (r.inBits == 16) {
    if (r.outBits == 16) {
      Repack16To16(src, dst, width, r.pixelTable16);
    } else {
      Repack16To24(src, dst, width, r.pixelTable24);
    }
  } else if (r.outBits == 32) {
    Repack32To32(src, dst, width, r);
  } else {
    Repack32To24(src, dst, width, r);
  }
  const uint64_t used = uint64_t{width} * (r.outBits / 8u);
  if (used < dstStride) {
    std::memset(dst + used, 0, static_cast<uint32_t>(dstStride - used));
  }
}
