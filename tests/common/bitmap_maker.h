// Every maker of test bitmaps at once, for the programs that use most of
// them: the builder (bitmap_builder.h), the run-length streams
// (rle_streams.h), and the sound, malformed and cut sets (sound_set.h,
// malformed_set.h, cut_set.h). A program that needs one of them includes
// that one alone.
#pragma once

#include "tests/common/bitmap_builder.h"
#include "tests/common/cut_set.h"
#include "tests/common/malformed_set.h"
#include "tests/common/rle_streams.h"
#include "tests/common/sound_set.h"
