// The one answer of the processor that the 32-bit x86 module keeps
// (bmp/steps/steps.h): zero-initialised, so that it takes no file space.
#include "bmp/steps/steps.h"

#if PELORIN_X86_STEPS && !defined(__x86_64__)
uint8_t g_sse2Answer = 0;
#endif
