// Bounded views of the bitmap's bytes.
//
// Every read of a file image goes through a ByteRange: a pointer and the number
// of bytes behind it that may be read. Positions are offsets with a remaining
// count, so no pointer is ever formed past the end. Sizes are explicit 32- and
// 64-bit types: size_t is 32 bits in the plug-in and 64 bits in the native
// tests, and both builds must compute the same numbers.
#pragma once

#include <cstdint>
#include <cstring>

struct ByteRange {
  const uint8_t* data;
  uint32_t size;
};

// True when n bytes starting at pos lie inside r.
inline bool Has(ByteRange r, uint64_t pos, uint64_t n) {
  return pos <= r.size && r.size - pos >= n;
}

// What r holds from pos on; empty when pos lies at or beyond its end.
inline ByteRange Tail(ByteRange r, uint64_t pos) {
  if (pos >= r.size) return ByteRange{r.data, 0};
  return ByteRange{r.data + pos, static_cast<uint32_t>(r.size - pos)};
}

// Copies n bytes from pos into dst; bytes that r does not hold become zero.
inline void CopyOut(ByteRange r, uint64_t pos, uint8_t* dst, uint32_t n) {
  uint32_t have = 0;
  if (pos < r.size) {
    const uint64_t left = r.size - pos;
    have = left < n ? static_cast<uint32_t>(left) : n;
    std::memcpy(dst, r.data + pos, have);
  }
  std::memset(dst + have, 0, n - have);
}

// Little-endian values, assembled in unsigned types.
inline uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}
inline int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(ReadU32(p));
}
inline void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
