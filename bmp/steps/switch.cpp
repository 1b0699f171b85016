// The switch of the native test builds between the vector steps and their
// portable twins (bmp/steps/steps.h). PELORIN_STEPS=portable in the
// environment starts a test program on the twins, so that ctest runs the
// same tests once each way; a test may also choose for itself.
#include <cstdlib>
#include <cstring>

#include "bmp/steps/steps.h"

namespace {

bool StartsWithVectorSteps() {
  const char* steps = std::getenv("PELORIN_STEPS");
  return steps == nullptr || std::strcmp(steps, "portable") != 0;
}

bool g_vectorSteps = StartsWithVectorSteps();

}  // namespace

void ChooseVectorSteps(bool vector) { g_vectorSteps = vector; }

bool VectorStepsChosen() { return g_vectorSteps; }
