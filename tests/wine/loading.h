// Loading a picture as a host does, for the wine programs: the progress log
// that stands in for the host's callback, and the load by name and from
// memory whose blocks must be the same.
#pragma once

#include <string>

#include "tests/wine/wine_test.h"

// ---------------- The progress log

// What the host's callback saw during the calls since it was last reset,
// and when it answers "stop".
struct ProgressLog {
  int calls = 0;
  int cancelAt = 0;           // the call (1-based) that answers "stop"; 0 none
  bool cancelOnward = false;  // ... and every call after it
  int32_t cancelRow = -1;     // a call that reports this row answers "stop"
  HostValue want = 0;         // the host's value that every call must get
  int wrong = 0;              // calls that got another value
  HostValue firstWrong = 0;
};

inline ProgressLog g_progress;

// The host's callback of the wine programs: logs the call in g_progress.
inline int32_t WINAPI LogProgress(int32_t row, int32_t, HostValue data) {
  ProgressLog& log = g_progress;
  if (data != log.want && log.wrong++ == 0) log.firstWrong = data;
  ++log.calls;
  const bool stop = log.cancelAt != 0 && (log.cancelOnward ? log.calls >= log.cancelAt
                                                           : log.calls == log.cancelAt);
  return stop || (log.cancelRow >= 0 && row == log.cancelRow) ? 1 : 0;
}

// A log that answers "stop" at every call.
inline ProgressLog CancelEveryCall() {
  ProgressLog log;
  log.cancelAt = 1;
  log.cancelOnward = true;
  return log;
}

// ---------------- Loads

// What one GetPicture handed over: its result and, when it succeeded, both
// blocks, copied out and freed.
struct Loaded {
  int32_t result = -100;
  Bytes info;
  Bytes pixels;
};

inline Loaded LoadPicture(const Plugin& plugin, const char* buf, uint32_t flags,
                          ProgressFn progress = nullptr, HostValue len = 0) {
  Loaded l;
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  l.result = plugin.GetPicture(buf, len, flags, &hInfo, &hBm, progress, 0);
  if (l.result == 0) TakeBlocks(hInfo, hBm, &l.info, &l.pixels);
  return l;
}

// The picture by name, written to the file `name` (which stays), and from a
// memory image that ends at a no-access page: both must give the same result
// and the same blocks. Returns the load by name.
inline Loaded LoadBothWays(const Plugin& plugin, const Bytes& file, const std::string& name,
                           ProgressFn progress = nullptr) {
  WriteFileBytes(name, file);
  const GuardedImage image(file);
  const Loaded byName = LoadPicture(plugin, name.c_str(), 0, progress);
  const Loaded inMemory = LoadPicture(plugin, image.data(), 1, progress);
  CHECK_EQ(inMemory.result, byName.result);
  CHECK_EQ(inMemory.info, byName.info);
  CHECK_EQ(inMemory.pixels, byName.pixels);
  return byName;
}
