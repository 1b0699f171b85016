// OS/2 bitmap arrays: a file of several versions of one picture, each behind
// an array header of its own. The chain of array headers:
//
//   +0  u16 usType "BA"
//   +2  u32 cbSize        the header's size (not used: the file header
//                         always follows at +14)
//   +6  u32 offNext       the next array header, from the file's start; 0
//                         for the last
//   +10 u16 cxDisplay     the display the version is meant for (not used)
//   +12 u16 cyDisplay
//   +14 the version's own file header ("BM", "IC", "PT", "CI" or "CP"), its
//       info or core header and colour table; its bfOffBits, and the second
//       file header of a colour icon, count from the file's start too.
//
// A chain is sound while every header lies inside the file, each next one
// lies past the one before (so a chain that loops ends), and there are no
// more than kMaxArrayEntries. The walk keeps the entries up to the first
// fault; the picture shown is the best of them (BetterArrayEntry).
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"
#include "platform/platform.h"

constexpr uint32_t kArrayHeaderSize = 14;
constexpr uint32_t kMaxArrayEntries = 64;

// The array headers of a chain, each with room for its file header inside
// the file, in the file's order: positions from the file's start.
struct ArrayChain {
  uint32_t count;
  uint64_t entries[kMaxArrayEntries];
};

// Walks the chain that begins at the file's first byte, which reads "BA",
// through `fileSize` bytes of the source. Stops at the first header that is
// not "BA", that lies (with its file header) outside the file, or that does
// not lie past the one before it, and after kMaxArrayEntries headers.
void WalkArrayChain(const ImageSource& source, PlatformFile file, uint64_t fileSize,
                    ArrayChain* chain);

// What the choice among the versions compares.
struct ArrayEntrySize {
  uint64_t pixels;    // width x height of the picture shown
  uint16_t bitCount;  // of its colours
};

// True when `candidate` is a better picture than `best`: more pixels, then
// more bits per pixel; a tie keeps the earlier one.
constexpr bool BetterArrayEntry(ArrayEntrySize candidate, ArrayEntrySize best) {
  if (candidate.pixels != best.pixels) return candidate.pixels > best.pixels;
  return candidate.bitCount > best.bitCount;
}
