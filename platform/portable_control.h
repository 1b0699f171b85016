// Test controls of the portable platform (native builds only).
//
// Tests use them to give a memory image its length, to make the n-th open or
// allocation fail, to count every call into the platform, and to see that
// every call left no file or block behind.
#pragma once

#include <cstdint>

#include "platform/codecs.h"
#include "platform/platform.h"

// Every call into the platform, by kind. The first six can also be made to
// fail (PortableFailNth); the others are only counted.
enum class PortableOp {
  kOpen,         // PlatformOpenRead (and PlatformOpenReadWide, which opens through it)
  kLocalAlloc,   // PlatformLocalAlloc
  kLocalLock,    // PlatformLocalLock
  kGlobalAlloc,  // PlatformGlobalAlloc
  kGlobalLock,   // PlatformGlobalLock
  kBufferAlloc,  // PlatformBufferAlloc
  kRead,         // PlatformRead
  kSeek,         // PlatformSeek
  kFileSize,     // PlatformFileSize
  kClose,        // PlatformClose
  kLocalUnlock,  // PlatformLocalUnlock
  kLocalFree,    // PlatformLocalFree
  kGlobalUnlock, // PlatformGlobalUnlock
  kGlobalFree,   // PlatformGlobalFree
  kBufferFree,   // PlatformBufferFree
  kExtent,       // PlatformReadableExtent: how far a memory image reaches
  kTicks,        // the clock of the setting's checks
  kSettingLook,  // a look at which settings file decides and when it was written
  kSettingRead,  // a read of the setting from that file
  kSettingWrite, // a write of it (PlatformSaveOutputForm)
  kCount         // not a call: the number of kinds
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

// The settings file: what it says and when it was last written. The module
// keeps what it read and looks at the file again at most once a second of
// the platform's clock, which moves only when told, so that a test says
// exactly when a check is due. The clock starts a little before it wraps.
//
// PortableEditSetting writes the file with a newer time, as a user who edits
// it by hand, and leaves the clock; PortableSetOutputForm does so and moves
// the clock a second on, so that the module's next call reads it.
// PlatformSaveOutputForm writes it too, and counts its calls. kNative until
// set.
void PortableEditSetting(OutputForm form);
void PortableSetOutputForm(OutputForm form);
void PortableAdvanceTicks(uint32_t milliseconds);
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

// Clears every injected failure and every counter of calls, the dialogs'
// answer and the codec's answer and calls; sets the setting back to kNative
// as PortableSetOutputForm does.
void PortableReset();
