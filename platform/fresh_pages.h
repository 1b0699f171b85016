// What the module's readers and its own block moves need to know of fresh
// pages and of copies that nearly alias, in one place. Touching pages is
// PlatformFaultInPages (platform/platform.h), which every fresh block goes
// through before a read or a stretch of short stores meets it.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPageBytes = 4096;

// True when a copy into `dst` from `src` (an address, or a file position
// that the kernel copies from its cached pages) nearly aliases: the two lie
// 1 to 63 bytes apart within a 4 KiB page, where the processor's block move
// runs at a quarter of its speed or less on some processors (measured on
// AMD Zen 4). 64-bit wine puts a large block 64 bytes into a page, and the
// rows of a 24-bit or 1-bit file begin 54 or 62 bytes into the file.
inline bool NearlyAliases(uintptr_t dst, uintptr_t src) {
  return ((dst - src) & (kPageBytes - 1)) - 1 < 63;
}
