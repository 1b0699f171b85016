// The portable twins of the decoders' vector steps (bmp/steps/steps.h has
// their contract), in plain C++ a word at a time, and the word moves that
// the decoders share. Any processor builds them; ARM64 runs them alone.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t Load32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline void Store32(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
inline void Store64(uint8_t* p, uint64_t w) { std::memcpy(p, &w, 8); }
inline void Store16(uint8_t* p, uint32_t w) {
  const auto h = static_cast<uint16_t>(w);
  std::memcpy(p, &h, 2);
}

// Short runs are the worst case of the format (two stream bytes for one
// pixel, or for one nibble in RLE4). Up to kShortRun bytes are stored with a
// few word moves, which may overlap one another but never leave the run; a
// block move takes longer to start.
inline constexpr uint32_t kShortRun = 16;

// n bytes of v, n of 1 and more.
inline void FillBytes(uint8_t* out, uint8_t v, uint32_t n) {
  if (n > kShortRun) {
    std::memset(out, v, n);
  } else if (n >= 4) {
    const uint32_t w = v * 0x01010101u;
    Store32(out, w);
    Store32(out + n - 4, w);
    if (n > 8) {
      Store32(out + 4, w);
      Store32(out + n - 8, w);
    }
  } else {
    out[0] = v;
    out[n >> 1] = v;
    out[n - 1] = v;
  }
}

// ---------------- One-pixel runs, read as little-endian words

// Four one-pixel runs, 01 a 01 b 01 c 01 d, as one eight-byte word: each
// unit's count byte 1, its value in the byte above.
constexpr uint64_t kFourPixelsMask = 0x00FF00FF00FF00FFull;
constexpr uint64_t kFourPixels = 0x0001000100010001ull;

inline bool AreFourPixels(uint64_t x) { return ((x ^ kFourPixels) & kFourPixelsMask) == 0; }

// RLE8: the four values a, b, c, d of such a word as four bytes. With the
// values brought down to bytes 0, 2, 4 and 6, one shift by 8 joins a with b
// and c with d, and one by 16 the two pairs.
inline uint32_t FourPixelsOf8(uint64_t x) {
  uint64_t t = x >> 8 & kFourPixelsMask;
  t = (t | t >> 8) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(t | t >> 16);
}

// RLE4: the four pixels of such a word (the high nibbles of a, b, c, d) as
// two bytes: with only the pixels' nibbles kept (a at bits 12-15, b at
// 28-31, c at 44-47, d at 60-63), one shift by 8 and one by 28 bring a and b
// into the low byte, and c and d 24 bits above it.
inline uint32_t FourPixelsOf4(uint64_t x) {
  const uint64_t t = x & 0xF000F000F000F000ull;
  const uint64_t u = t >> 8 | t >> 28;
  return static_cast<uint32_t>((u & 0xFF) | (u >> 24 & 0xFF00));
}

// True when the 64 stream bytes at p are 32 one-pixel runs.
inline bool AreThirtyTwoPixels(const uint8_t* p) {
  uint64_t other = 0;
  for (uint32_t i = 0; i < 64; i += 8) other |= (Load64(p + i) ^ kFourPixels) & kFourPixelsMask;
  return other == 0;
}

inline uint32_t ExpandRle8OnePixelRunsByWords(const uint8_t* p, uint8_t* out, uint32_t steps) {
  uint32_t done = 0;
  for (; done < steps && AreThirtyTwoPixels(p); ++done, p += 64, out += 32) {
    for (uint32_t i = 0; i < 8; ++i) Store32(out + 4 * i, FourPixelsOf8(Load64(p + 8 * i)));
  }
  return done;
}

inline uint32_t ExpandRle4OnePixelRunsByWords(const uint8_t* p, uint8_t* out, uint32_t steps) {
  uint32_t done = 0;
  for (; done < steps && AreThirtyTwoPixels(p); ++done, p += 64, out += 16) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint64_t x0 = Load64(p + 16 * i), x1 = Load64(p + 16 * i + 8);
      Store32(out + 4 * i, FourPixelsOf4(x0) | FourPixelsOf4(x1) << 16);
    }
  }
  return done;
}

// ---------------- RLE4 absolute runs of 3, read as four-byte words

// The head 00 03 of an absolute run of 3 (00 03 a b in RLE4, 00 03 a b c pad
// in RLE8) in a little-endian word's low 16 bits.
constexpr uint32_t kAbsoluteOf3 = 0x0300;

inline bool AreFourAbsoluteOf3(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  return (((w0 ^ kAbsoluteOf3) | (w1 ^ kAbsoluteOf3) | (w2 ^ kAbsoluteOf3) |
           (w3 ^ kAbsoluteOf3)) & 0xFFFF) == 0;
}

// The six pixels of two absolute runs of 3, 00 03 a b and 00 03 c d, from a
// high half: three whole bytes in the low 24 bits, a, then b's high nibble
// beside c's, then c's low nibble beside d's high one.
inline uint32_t SixPixelsBytes(uint32_t w0, uint32_t w1) {
  return (w0 >> 16 & 0xF0FF) | (w1 >> 12 & 0xF0F00) | (w1 << 4 & 0xF00000);
}

// Four units (16 stream bytes) into six bytes; false, storing nothing, when
// they are not all absolute runs of 3.
inline bool ExpandFourAbsoluteOf3(const uint8_t* p, uint8_t* out) {
  const uint32_t w0 = Load32(p), w1 = Load32(p + 4), w2 = Load32(p + 8), w3 = Load32(p + 12);
  if (!AreFourAbsoluteOf3(w0, w1, w2, w3)) return false;
  const uint32_t first = SixPixelsBytes(w0, w1), second = SixPixelsBytes(w2, w3);
  Store32(out, first | second << 24);
  Store16(out + 4, second >> 8);
  return true;
}

inline bool AreSixteenAbsoluteOf3(const uint8_t* p) {
  uint32_t other = 0;
  for (uint32_t i = 0; i < 64; i += 4) other |= Load32(p + i) ^ kAbsoluteOf3;
  return (other & 0xFFFF) == 0;
}

inline uint32_t ExpandRle4AbsoluteRunsOf3ByWords(const uint8_t* p, uint8_t* out, uint32_t steps) {
  uint32_t done = 0;
  for (; done < steps && AreSixteenAbsoluteOf3(p); ++done, p += 64, out += 24) {
    for (uint32_t i = 0; i < 4; ++i) ExpandFourAbsoluteOf3(p + 16 * i, out + 6 * i);
  }
  return done;
}

// ---------------- Bit fields that move (masked pixels repacked)

// The moves work on the processor's own word, 64 bits in the 64-bit module
// and 32 in the 32-bit one, where 64-bit shifts would take several
// instructions each; the masks' low bits hold whole pixels either way.
using MachineWord = uintptr_t;

struct WordMoves {
  MachineWord mask[4];
  uint32_t left[4];
  uint32_t right[4];
  MachineWord still;
  MachineWord fill;
};

// kLeft false: no move goes left, so that none costs a shift it does not
// need (5-6-5 to 5-5-5 moves right only), which in the 32-bit module's few
// registers also keeps the loop out of memory.
template <uint32_t N, bool kLeft>
MachineWord MovedWord(MachineWord w, const WordMoves& m) {
  MachineWord out = m.fill | (w & m.still);
  for (uint32_t i = 0; i < N; ++i) {
    const MachineWord bits = w & m.mask[i];
    out |= (kLeft ? bits << m.left[i] : bits) >> m.right[i];
  }
  return out;
}

// `n` bytes of pixels, whole words and then what is left of a word.
// `moves`: still, fill, and N of mask, left and right (bmp/steps/steps.h).
template <uint32_t N, bool kLeft, typename Moves>
void MoveBitFieldsByWords(const uint8_t* src, uint8_t* dst, uint64_t n, const Moves& moves) {
  WordMoves m{};
  for (uint32_t i = 0; i < N; ++i) {
    m.mask[i] = static_cast<MachineWord>(moves.mask[i]);
    m.left[i] = moves.left[i];
    m.right[i] = moves.right[i];
  }
  m.still = static_cast<MachineWord>(moves.still);
  m.fill = static_cast<MachineWord>(moves.fill);
  uint64_t at = 0;
  for (; at + sizeof(MachineWord) <= n; at += sizeof(MachineWord)) {
    MachineWord w;
    std::memcpy(&w, src + at, sizeof w);
    const MachineWord out = MovedWord<N, kLeft>(w, m);
    std::memcpy(dst + at, &out, sizeof out);
  }
  if (at < n) {
    MachineWord w = 0;
    std::memcpy(&w, src + at, static_cast<uint32_t>(n - at));
    const MachineWord out = MovedWord<N, kLeft>(w, m);
    std::memcpy(dst + at, &out, static_cast<uint32_t>(n - at));
  }
}
