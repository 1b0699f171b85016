// The few C library routines that the compiler and the rest of the module
// call: the module links no C runtime, so that it depends on KERNEL32 alone,
// and these stand in for it underneath every other layer.
//
// Block moves with the string instructions, which modern processors run at
// the speed of the memory bus. Written in assembly so that the compiler
// cannot turn them back into calls of themselves.
#include <cstddef>
#include <cstdint>

#include "platform/fresh_pages.h"

namespace {

// rep movsb runs at a quarter of its speed or less on some processors when
// its copy nearly aliases (platform/fresh_pages.h): every load then seems to
// depend on the store just made. The rows of a memory image nearly alias
// the pixel block's often enough to matter.
bool NearlyAliases(const void* dst, const void* src) {
  return ::NearlyAliases(reinterpret_cast<uintptr_t>(dst), reinterpret_cast<uintptr_t>(src));
}

void MoveBytes(void*& d, const void*& s, size_t n) {
  asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

#if defined(__x86_64__)
// n of 128 or more from a 16-byte aligned destination, 64 bytes at a time,
// each block loaded before the one in front of it is stored: no load follows
// a store that it could be taken to depend on, whatever the distance. Moves
// the whole multiple of 64 and leaves the rest of n.
void MoveAhead(void*& d, const void*& s, size_t& n) {
  size_t blocks = n / 64 - 1;
  n %= 64;
  asm volatile(
      "movdqu   (%[s]), %%xmm0\n\t"
      "movdqu 16(%[s]), %%xmm1\n\t"
      "movdqu 32(%[s]), %%xmm2\n\t"
      "movdqu 48(%[s]), %%xmm3\n"
      "1:\n\t"
      "movdqu  64(%[s]), %%xmm4\n\t"
      "movdqu  80(%[s]), %%xmm5\n\t"
      "movdqu  96(%[s]), %%xmm6\n\t"
      "movdqu 112(%[s]), %%xmm7\n\t"
      "movdqa %%xmm0,   (%[d])\n\t"
      "movdqa %%xmm1, 16(%[d])\n\t"
      "movdqa %%xmm2, 32(%[d])\n\t"
      "movdqa %%xmm3, 48(%[d])\n\t"
      "movdqa %%xmm4, %%xmm0\n\t"
      "movdqa %%xmm5, %%xmm1\n\t"
      "movdqa %%xmm6, %%xmm2\n\t"
      "movdqa %%xmm7, %%xmm3\n\t"
      "add $64, %[s]\n\t"
      "add $64, %[d]\n\t"
      "dec %[k]\n\t"
      "jnz 1b\n\t"
      "movdqa %%xmm0,   (%[d])\n\t"
      "movdqa %%xmm1, 16(%[d])\n\t"
      "movdqa %%xmm2, 32(%[d])\n\t"
      "movdqa %%xmm3, 48(%[d])\n\t"
      "add $64, %[s]\n\t"
      "add $64, %[d]"
      : [d] "+r"(d), [s] "+r"(s), [k] "+r"(blocks)
      :
      : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
#else
// 32-bit x86 promises no vector registers: words, which slow down far less
// than bytes when a copy nearly aliases (bench/RESULTS.md).
void MoveAhead(void*& d, const void*& s, size_t& n) {
  size_t words = n / 4;
  n %= 4;
  asm volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
}
#endif

}  // namespace

extern "C" void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  // A nearly aliasing copy moves its head byte by byte up to an aligned
  // destination, its body by MoveAhead, and leaves the tail to rep movsb.
  if (n >= 256 && NearlyAliases(dst, src)) {
    const size_t head = (0 - reinterpret_cast<uintptr_t>(dst)) & 15;
    n -= head;
    MoveBytes(d, src, head);
    MoveAhead(d, src, n);
  }
  MoveBytes(d, src, n);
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
