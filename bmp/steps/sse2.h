// The decoders' vector steps on x86, in SSE2 intrinsics, each the vector
// form of its twin in bmp/steps/portable.h (bmp/steps/steps.h has their
// contract). Included only where the build is for x86.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#if defined(__i386__)
#include <cpuid.h>

// cpuid leaf 1, edx bit 26. A processor without leaf 1 has no SSE2 either.
inline bool CpuHasSse2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (d >> 26 & 1) != 0;
}
#endif

PELORIN_VECTOR_INLINE __m128i LoadVector(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
PELORIN_VECTOR_INLINE void StoreVector(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// ---------------- One-pixel runs

// True when the 64 stream bytes in x0 to x3 are 32 one-pixel runs. Each
// 16-bit lane is one unit, n in its low byte and the value in its high one:
// every n is 1 when the lanes' bitwise or and their bitwise and, shifted
// left by 8, are both 0x0100.
PELORIN_VECTOR_INLINE bool AreThirtyTwoPixels(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  const __m128i any = _mm_or_si128(_mm_or_si128(x0, x1), _mm_or_si128(x2, x3));
  const __m128i all = _mm_and_si128(_mm_and_si128(x0, x1), _mm_and_si128(x2, x3));
  const __m128i one = _mm_set1_epi16(0x0100);
  const __m128i ok = _mm_and_si128(_mm_cmpeq_epi16(_mm_slli_epi16(any, 8), one),
                                   _mm_cmpeq_epi16(_mm_slli_epi16(all, 8), one));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}

// RLE8: the lanes' high bytes, packed together, are the pixels.
PELORIN_VECTOR_FUNCTION
inline uint32_t ExpandRle8OnePixelRunsBySse2(const uint8_t* p, uint8_t* out, uint32_t steps) {
  uint32_t done = 0;
  for (; done < steps; ++done, p += 64, out += 32) {
    const __m128i x0 = LoadVector(p), x1 = LoadVector(p + 16);
    const __m128i x2 = LoadVector(p + 32), x3 = LoadVector(p + 48);
    if (!AreThirtyTwoPixels(x0, x1, x2, x3)) break;
    StoreVector(out, _mm_packus_epi16(_mm_srli_epi16(x0, 8), _mm_srli_epi16(x1, 8)));
    StoreVector(out + 16, _mm_packus_epi16(_mm_srli_epi16(x2, 8), _mm_srli_epi16(x3, 8)));
  }
  return done;
}

// RLE4: each lane shifted right by 12 is its pixel, and a multiply-add by
// 16 and 1 joins two neighbouring lanes into one byte, the earlier unit's
// pixel in the high nibble.
PELORIN_VECTOR_INLINE __m128i PixelPairs(__m128i x) {
  return _mm_madd_epi16(_mm_srli_epi16(x, 12), _mm_set1_epi32(0x00010010));
}

PELORIN_VECTOR_FUNCTION
inline uint32_t ExpandRle4OnePixelRunsBySse2(const uint8_t* p, uint8_t* out, uint32_t steps) {
  uint32_t done = 0;
  for (; done < steps; ++done, p += 64, out += 16) {
    const __m128i x0 = LoadVector(p), x1 = LoadVector(p + 16);
    const __m128i x2 = LoadVector(p + 32), x3 = LoadVector(p + 48);
    if (!AreThirtyTwoPixels(x0, x1, x2, x3)) break;
    const __m128i low = _mm_packs_epi32(PixelPairs(x0), PixelPairs(x1));
    const __m128i high = _mm_packs_epi32(PixelPairs(x2), PixelPairs(x3));
    StoreVector(out, _mm_packus_epi16(low, high));
  }
  return done;
}

// ---------------- RLE4 absolute runs of 3

// True when the 64 stream bytes in x0 to x3 are 16 units 00 03 a b: the
// heads are the even 16-bit lanes, bytes 0-1, 4-5, 8-9 and 12-13 of each.
PELORIN_VECTOR_INLINE bool AreSixteenAbsoluteOf3(__m128i x0, __m128i x1, __m128i x2,
                                                 __m128i x3) {
  const __m128i head = _mm_set1_epi32(0x0300);
  const __m128i ok = _mm_and_si128(
      _mm_and_si128(_mm_cmpeq_epi16(x0, head), _mm_cmpeq_epi16(x1, head)),
      _mm_and_si128(_mm_cmpeq_epi16(x2, head), _mm_cmpeq_epi16(x3, head)));
  return (_mm_movemask_epi8(ok) & 0x3333) == 0x3333;
}

// Each 64-bit lane holds two units and makes their three bytes as
// SixPixelsBytes does: shifted down by 16 bits, the lane holds a and b's
// high nibble where they go (0xF0FF); shifted 28 and 12 bits further, it
// brings c's and d's high nibbles (0x0F0F00) and c's low one (0xF00000)
// beside them. Each lane's three bytes are stored as eight, the later
// stores over the zeros of the earlier ones: the low lane at `at`, the high
// one at at + 3.
PELORIN_VECTOR_INLINE void StoreSixPixelsPerLane(uint8_t* at, __m128i x) {
  const __m128i r = _mm_srli_epi64(x, 16);
  const __m128i high = _mm_and_si128(_mm_srli_epi64(r, 28), _mm_set1_epi64x(0x0F0F00));
  const __m128i low = _mm_and_si128(_mm_srli_epi64(r, 12), _mm_set1_epi64x(0xF00000));
  const __m128i bytes =
      _mm_or_si128(_mm_and_si128(r, _mm_set1_epi64x(0xF0FF)), _mm_or_si128(high, low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
  _mm_storeh_pi(reinterpret_cast<__m64*>(at + 3), _mm_castsi128_ps(bytes));
}

// A step thus writes five bytes past its 24: the eight bytes there are read
// before the step's stores and put back when the stretch ends, so that a
// byte that the stream does not reach keeps what it held.
PELORIN_VECTOR_FUNCTION
inline uint32_t ExpandRle4AbsoluteRunsOf3BySse2(const uint8_t* p, uint8_t* out,
                                                uint32_t steps) {
  uint32_t done = 0;
  __m128i beyond = _mm_setzero_si128();
  for (; done < steps; ++done, p += 64, out += 24) {
    const __m128i x0 = LoadVector(p), x1 = LoadVector(p + 16);
    const __m128i x2 = LoadVector(p + 32), x3 = LoadVector(p + 48);
    if (!AreSixteenAbsoluteOf3(x0, x1, x2, x3)) break;
    beyond = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + 24));
    StoreSixPixelsPerLane(out, x0);
    StoreSixPixelsPerLane(out + 6, x1);
    StoreSixPixelsPerLane(out + 12, x2);
    StoreSixPixelsPerLane(out + 18, x3);
  }
  if (done != 0) _mm_storel_epi64(reinterpret_cast<__m128i*>(out), beyond);
  return done;
}

// ---------------- Fills of encoded runs

template <uint32_t kMaxBytes>
PELORIN_VECTOR_INLINE_LATER void FillUpToBySse2(uint8_t* out, uint8_t v, uint32_t n) {
  static_assert(kMaxBytes % 16 == 0 && kMaxBytes <= 256);
  const __m128i x = _mm_set1_epi8(static_cast<char>(v));
  const uint32_t last = n - 16;
#pragma GCC unroll 16
  for (uint32_t i = 0; i < kMaxBytes / 16; ++i) {
    const uint32_t at = 16 * i < last ? 16 * i : last;
    StoreVector(out + at, x);
  }
}

// ---------------- Bit fields that move (masked pixels repacked)

// The moves on 16 bytes at a time, as on two 64-bit words: no move takes a
// bit out of its pixel, as in a word. Like the word loop, one loop for each
// number of moves, so that masks and shift counts stay in registers (the
// 32-bit module has eight of them). Returns the bytes done: whole vectors of
// `n`.
template <uint32_t N, bool kLeft, typename Moves>
PELORIN_VECTOR_FUNCTION uint64_t MoveBitFieldsBySse2(const uint8_t* src, uint8_t* dst,
                                                     uint64_t n, const Moves& m) {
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
    const __m128i v = LoadVector(src + at);
    __m128i out = _mm_or_si128(fill, _mm_and_si128(v, still));
    for (uint32_t i = 0; i < N; ++i) {
      __m128i bits = _mm_and_si128(v, mask[i]);
      if (kLeft) bits = _mm_sll_epi64(bits, left[i]);
      out = _mm_or_si128(out, _mm_srl_epi64(bits, right[i]));
    }
    StoreVector(dst + at, out);
  }
  return at;
}
