// The plug-in's only door to the operating system.
//
// platform_win32.cpp implements these over the Windows kernel calls;
// platform_portable.cpp implements them over POSIX files and heap blocks for
// the native build, where tests can also make any open or allocation fail.
#pragma once

#include <cstdint>

// ---------------- Files

// An open file, or kNoFile.
using PlatformFile = void*;
inline constexpr PlatformFile kNoFile = nullptr;

// Opens a file by its ANSI name for reading, sharing it with other readers.
PlatformFile PlatformOpenRead(const char* name);
// The same, by a NUL-terminated UTF-16 name.
PlatformFile PlatformOpenReadWide(const char16_t* name);

// Reads up to n bytes at the current position and returns how many arrived;
// 0 at the end of the file or on a failed read.
uint32_t PlatformRead(PlatformFile file, void* dst, uint32_t n);

// Moves the read position to `pos` bytes from the start. A position beyond
// the end is allowed (reads there deliver nothing); false when the move fails.
bool PlatformSeek(PlatformFile file, uint64_t pos);

// The file's length in bytes, or 0 when it cannot be told.
uint64_t PlatformFileSize(PlatformFile file);

void PlatformClose(PlatformFile file);

// ---------------- Memory blocks handed to the host

// A movable memory block's handle, or null.
using PlatformBlock = void*;

// Movable, zero-filled local block (LocalAlloc, LMEM_MOVEABLE | LMEM_ZEROINIT),
// the kind that holds the BITMAPINFO and the pixels.
PlatformBlock PlatformLocalAlloc(uint32_t size);
void* PlatformLocalLock(PlatformBlock block);
void PlatformLocalUnlock(PlatformBlock block);
void PlatformLocalFree(PlatformBlock block);

// Movable, zero-filled global block (GlobalAlloc, GMEM_MOVEABLE |
// GMEM_ZEROINIT), the kind that holds the picture's text.
PlatformBlock PlatformGlobalAlloc(uint32_t size);
void* PlatformGlobalLock(PlatformBlock block);
void PlatformGlobalUnlock(PlatformBlock block);
void PlatformGlobalFree(PlatformBlock block);

// ---------------- Memory that never leaves a call

// Fixed, zero-filled global block (GlobalAlloc, GMEM_FIXED | GMEM_ZEROINIT)
// for reading the file's pixel data; null when there is none.
void* PlatformBufferAlloc(uint32_t size);
void PlatformBufferFree(void* buffer);

// ---------------- Fresh pages

// Faults in, for writing, the pages that hold first[0], first[4096], ...
// below first[n], and changes no byte, whatever the block holds: for a
// decoder that is about to write among a fresh block's pages with short
// stores, where each page met on its own costs more than a tight row of
// them.
void PlatformFaultInPages(uint8_t* first, uint32_t n);

// ---------------- Memory images

// How many bytes from `start` on the process can read, but at most `limit`:
// no host length can make a read of the image fault.
uint32_t PlatformReadableExtent(const void* start, uint32_t limit);

// ---------------- The user's setting

// Which forms GetPicture hands pictures over in: at the file's own depth, or
// only as 8-bit with a full colour table or as 24-bit, the two forms that
// every viewer shows.
enum class OutputForm : uint32_t { kNative = 0, kCommon = 1 };

// The setting as the user's settings file says it; kNative when there is no
// file or it says nothing this module knows. Read on the first call and kept
// (output_form.cpp): read again after PlatformSaveOutputForm, and when the
// file that decides was written since, which is looked at no more than once
// a second. Safe to call from any number of threads at once.
OutputForm PlatformOutputForm();

// Writes the choice to the settings file, where PlatformOutputForm reads it
// first: beside the module when its folder takes the write, else under the
// user's application-data folder. False when neither place takes it. The
// next PlatformOutputForm reads the file again, either way.
bool PlatformSaveOutputForm(OutputForm form);

// ---------------- The module's two dialogs

// True when the user's interface language is Japanese: the dialogs then
// speak Japanese, and English otherwise.
bool PlatformUserSpeaksJapanese();

// Texts of the dialogs, NUL-terminated UTF-16, in the user's language.
inline constexpr uint32_t kAboutLineCount = 4;
struct AboutTexts {
  const char16_t* title;
  const char16_t* lines[kAboutLineCount];  // one paragraph each
  const char16_t* close;
};
struct SettingsTexts {
  const char16_t* title;
  const char16_t* question;
  const char16_t* native;  // the two choices
  const char16_t* common;
  const char16_t* note;    // where the choice is kept
  const char16_t* ok;
  const char16_t* cancel;
};

enum class DialogResult : uint32_t { kAccepted, kCancelled, kNotShown };

// The about box, modal to `parent` (a window handle, or null for none).
DialogResult PlatformShowAbout(void* parent, const AboutTexts& texts);
// The settings dialog, modal to `parent`, showing `*form` chosen; on
// kAccepted `*form` holds the user's choice, else it is left as it was.
DialogResult PlatformAskOutputForm(void* parent, const SettingsTexts& texts,
                                   OutputForm* form);
