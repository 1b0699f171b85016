// What the two tests of a memory image's end share: the native one over the
// portable platform and the one of the real DLL under wine. Both cut every
// bitmap of the cut set (cut_set.h) at every length, hand the cut over
// in memory in each of the ways below, and compare all that the host
// receives with what the file of exactly the cut's bytes gives by name.
// Header-only and free of the module's code and of Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/common/bitmap_builder.h"

namespace hostlen {

using bmpgen::Bytes;

// What the host's buffer holds after the cut: bytes that the cut set holds
// nowhere but in the sign bytes of its negative heights.
inline constexpr uint8_t kMarkerA = 0x7F;
inline constexpr uint8_t kMarkerB = 0xFF;
inline constexpr size_t kMarkerBytes = 4096;

// The image's first `cut` bytes, then `marker` bytes of the marker.
inline Bytes MarkedCut(const Bytes& image, size_t cut, size_t marker) {
  Bytes b(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut));
  for (size_t i = 0; i < marker; ++i) b.push_back(i % 2 == 0 ? kMarkerA : kMarkerB);
  return b;
}

// How the host hands over the first `cut` bytes: the length it passes (the
// host's pointer-sized value), and whether the marker after them can be
// read or the readable memory ends with the cut.
struct LengthCase {
  const char* name;
  bool markerReadable;
  intptr_t (*len)(size_t cut);
};

// Every way, each of which must give what the cut file gives by name: the
// exact length, and at the readable end also lengths beyond it and none.
// Length 0 with the marker readable says nothing of the cut; the callers
// pass over it.
inline std::vector<LengthCase> LengthCases() {
  std::vector<LengthCase> cases = {
      {"the exact length, the marker readable", true,
       [](size_t cut) { return static_cast<intptr_t>(cut); }},
      {"the exact length at the readable end", false,
       [](size_t cut) { return static_cast<intptr_t>(cut); }},
      {"one byte beyond the readable end", false,
       [](size_t cut) { return static_cast<intptr_t>(cut + 1); }},
      {"a page beyond the readable end", false,
       [](size_t cut) { return static_cast<intptr_t>(cut + 4096); }},
      {"0x7FFFFFFF", false, [](size_t) { return intptr_t{0x7FFFFFFF}; }},
      {"0xFFFFFFFF", false, [](size_t) { return static_cast<intptr_t>(UINT32_MAX); }},
      {"the largest length", false, [](size_t) { return intptr_t{INTPTR_MAX}; }},
      {"no length (0) at the readable end", false, [](size_t) { return intptr_t{0}; }},
      {"no length (-1) at the readable end", false, [](size_t) { return intptr_t{-1}; }},
  };
  if (sizeof(intptr_t) > 4) {
    // 2^32 + 1: a length cut to 32 bits would be one byte.
    cases.push_back({"2^32 + 1", false, [](size_t) {
                       return static_cast<intptr_t>(uint64_t{1} << 32 | 1);
                     }});
  }
  return cases;
}

// Everything one source gives a host.
struct Outcome {
  int32_t infoResult = -100;
  Bytes record;  // the record's bytes before the text handle, padding included
  Bytes text;    // up to its NUL
  int32_t pictureResult = -100;  // with a progress callback
  uint32_t reports = 0;
  Bytes infoBlock, pixelBlock;
  int32_t quietResult = -100;    // without one
  Bytes quietInfo, quietPixels;

  bool operator==(const Outcome&) const = default;
};

}  // namespace hostlen
