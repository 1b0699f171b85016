// The plug-in interface as a Windows host declares it, for spihost, the wine
// tests and the wine benchmark, in a 32-bit or a 64-bit process alike.
//
// It is written from the host's side and on purpose apart from the module's
// own declaration (plugin/plugin.h): where the two disagree, the programs
// built on this one see the module break the host's contract. What differs
// between the widths is all here: the record's padding and the
// pointer-sized length and callback value (LONG_PTR).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>

// The host's pointer-sized integer (LONG_PTR): the memory image's length
// and the value handed back to the progress callback. intptr_t is
// LONG_PTR's width and signedness in both widths, and in a 32-bit process
// it is int, so a callback written with int32_t arguments still fits.
using HostValue = intptr_t;

// The host's picture-information record, packed: 26 bytes in a 32-bit host;
// in a 64-bit one two padding bytes after colorDepth put the 8-byte handle
// at +24, 32 bytes in all.
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
#if defined(_WIN64)
  uint8_t padding[2];  // the plug-in writes them as zero
#endif
  HGLOBAL hInfo;  // the picture's text, or null
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == (sizeof(void*) == 8 ? 32 : 26),
              "the host's record is 26 bytes, 32 in a 64-bit host");
static_assert(offsetof(PictureInfo, hInfo) == (sizeof(void*) == 8 ? 24 : 22),
              "the text handle is at +22, +24 in a 64-bit host");

// The results of GetPictureInfo, GetPicture, GetPreview and
// ConfigurationDlg that a host tells apart.
enum : int32_t {
  kHostSuccess = 0,
  kHostCancelled = 1,      // the progress callback asked to stop
  kHostNotSupported = 2,   // not a picture that the plug-in reads
  kHostNoMemory = 4,
  kHostFileReadError = 6,
  kHostInternalError = 8,
  kHostNotProvided = -1,   // an export or a function that the plug-in lacks
};

// Every export, and the host's progress callback, use WINAPI: the standard
// convention in a 32-bit process (the callee removes its arguments), the
// one x86-64 (or ARM64) convention in a 64-bit one. The callback gets the
// row just stored, the row count and the host's value; any result but 0
// cancels the load.
using ProgressFn = int32_t(WINAPI*)(int32_t num, int32_t denom, HostValue data);

// The exports that take a file name or a string, over its character type:
// char for the ANSI exports, wchar_t (UTF-16 on Windows) for their Unicode
// twins, which only 64-bit modules have and whose GetPluginInfoW strings and
// lengths are in UTF-16 units.
template <typename Char>
struct NamedExports {
  using GetPluginInfo = int32_t(WINAPI*)(int32_t infono, Char* buf, int32_t buflen);
  using IsSupported = int32_t(WINAPI*)(const Char* filename, uintptr_t dw);
  using GetPictureInfo = int32_t(WINAPI*)(const Char* buf, HostValue len, uint32_t flag,
                                          PictureInfo* info);
  using GetPicture = int32_t(WINAPI*)(const Char* buf, HostValue len, uint32_t flag,
                                      HLOCAL* hInfo, HLOCAL* hBm, ProgressFn progress,
                                      HostValue data);
};
using GetPluginInfoFn = NamedExports<char>::GetPluginInfo;
using IsSupportedFn = NamedExports<char>::IsSupported;
using GetPictureInfoFn = NamedExports<char>::GetPictureInfo;
using GetPictureFn = NamedExports<char>::GetPicture;  // GetPreview's too
using GetPluginInfoWFn = NamedExports<wchar_t>::GetPluginInfo;
using IsSupportedWFn = NamedExports<wchar_t>::IsSupported;
using GetPictureInfoWFn = NamedExports<wchar_t>::GetPictureInfo;
using GetPictureWFn = NamedExports<wchar_t>::GetPicture;
// The optional export for a plug-in's own dialogs: fnc 0 the about box, 1
// the settings, modal to the host's window (or none).
using ConfigurationDlgFn = int32_t(WINAPI*)(HWND parent, int32_t fnc);
