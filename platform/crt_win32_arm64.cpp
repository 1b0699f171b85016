// The few C library routines that the compiler and the rest of the module
// call, for the ARM64 module: it links no C runtime, so that it depends on
// KERNEL32 alone, and these stand in for it underneath every other layer.
//
// Block moves in 16-byte vector registers, four at a time, with the short
// tails as 8-, 4-, 2- and 1-byte moves. Every step loads all of its bytes
// before it stores any, so a move that runs from the low end is right for
// a destination below its source and one that runs from the high end for a
// destination above it, however the two overlap.
//
// no_builtin: the compiler must not see these loops as a block move or
// fill and turn them back into calls of themselves.
#include <cstddef>
#include <cstdint>

namespace {

typedef uint8_t Block __attribute__((vector_size(16)));
typedef uint64_t Word8;
typedef uint32_t Word4;
typedef uint16_t Word2;

// A T at any address: a packed record's member needs no alignment, and
// may_alias lets it stand over bytes of any type.
template <typename T>
struct __attribute__((packed, may_alias)) Unaligned {
  T value;
};

template <typename T>
inline T Load(const uint8_t* p) {
  return reinterpret_cast<const Unaligned<T>*>(p)->value;
}

template <typename T>
inline void Store(uint8_t* p, T v) {
  reinterpret_cast<Unaligned<T>*>(p)->value = v;
}

// Moves n bytes from the low end up.
__attribute__((no_builtin)) void MoveUp(uint8_t* d, const uint8_t* s, size_t n) {
  for (; n >= 64; d += 64, s += 64, n -= 64) {
    const Block a = Load<Block>(s), b = Load<Block>(s + 16);
    const Block c = Load<Block>(s + 32), e = Load<Block>(s + 48);
    Store(d, a);
    Store(d + 16, b);
    Store(d + 32, c);
    Store(d + 48, e);
  }
  if (n & 32) {
    const Block a = Load<Block>(s), b = Load<Block>(s + 16);
    Store(d, a);
    Store(d + 16, b);
    d += 32;
    s += 32;
  }
  if (n & 16) {
    Store(d, Load<Block>(s));
    d += 16;
    s += 16;
  }
  if (n & 8) {
    Store(d, Load<Word8>(s));
    d += 8;
    s += 8;
  }
  if (n & 4) {
    Store(d, Load<Word4>(s));
    d += 4;
    s += 4;
  }
  if (n & 2) {
    Store(d, Load<Word2>(s));
    d += 2;
    s += 2;
  }
  if (n & 1) *d = *s;
}

// Moves n bytes from the high end down.
__attribute__((no_builtin)) void MoveDown(uint8_t* d, const uint8_t* s, size_t n) {
  d += n;
  s += n;
  for (; n >= 64; n -= 64) {
    d -= 64;
    s -= 64;
    const Block a = Load<Block>(s), b = Load<Block>(s + 16);
    const Block c = Load<Block>(s + 32), e = Load<Block>(s + 48);
    Store(d, a);
    Store(d + 16, b);
    Store(d + 32, c);
    Store(d + 48, e);
  }
  if (n & 32) {
    d -= 32;
    s -= 32;
    const Block a = Load<Block>(s), b = Load<Block>(s + 16);
    Store(d, a);
    Store(d + 16, b);
  }
  if (n & 16) {
    d -= 16;
    s -= 16;
    Store(d, Load<Block>(s));
  }
  if (n & 8) {
    d -= 8;
    s -= 8;
    Store(d, Load<Word8>(s));
  }
  if (n & 4) {
    d -= 4;
    s -= 4;
    Store(d, Load<Word4>(s));
  }
  if (n & 2) {
    d -= 2;
    s -= 2;
    Store(d, Load<Word2>(s));
  }
  if (n & 1) d[-1] = s[-1];
}

}  // namespace

extern "C" __attribute__((no_builtin)) void* memcpy(void* dst, const void* src, size_t n) {
  MoveUp(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), n);
  return dst;
}

extern "C" __attribute__((no_builtin)) void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  // Unsigned: a destination below the source, or at least n bytes above it,
  // moves from the low end.
  if (static_cast<size_t>(d - s) >= n) {
    MoveUp(d, s, n);
  } else {
    MoveDown(d, s, n);
  }
  return dst;
}

extern "C" __attribute__((no_builtin)) void* memset(void* dst, int value, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto byte = static_cast<uint8_t>(value);
  Block v = {};
  v += byte;  // every lane
  const uint64_t w = 0x0101010101010101ull * byte;
  for (; n >= 64; d += 64, n -= 64) {
    Store(d, v);
    Store(d + 16, v);
    Store(d + 32, v);
    Store(d + 48, v);
  }
  if (n & 32) {
    Store(d, v);
    Store(d + 16, v);
    d += 32;
  }
  if (n & 16) {
    Store(d, v);
    d += 16;
  }
  if (n & 8) {
    Store<Word8>(d, w);
    d += 8;
  }
  if (n & 4) {
    Store<Word4>(d, static_cast<uint32_t>(w));
    d += 4;
  }
  if (n & 2) {
    Store<Word2>(d, static_cast<uint16_t>(w));
    d += 2;
  }
  if (n & 1) *d = byte;
  return dst;
}

extern "C" __attribute__((no_builtin)) size_t strlen(const char* s) {
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - s);
}
