// What the processor offers beyond the baseline that both modules are built
// for (i686 for the 32-bit one, x86-64 for the 64-bit one).
#pragma once

#include <cstdint>

// x86-64 has the SSE2 vector registers everywhere; a 32-bit x86 processor
// says whether it has them (cpuid leaf 1, edx bit 26). Asked once per part
// of a stream or once per picture, not per row, as a virtual machine may
// trap the question.
inline bool HasVectorRegisters() {
#if defined(__x86_64__)
  return true;
#elif defined(__i386__)
  uint32_t a = 1, b, c = 0, d;
  asm("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
  return (d >> 26 & 1) != 0;
#else
  return false;
#endif
}

// A function that uses the vector registers where the baseline does not
// promise them: in the 32-bit module it is built for SSE2, to be called only
// when HasVectorRegisters() says yes, and aligns its own frame, as a 32-bit
// host may call with a stack aligned to 4 bytes only while vectors that the
// compiler keeps on the stack need 16.
#if defined(__i386__)
#define PELORIN_VECTOR_FUNCTION __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define PELORIN_VECTOR_FUNCTION
#endif

// A small piece of vector code for a loop built for the baseline: inlined
// where the baseline has the vector registers (the 64-bit module), out of
// line as a PELORIN_VECTOR_FUNCTION in the 32-bit one, where only such a
// function may use them.
#if defined(__i386__)
#define PELORIN_VECTOR_HELPER __attribute__((noinline)) PELORIN_VECTOR_FUNCTION
#else
#define PELORIN_VECTOR_HELPER inline __attribute__((always_inline))
#endif
