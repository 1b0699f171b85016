// The processor-specific steps of the decoders and of the repacking of
// masked pixels, in one place: each step that uses the vector registers
// (x86 SSE2, bmp/steps/sse2.h) beside its portable twin in plain C++
// (bmp/steps/portable.h), which does exactly the same work a word at a time. A decoder asks UseVectorSteps() once per part of a stream
// and calls each step through the templates below, so that the same code
// path takes either one.
//
// Every step has the same contract in both forms: it reads and writes only
// what its arguments say, and it stops before the first step of stream
// bytes that holds another unit, returning the steps taken.
//
// Other processors (ARM64) run the portable twins alone. A build with
// PELORIN_PORTABLE_STEPS_ONLY defined (the CMake option
// PELORIN_VECTOR_STEPS=OFF) does so on x86 as well, which is how the
// portable path is built and tested here as another processor builds it.
//
// In the native test builds (PELORIN_STEPS_SWITCH), PELORIN_STEPS=portable in
// the environment, or ChooseVectorSteps(false), makes every decoder take the
// portable twins, so that the same unit tests, random streams and fuzz
// targets run both.
#pragma once

#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(PELORIN_PORTABLE_STEPS_ONLY)
#define PELORIN_X86_STEPS 1
#else
#define PELORIN_X86_STEPS 0
#endif

// A function that uses the vector registers where the baseline does not
// promise them: in the 32-bit module it is built for SSE2, to be called only
// when UseVectorSteps() says yes, and aligns its own frame, as a 32-bit
// host may call with a stack aligned to 4 bytes only while vectors that the
// compiler keeps on the stack need 16.
#if PELORIN_X86_STEPS && defined(__i386__)
#define PELORIN_VECTOR_FUNCTION __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define PELORIN_VECTOR_FUNCTION
#endif

// A small piece of vector code for a loop built for the baseline: inlined
// where the baseline has the vector registers (the 64-bit module), out of
// line as a PELORIN_VECTOR_FUNCTION in the 32-bit one, where only such a
// function may use them.
#if PELORIN_X86_STEPS && defined(__i386__)
#define PELORIN_VECTOR_HELPER __attribute__((noinline)) PELORIN_VECTOR_FUNCTION
#else
#define PELORIN_VECTOR_HELPER inline __attribute__((always_inline))
#endif

// A piece of vector code inlined into a PELORIN_VECTOR_FUNCTION (or into any
// function of the 64-bit module).
#if PELORIN_X86_STEPS && defined(__i386__)
#define PELORIN_VECTOR_INLINE inline __attribute__((always_inline, target("sse2")))
#else
#define PELORIN_VECTOR_INLINE inline __attribute__((always_inline))
#endif

// The same for a piece inlined into a template that a
// PELORIN_VECTOR_FUNCTION inlines in turn: the compiler looks at the
// template's own body first, built for the baseline, where the 32-bit
// module may not inline vector code by force. It inlines it there once the
// template is in place (the decoders' loops are checked for calls left).
#if PELORIN_X86_STEPS && defined(__i386__)
#define PELORIN_VECTOR_INLINE_LATER inline __attribute__((target("sse2")))
#else
#define PELORIN_VECTOR_INLINE_LATER inline __attribute__((always_inline))
#endif

#if PELORIN_STEPS_SWITCH
// Native test builds only: false makes UseVectorSteps() say no from now on,
// true gives the processor's answer again. Starts as PELORIN_STEPS says.
void ChooseVectorSteps(bool vector);
bool VectorStepsChosen();
#endif

#include "bmp/steps/portable.h"
#if PELORIN_X86_STEPS
#include "bmp/steps/sse2.h"
#endif

// True when the processor has the vector registers that the x86 steps use.
// x86-64 has SSE2 everywhere; a 32-bit x86 processor says whether it has
// them (CpuHasSse2). Asked once per part of a stream or once per picture,
// not per row, as a virtual machine may trap the question.
#if PELORIN_X86_STEPS && !defined(__x86_64__)
// What CpuHasSse2 answered: 0 not asked yet, 1 no, 2 yes. Asked once per
// process, as each question costs a trap in some virtual machines; threads
// that ask at once store the same answer. Defined in bmp/steps/answer.cpp.
extern uint8_t g_sse2Answer;
#endif

inline bool UseVectorSteps() {
#if PELORIN_STEPS_SWITCH
  if (!VectorStepsChosen()) return false;
#endif
#if PELORIN_X86_STEPS && defined(__x86_64__)
  return true;
#elif PELORIN_X86_STEPS
  uint8_t answer = __atomic_load_n(&g_sse2Answer, __ATOMIC_RELAXED);
  if (answer == 0) {
    answer = CpuHasSse2() ? 2 : 1;
    __atomic_store_n(&g_sse2Answer, answer, __ATOMIC_RELAXED);
  }
  return answer == 2;
#else
  return false;
#endif
}

// ---------------- The steps, by the form that the caller was built for
//
// <true> is the vector form where this build has one, else the twin; it is
// a PELORIN_VECTOR_FUNCTION, which the 32-bit module calls only from another
// one or where UseVectorSteps() said yes. <false> is the twin.

// RLE8, a stretch of one-pixel runs (01 v, the format's worst case): 64
// stream bytes, 32 units, into 32 output bytes per step.
template <bool kVector>
uint32_t ExpandRle8OnePixelRuns(const uint8_t* p, uint8_t* out, uint32_t steps);

// RLE4, a stretch of one-pixel runs (01 b) from a high half: 64 stream bytes,
// 32 units, into 16 output bytes per step, each byte the high nibbles of
// two neighbouring units' b.
template <bool kVector>
uint32_t ExpandRle4OnePixelRuns(const uint8_t* p, uint8_t* out, uint32_t steps);

// RLE4, a stretch of absolute runs of 3 (00 03 a b) from a high half: 64
// stream bytes, 16 units, into 24 output bytes per step. The vector form
// writes up to 8 bytes past its last step's 24 and puts them back before it
// returns, so the caller leaves that room inside the block.
template <bool kVector>
uint32_t ExpandRle4AbsoluteRunsOf3(const uint8_t* p, uint8_t* out, uint32_t steps);

#if PELORIN_X86_STEPS
#define PELORIN_STEP_BY_VECTOR(sse2, words) sse2
#else
#define PELORIN_STEP_BY_VECTOR(sse2, words) words
#endif

template <>
inline uint32_t ExpandRle8OnePixelRuns<false>(const uint8_t* p, uint8_t* out, uint32_t steps) {
  return ExpandRle8OnePixelRunsByWords(p, out, steps);
}
template <>
PELORIN_VECTOR_FUNCTION inline uint32_t ExpandRle8OnePixelRuns<true>(const uint8_t* p, uint8_t* out,
                                                                     uint32_t steps) {
  return PELORIN_STEP_BY_VECTOR(ExpandRle8OnePixelRunsBySse2,
                                ExpandRle8OnePixelRunsByWords)(p, out, steps);
}

template <>
inline uint32_t ExpandRle4OnePixelRuns<false>(const uint8_t* p, uint8_t* out, uint32_t steps) {
  return ExpandRle4OnePixelRunsByWords(p, out, steps);
}
template <>
PELORIN_VECTOR_FUNCTION inline uint32_t ExpandRle4OnePixelRuns<true>(const uint8_t* p, uint8_t* out,
                                                                     uint32_t steps) {
  return PELORIN_STEP_BY_VECTOR(ExpandRle4OnePixelRunsBySse2,
                                ExpandRle4OnePixelRunsByWords)(p, out, steps);
}

template <>
inline uint32_t ExpandRle4AbsoluteRunsOf3<false>(const uint8_t* p, uint8_t* out, uint32_t steps) {
  return ExpandRle4AbsoluteRunsOf3ByWords(p, out, steps);
}
template <>
PELORIN_VECTOR_FUNCTION inline uint32_t ExpandRle4AbsoluteRunsOf3<true>(const uint8_t* p,
                                                                        uint8_t* out,
                                                                        uint32_t steps) {
  return PELORIN_STEP_BY_VECTOR(ExpandRle4AbsoluteRunsOf3BySse2,
                                ExpandRle4AbsoluteRunsOf3ByWords)(p, out, steps);
}

#undef PELORIN_STEP_BY_VECTOR

// The vector form of an encoded run's fill, n bytes of v with n from 16 to
// kMaxBytes (a multiple of 16, at most 256): in kMaxBytes / 16 stores of 16
// bytes, the later ones drawn back so that none passes the run's end, where
// a block move starts slowly for so few bytes and a loop would end at a
// count that no branch foresees. Its twin is FillBytes, for any n. Inlined,
// in the 32-bit module only into a PELORIN_VECTOR_FUNCTION.
template <uint32_t kMaxBytes>
PELORIN_VECTOR_INLINE_LATER void FillUpTo(uint8_t* out, uint8_t v, uint32_t n) {
#if PELORIN_X86_STEPS
  FillUpToBySse2<kMaxBytes>(out, v, n);
#else
  FillBytes(out, v, n);
#endif
}

// Masked pixels whose channels all move as whole bit fields (5-6-5 into
// 5-5-5, and the like): `n` bytes of pixels, each word of the output
// fill | (w & still) | the N moves (w & mask[i]) << left[i] >> right[i],
// with kLeft false when no move goes left. `moves` holds still, fill and
// the N masks and shift counts. The vector form takes whole 16-byte pieces
// and leaves the rest to the twin, which takes a word at a time.
template <bool kVector, uint32_t N, bool kLeft, typename Moves>
void MoveBitFields(const uint8_t* src, uint8_t* dst, uint64_t n, const Moves& moves) {
  uint64_t done = 0;
#if PELORIN_X86_STEPS
  if (kVector) done = MoveBitFieldsBySse2<N, kLeft>(src, dst, n, moves);
#endif
  MoveBitFieldsByWords<N, kLeft>(src + done, dst + done, n - done, moves);
}
