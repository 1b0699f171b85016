// The few C library routines that the compiler and the rest of the module
// call: the module links no C runtime, so that it depends on KERNEL32 alone,
// and these stand in for it underneath every other layer.
#include <cstddef>
#include <cstdint>

// Block moves with the string instructions, which modern processors run at
// the speed of the memory bus. Written in assembly so that the compiler
// cannot turn them back into calls of themselves.
extern "C" void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  // Some processors (measured on AMD Zen 2) run rep movsb at a quarter of its
  // speed when the destination lies less than 64 bytes past the source,
  // counted within a 4 KiB page: the rows of a memory image then alias the
  // pixel block's (64-bit wine puts the block 64 bytes into a page, and the
  // rows of most files start 54 or 62 bytes into theirs). Word moves to an
  // aligned destination do not slow down, so such a copy moves its head byte
  // by byte, its body a word at a time, and leaves the tail to rep movsb.
  const uintptr_t distance =
      (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095;
  if (distance < 64 && n >= 256) {
    size_t head = (0 - reinterpret_cast<uintptr_t>(dst)) & (sizeof(void*) - 1);
    n -= head;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(head) : : "memory");
    size_t words = n / sizeof(void*);
    n %= sizeof(void*);
#if defined(__x86_64__)
    asm volatile("rep movsq" : "+D"(d), "+S"(src), "+c"(words) : : "memory");
#else
    asm volatile("rep movsl" : "+D"(d), "+S"(src), "+c"(words) : : "memory");
#endif
  }
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

extern "C" void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  // Overlapping with the destination above: copy backwards.
  d += n - 1;
  s += n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

extern "C" void* memset(void* dst, int value, size_t n) {
  void* d = dst;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dst;
}

extern "C" size_t strlen(const char* s) {
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - s);
}
