// The ARM64 module's memcpy, memmove and memset (platform/crt_win32_arm64.cpp,
// plain C++ over the compiler's vector types, so it builds for any target),
// built here under names of their own and checked against the C library's:
// every length up to 300 and a few long ones, from every alignment of source
// and destination within 16 bytes, every overlap of a move in both
// directions, between guard bytes that must keep what they held. In the
// native build AddressSanitizer also sees every byte that they touch; the
// aarch64 tree runs them as the module's own processor does.
#if defined(__clang__)
#define memcpy PelorinMemcpy
#define memmove PelorinMemmove
#define memset PelorinMemset
#define strlen PelorinStrlen
#include "platform/crt_win32_arm64.cpp"
#undef memcpy
#undef memmove
#undef memset
#undef strlen

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The lengths to try: each one up to 300 (every tail of the 64-byte blocks,
// twice over), and long ones with every kind of tail.
std::vector<size_t> Lengths() {
  std::vector<size_t> n;
  for (size_t i = 0; i <= 300; ++i) n.push_back(i);
  for (size_t i : {1000u, 4095u, 4096u, 4097u, 65536u + 63u}) n.push_back(i);
  return n;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return v;
}

constexpr size_t kGuard = 32;

TEST(Arm64CrtTest, CopiesEveryLengthFromEveryAlignment) {
  for (size_t n : Lengths()) {
    const auto src = Pattern(n + 16 + 2 * kGuard, 1);
    for (size_t s = 0; s < 16; ++s) {
      for (size_t d = 0; d < 16; ++d) {
        auto dst = Pattern(n + 16 + 2 * kGuard, 99);
        auto want = dst;
        std::memcpy(want.data() + kGuard + d, src.data() + kGuard + s, n);
        void* r = PelorinMemcpy(dst.data() + kGuard + d, src.data() + kGuard + s, n);
        ASSERT_EQ(r, dst.data() + kGuard + d);
        ASSERT_EQ(dst, want) << "length " << n << ", source +" << s << ", destination +" << d;
      }
    }
  }
}

TEST(Arm64CrtTest, MovesOverlapInBothDirections) {
  for (size_t n : Lengths()) {
    if (n > 5000) continue;  // the short tails and blocks are what overlap differently
    for (int shift = -70; shift <= 70; ++shift) {
      auto buf = Pattern(n + 2 * 70 + 2 * kGuard, 5);
      auto want = buf;
      uint8_t* src = buf.data() + kGuard + 70;
      std::memmove(want.data() + kGuard + 70 + shift, want.data() + kGuard + 70, n);
      void* r = PelorinMemmove(src + shift, src, n);
      ASSERT_EQ(r, src + shift);
      ASSERT_EQ(buf, want) << "length " << n << ", destination " << shift << " from the source";
    }
  }
}

TEST(Arm64CrtTest, FillsEveryLengthFromEveryAlignment) {
  // Only the value's low byte counts, 0x1A5 filling with 0xA5.
  for (int value : {0, 0x5A, 0x80, 0xFF, 0x1A5, -1}) {
    for (size_t n : Lengths()) {
      for (size_t d = 0; d < 16; ++d) {
        auto dst = Pattern(n + 16 + 2 * kGuard, 3);
        auto want = dst;
        std::memset(want.data() + kGuard + d, value, n);
        void* r = PelorinMemset(dst.data() + kGuard + d, value, n);
        ASSERT_EQ(r, dst.data() + kGuard + d);
        ASSERT_EQ(dst, want) << "value " << value << ", length " << n << ", destination +" << d;
      }
    }
  }
}

TEST(Arm64CrtTest, CountsUpToTheTerminator) {
  for (const char* s : {"", "a", "pelorin.spha", "\x82\xa0\x82\xa2"}) {
    EXPECT_EQ(PelorinStrlen(s), std::strlen(s)) << s;
  }
}

}  // namespace
#endif
