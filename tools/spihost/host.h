// What the pieces of spihost share: the plug-in interface as a host sees it,
// the options, and the records that the calls fill and the reports read.
//
//   binding.cpp         loading a module and binding its exports
//   guarded_memory.cpp  files, and memory images that end at a no-access page
//   text_output.cpp     the report's text, code pages, JSON lines
//   calls.cpp           the calls into the plug-in and the progress callback
//   report.cpp          what the calls gave, in words and in JSON
//   run.cpp             one picture through every call
//   spihost.cpp         the command line
#pragma once

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/host_interface.h"

namespace spihost {

// ---------------- The plug-in interface, as a host sees it
//
// The record, the export types and the result codes are those of
// tests/common/host_interface.h, which the wine tests share; here is what
// is spihost's own: its name in each width, the host value that proves the
// callback gets all of it, and the exports it binds, of which the Unicode
// ones only 64-bit modules have.

#if defined(_WIN64) && defined(__aarch64__)
constexpr int kHostBits = 64;
constexpr const char* kHostName = "spihost-arm64";
#elif defined(_WIN64)
constexpr int kHostBits = 64;
constexpr const char* kHostName = "spihost64";
#else
constexpr int kHostBits = 32;
constexpr const char* kHostName = "spihost";
#endif

// The value the host hands GetPicture for its callback. In 64 bits it lies
// above 2^32, so that a plug-in that keeps only the low half is caught.
#ifdef _WIN64
constexpr LONG_PTR kHostValue = 0x1234'5678'9ABC'DEF0;
#else
constexpr LONG_PTR kHostValue = 0x5EED'CA11;
#endif

struct Plugin {
  HMODULE module;
  GetPluginInfoFn GetPluginInfo;
  IsSupportedFn IsSupported;
  GetPictureInfoFn GetPictureInfo;
  GetPictureFn GetPicture;
  GetPictureFn GetPreview;  // may be missing
  ConfigurationDlgFn ConfigurationDlg;  // may be missing
  GetPluginInfoWFn GetPluginInfoW;  // the Unicode exports, all may be missing
  IsSupportedWFn IsSupportedW;
  GetPictureInfoWFn GetPictureInfoW;
  GetPictureWFn GetPictureW;
  GetPictureWFn GetPreviewW;
  bool hasUnicode;  // IsSupportedW, GetPictureInfoW and GetPictureW exported
  bool unicode;     // ... and used
};

// ---------------- Options

enum Mode { kFileMode = 1, kMemoryMode = 2, kBothModes = 3 };

struct Options {
  const wchar_t* plugin = nullptr;
  std::vector<std::wstring> files;
  int modes = kBothModes;
  const wchar_t* out = nullptr;
  const wchar_t* outDir = nullptr;
  uint32_t cancelAt = 0;  // 0: never
  bool callback = true;
  bool ansi = false;
  bool json = false;
  bool quiet = false;
  int32_t dialog = -1;  // ConfigurationDlg's function to call first: 0 about, 1 settings
};

// The options of this run, and what the host is doing, for the crash report.
inline Options g_options;
inline std::string g_currentCall = "loading the plug-in";
inline std::string g_currentFile;  // UTF-8

// ---------------- Loading a module (binding.cpp)

// Loads the module and binds its exports; false, said why, when it does not
// load or lacks one of the four that every import plug-in has.
bool LoadPlugin(const wchar_t* path, Plugin& plugin);

// ---------------- Text and output (text_output.cpp)

void WriteAll(DWORD which, const std::string& s);
// Human-readable report on stdout; silent with --json or --quiet.
__attribute__((format(printf, 1, 2))) void Say(const char* fmt, ...);
// An error on stderr, with the host's name.
__attribute__((format(printf, 1, 2))) void Complain(const char* fmt, ...);

std::wstring ToWide(UINT codePage, DWORD flags, const char* s, size_t n);
std::string WideToUtf8(const std::wstring& w);
std::string ToUtf8(UINT codePage, const char* s, size_t n);
std::string Cp932ToUtf8(const std::string& s);
bool WideToAnsi(const std::wstring& w, std::string& out);
std::string Utf8(const wchar_t* w);
std::string Hex(const std::string& s);
std::string OneLine(const std::string& utf8);

void JsonString(std::string& out, const std::string& utf8);
void JsonKey(std::string& out, const char* key);
void JsonInt(std::string& out, const char* key, int64_t v);
void JsonText(std::string& out, const char* key, const std::string& utf8);
void JsonBool(std::string& out, const char* key, bool v);
void JsonNull(std::string& out, const char* key);
void EmitJson(const std::string& line);

// ---------------- Files and memory images (guarded_memory.cpp)

HANDLE OpenForReading(const std::wstring& name);
bool ReadWholeFile(const std::wstring& name, std::vector<uint8_t>& bytes);

// How the ANSI exports can name the file: its own name when the ANSI code
// page spells it, else its short name when that one is spelt, else none.
struct AnsiName {
  bool ok = false;
  bool shortName = false;
  std::string text;
};

AnsiName AnsiNameOf(const std::wstring& name);

// A copy of `bytes`, zero-padded to `length`, that ends where a page of no
// access begins: what lies past the copy cannot be read at all.
struct GuardedImage {
  uint8_t* base = nullptr;
  uint8_t* data = nullptr;
};

GuardedImage MakeGuardedImage(const std::vector<uint8_t>& bytes, size_t length);
void FreeGuardedImage(GuardedImage& g);

std::wstring BaseName(const std::wstring& path);

// ---------------- The calls (calls.cpp)

constexpr int32_t kBarMinRows = 1000;  // smaller pictures load too fast to watch
constexpr int kBarSteps = 50;          // the bar is redrawn at most this often

struct Progress {
  uint32_t calls = 0;
  uint32_t cancelAt = 0;
  int32_t firstNum = 0, firstDenom = 0, lastNum = 0, lastDenom = 0;
  int drawnSteps = -1;
  uint32_t wrongData = 0;  // calls that did not get kHostValue back
  LONG_PTR firstWrongData = 0;
};

// What GetPictureInfo and GetPicture are given: a file by name (both
// spellings, for the exports in use) or a memory image and its length.
struct Source {
  const char* ansi;
  const wchar_t* wide;
  LONG_PTR len;
  uint32_t flag;
};

Source ByName(const std::string& ansi, const std::wstring& wide);
Source InMemory(const uint8_t* image, size_t size);

struct InfoResult {
  int32_t result = 0;
  PictureInfo record{};
  bool hasText = false;
  std::string text;  // code page 932, up to its NUL
  size_t textBlock = 0;
};

struct PictureResult {
  int32_t result = 0;
  Progress progress;
  std::vector<uint8_t> info;    // the BITMAPINFO block, all of it
  std::vector<uint8_t> pixels;  // the pixel block, all of it
  bool blocksOk = true;         // both blocks locked and freed as expected
};

enum Call { kGetPicture, kGetPreview };

InfoResult CallGetPictureInfo(const Plugin& plugin, const Source& s);
PictureResult CallGetPicture(const Plugin& plugin, Call call, const Source& s);

std::string HexValue(LONG_PTR v);
uint32_t U32(const std::vector<uint8_t>& b, size_t at);
uint16_t U16(const std::vector<uint8_t>& b, size_t at);
uint32_t Crc32(const std::vector<uint8_t>& bytes);

// ---------------- Reports (report.cpp)

std::string ResultWords(int32_t code);
std::string Padding(const PictureInfo& p);
bool PaddingZero(const PictureInfo& p);
void SayInfo(const char* mode, const InfoResult& r);
void JsonInfo(std::string& j, const char* mode, const InfoResult& r);
void SayPicture(const char* mode, const PictureResult& r);
void JsonPicture(std::string& j, const char* mode, const PictureResult& r);
std::string CompareModes(const InfoResult& fi, const InfoResult& mi,
                         const PictureResult& fp, const PictureResult& mp);
void ReportPluginStrings(const Plugin& plugin);
bool WriteBmpFile(const std::wstring& path, const PictureResult& r);

// ---------------- One picture (run.cpp)

// Runs one picture through the plug-in; false when something went wrong.
bool RunFile(const Plugin& plugin, const std::wstring& name);

}  // namespace spihost
