// Test controls of the portable platform (native builds only).
//
// Tests use them to give a memory image its length, to make the n-th open or
// allocation fail, and to see that every call left no file or block behind.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum class PortableOp {
  kOpen,         // PlatformOpenRead
  kLocalAlloc,   // PlatformLocalAlloc
  kLocalLock,    // PlatformLocalLock
  kGlobalAlloc,  // PlatformGlobalAlloc
  kGlobalLock,   // PlatformGlobalLock
  kBufferAlloc,  // PlatformBufferAlloc
};

// The readable extent that PlatformReadableExtent reports for `start`: `size`
// bytes. Starts that were never registered report 0.
void PortableRegisterImage(const void* start, uint32_t size);
void PortableForgetImages();

// Makes the n-th call (1 = the next one) of `op` from now on fail. 0 clears.
void PortableFailNth(PortableOp op, uint32_t n);
// How many calls of `op` there have been since the last reset.
uint32_t PortableCallCount(PortableOp op);

// Allocations above this many bytes fail. The default is what a 32-bit
// process can have at most; a 64-bit host gets every block that the module
// can ask for, which kSixtyFourBitHostLimit lets through. Blocks of more
// than 16 MiB are reserved, not committed: they cost a page only where the
// module writes.
constexpr uint64_t kThirtyTwoBitHostLimit = 0x7FFFFFFF;
constexpr uint64_t kSixtyFourBitHostLimit = UINT32_MAX;
void PortableSetAllocLimit(uint64_t bytes);

// Files still open and blocks (of every kind) still allocated.
uint32_t PortableOpenFiles();
uint32_t PortableLiveBlocks();
// Lock count of a block (0 when unlocked) and its size, for the host's view.
uint32_t PortableLockCount(void* block);
uint32_t PortableBlockSize(void* block);
// True when `block` is a live block of the local (true) or global kind.
bool PortableIsLocalBlock(void* block);
bool PortableIsGlobalBlock(void* block);

// The most bytes that blocks of every kind held at once since the last
// PortableResetPeakBytes, which sets it to what they hold now (benchmarks).
uint64_t PortablePeakBytes();
void PortableResetPeakBytes();

// What PlatformOutputForm reports from now on; kNative until set.
// PlatformSaveOutputForm sets it too, and counts its calls.
void PortableSetOutputForm(OutputForm form);
uint32_t PortableSaveCount();

// How the dialogs answer: the settings dialog cancelled (the default), or
// accepted with one choice, or neither dialog shown at all. The count is of
// dialogs asked for.
enum class PortableDialogAnswer { kCancel, kChooseNative, kChooseCommon, kNotShown };
void PortableSetDialogAnswer(PortableDialogAnswer answer);
uint32_t PortableDialogCount();

// Clears every injected failure and every counter of calls, the setting and
// the dialogs' answer.
void PortableReset();
