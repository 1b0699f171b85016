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

#if PELORIN_X86_STEPS
#define PELORIN_VECTOR_MOVES 1
#endif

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

// The moves work on the processor's own word, 64 bits in the 64-bit module
// and 32 in the 32-bit one, where 64-bit shifts would take several
// instructions each; the masks' low bits hold whole pixels either way.
using Word = uintptr_t;

struct WordMoves {
  Word mask[4];
  uint32_t left[4];
  uint32_t right[4];
  Word still;
  Word fill;
};

// kLeft false: no move goes left, so that none costs a shift it does not
// need (5-6-5 to 5-5-5 moves right only), which in the 32-bit module's few
// registers also keeps the loop out of memory.
template <uint32_t N, bool kLeft>
Word Moved(Word w, const WordMoves& m) {
  Word out = m.fill | (w & m.still);
  for (uint32_t i = 0; i < N; ++i) {
    const Word bits = w & m.mask[i];
    out |= (kLeft ? bits << m.left[i] : bits) >> m.right[i];
  }
  return out;
}

// `n` bytes of pixels, whole words and then what is left of a word.
template <uint32_t N, bool kLeft>
void MoveWords(const uint8_t* src, uint8_t* dst, uint64_t n, const BitMoves& moves) {
  WordMoves m{};
  for (uint32_t i = 0; i < N; ++i) {
    m.mask[i] = static_cast<Word>(moves.mask[i]);
    m.left[i] = moves.left[i];
    m.right[i] = moves.right[i];
  }
  m.still = static_cast<Word>(moves.still);
  m.fill = static_cast<Word>(moves.fill);
  uint64_t at = 0;
  for (; at + sizeof(Word) <= n; at += sizeof(Word)) {
    Word w;
    std::memcpy(&w, src + at, sizeof w);
    const Word out = Moved<N, kLeft>(w, m);
    std::memcpy(dst + at, &out, sizeof out);
  }
  if (at < n) {
    Word w = 0;
    std::memcpy(&w, src + at, static_cast<uint32_t>(n - at));
    const Word out = Moved<N, kLeft>(w, m);
    std::memcpy(dst + at, &out, static_cast<uint32_t>(n - at));
  }
}

#if PELORIN_VECTOR_MOVES
// The moves on 16 bytes at a time, as on two 64-bit words: no move takes a
// bit out of its pixel, as in a word. Like the word loop, one loop for each
// number of moves, so that masks and shift counts stay in registers (the
// 32-bit module has eight of them). Returns the bytes done: whole vectors of
// `n`.
template <uint32_t N, bool kLeft>
PELORIN_VECTOR_FUNCTION uint64_t MoveVectors(const uint8_t* src, uint8_t* dst,
                                                    uint64_t n, const BitMoves& m) {
  const __m128i still = _mm_set1_epi64x(static_cast<long long>(m.still));
  const __m128i fill = _mm_set1_epi64x(static_cast<long long>(m.fill));
  __m128i mask[N > 0 ? N : 1], left[N > 0 ? N : 1], right[N > 0 ? N : 1];
  for (uint32_t i = 0; i < N; ++i) {
    mask[i] = _mm_set1_epi64x(static_cast<long long>(m.mask[i]));
    left[i] = _mm_cvtsi32_si128(static_cast<int>(m.left[i]));
    right[i] = _mm_cvtsi32_si128(static_cast<int>(m.right[i]));
  }
  uint64_t at = 0;
  for (; at + 16 <= n; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    __m128i out = _mm_or_si128(fill, _mm_and_si128(v, still));
    for (uint32_t i = 0; i < N; ++i) {
      __m128i bits = _mm_and_si128(v, mask[i]);
      if (kLeft) bits = _mm_sll_epi64(bits, left[i]);
      out = _mm_or_si128(out, _mm_srl_epi64(bits, right[i]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), out);
  }
  return at;
}

uint64_t MoveAllVectors(const uint8_t* src, uint8_t* dst, uint64_t n, const BitMoves& m,
                        bool left) {
  if (!left && m.count <= 2) {
    if (m.count == 0) return MoveVectors<0, false>(src, dst, n, m);
    if (m.count == 1) return MoveVectors<1, false>(src, dst, n, m);
    return MoveVectors<2, false>(src, dst, n, m);
  }
  switch (m.count) {
    case 1: return MoveVectors<1, true>(src, dst, n, m);
    case 2: return MoveVectors<2, true>(src, dst, n, m);
    case 3: return MoveVectors<3, true>(src, dst, n, m);
    default: return MoveVectors<4, true>(src, dst, n, m);
  }
}
#endif

void RepackByMoves(const uint8_t* src, uint8_t* dst, uint32_t width, const PixelRepack& r) {
  uint64_t n = uint64_t{width} * (r.inBits / 8u);
  const BitMoves& m = r.moves;
  bool left = false;
  for (uint32_t i = 0; i < m.count; ++i) left = left || m.left[i] != 0;
#if PELORIN_VECTOR_MOVES
  if (r.vector) {
    const uint64_t done = MoveAllVectors(src, dst, n, m, left);
    src += done;
    dst += done;
    n -= done;
  }
#endif
  if (!left && m.count <= 2) {
    if (m.count == 0) {
      MoveWords<0, false>(src, dst, n, m);
    } else if (m.count == 1) {
      MoveWords<1, false>(src, dst, n, m);
    } else {
      MoveWords<2, false>(src, dst, n, m);
    }
    return;
  }
  switch (m.count) {
    case 1: MoveWords<1, true>(src, dst, n, m); break;
    case 2: MoveWords<2, true>(src, dst, n, m); break;
    case 3: MoveWords<3, true>(src, dst, n, m); break;
    default: MoveWords<4, true>(src, dst, n, m); break;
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
