// The settings file as each platform finds, reads and writes it. Above these
// four, platform/output_form.cpp keeps what was read between calls and
// decides when to read again, the same on every platform; below them are
// only the system's calls (platform_win32.cpp) or the tests' file and clock
// (platform_portable.cpp).
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Which settings file decides (0: none; else the platform's number of the
// place) and when it was last written, in the platform's own units. The
// same stamp twice: the setting can not have changed in between.
struct SettingStamp {
  uint32_t place;
  uint64_t written;
  bool operator==(const SettingStamp&) const = default;
};

// The stamp of the file that decides now.
SettingStamp SettingLook();

// The setting as the file that decides says it, and that file's stamp, taken
// before it is read: a write during the read shows as a newer stamp later.
OutputForm SettingRead(SettingStamp* stamp);

// Writes the choice where SettingRead finds it first (PlatformSaveOutputForm).
bool SettingWrite(OutputForm form);

// Milliseconds on a clock that wraps at 2^32, as the system's tick count.
uint32_t SettingTicks();
