// Test controls of the portable platform (native builds only).
//
// Tests use them to give a memory image its length, to make the n-th open or
// allocation fail, and to see that every call left no file or block behind.
#pragma once

#include <cstdint>

#include "platform/codecs.h"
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

// Allocations above this many bytes fail, as they would in a 32-bit process.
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

// How the codec for JPEG and PNG streams inside bitmaps answers. kNone
// (the default) is the portable platform's own answer, as a system
// without the codecs gives: every call is false. kDecodes takes any
// stream, whatever its bytes, as a picture with `facts`: the facts are
// read, and a decode that passes the same checks as the Windows codec's
// (bit count, sizes, room in the block, the stream's width and height)
// writes every pixel of every row as PortableEmbeddedSample gives it.
// kFailsPartway reads the facts the same, and its decode writes the top
// half of the rows and then fails, as a stream corrupt past its header
// does. Either way each call reads every byte of the stream and a decode
// writes every pixel byte of its rows, so a range that the caller got
// wrong shows under AddressSanitizer.
enum class PortableCodecAnswer { kNone, kDecodes, kFailsPartway };
void PortableSetEmbeddedCodec(PortableCodecAnswer answer, EmbeddedFacts facts);

// The sample that a decode writes for the picture's pixel (x, y), y counted
// from its top row, in channel 0 (blue), 1 (green), 2 (red) or 3 (alpha).
// Alpha is 255 where the facts say the stream has none.
uint8_t PortableEmbeddedSample(uint32_t x, uint32_t y, uint32_t channel, bool hasAlpha);

// The codec's calls since the last reset, and the stream of the last one.
struct PortableEmbeddedCalls {
  uint32_t facts;    // PlatformReadEmbeddedFacts
  uint32_t decodes;  // PlatformDecodeEmbedded
  const uint8_t* stream;
  uint32_t size;
  EmbeddedKind kind;
};
PortableEmbeddedCalls PortableEmbeddedCallsSoFar();

// Clears every injected failure and every counter of calls, the setting,
// the dialogs' answer and the codec's answer and calls.
void PortableReset();
