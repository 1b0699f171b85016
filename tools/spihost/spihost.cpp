// spihost: loads an image-import plug-in and drives it the way an image
// viewer does, for trying the plug-in out and for tests.
//
// usage: spihost PLUGIN [options] FILE...      (spihost64 for 64-bit modules)
//
//   PLUGIN            the import plug-in: a 32-bit module such as pelorin.spi
//                     for spihost.exe, a 64-bit one such as pelorin.sph for
//                     spihost64.exe
//   FILE...           pictures to read, one after another, in one process
//   --list LISTFILE   more pictures, one file name a line (# starts a comment),
//                     in UTF-8 (a list that is not valid UTF-8 is read in the
//                     ANSI code page)
//   --mode M          file | memory | both (default both): by name (flags 0,
//                     the buffer is the file name) or from memory (flags 1,
//                     the whole file in memory, argument 2 its length); "both"
//                     also checks that the two results are byte-identical
//   --out OUT.bmp     write the decoded picture as a BMP file (one FILE only)
//   --out-dir DIR     write each decoded picture to DIR\<its file name>
//   --cancel-at N     the progress callback answers "stop" at its N-th call
//   --no-callback     pass no progress callback at all
//   --ansi            use the ANSI exports even when the module has Unicode ones
//   --json            machine-readable: one JSON object per line on stdout, the
//                     plug-in's strings first, then one object per FILE
//   --quiet           print nothing but errors
//
// For each FILE it calls IsSupported (with a 2 KB head of the file in memory,
// and with the handle of the open file), GetPictureInfo and GetPicture (in
// each mode asked for) and GetPreview, and reports every result code in
// words. A picture of 1000 rows or more draws a progress bar on stderr.
// Memory images and the head buffer end at a page boundary with a page of no
// access behind them, so a plug-in that reads past what it was given faults
// here instead of reading a neighbour's bytes. The plug-in's text (code page
// 932) is shown in UTF-8.
//
// The same source builds both widths. A 64-bit module whose exports include
// IsSupportedW, GetPictureInfoW and GetPictureW is driven through those, with
// the file names in UTF-16 as the command line gave them, so that names which
// the ANSI code page cannot spell open too. The ANSI exports get the name in
// the ANSI code page, or the file's short name when that is the only
// spelling the code page has.
//
// Exit status: 0 when every GetPicture answered success (or "cancelled" when
// --cancel-at asked for it), the callback got the host's value back and the
// modes agreed; 1 when not; 2 for a usage error or a plug-in that does not
// load; 3 when the plug-in crashed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// ---------------- The plug-in interface, as a host sees it
//
// What differs between the widths is all here: the record's padding, the
// pointer-sized length and callback value (LONG_PTR), the host value that
// proves the callback gets all of it, and the Unicode exports, which only
// 64-bit modules have.

#ifdef _WIN64
constexpr int kHostBits = 64;
constexpr const char* kHostName = "spihost64";
#else
constexpr int kHostBits = 32;
constexpr const char* kHostName = "spihost";
#endif

// The picture-information record, packed, filled by the plug-in: 26 bytes
// for 32-bit modules; 64-bit ones put two padding bytes after colorDepth, so
// that the 8-byte handle starts at +24 and the record is 32 bytes.
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
#ifdef _WIN64
  uint8_t padding[2];  // the plug-in writes them as zero
#endif
  HGLOBAL hInfo;  // the picture's text, or null
};
#pragma pack(pop)
static_assert(offsetof(PictureInfo, hInfo) == (kHostBits == 64 ? 24 : 22),
              "hInfo is at +22 (32-bit) or +24 (64-bit)");
static_assert(sizeof(PictureInfo) == (kHostBits == 64 ? 32 : 26),
              "the record is 26 (32-bit) or 32 (64-bit) bytes");

// The value the host hands GetPicture for its callback. In 64 bits it lies
// above 2^32, so that a plug-in that keeps only the low half is caught.
#ifdef _WIN64
constexpr LONG_PTR kHostValue = 0x1234'5678'9ABC'DEF0;
#else
constexpr LONG_PTR kHostValue = 0x5EED'CA11;
#endif

// Every export, and the host's progress callback, use the standard calling
// convention: the callee removes its arguments (x86-64 has only one).
using ProgressCallback = int32_t(WINAPI*)(int32_t num, int32_t denom,
                                          LONG_PTR data);

// The exports that take a file name or a string, over the name's character
// type: char for the ANSI exports; wchar_t (UTF-16) for their Unicode twins,
// whose GetPluginInfoW strings and lengths are in UTF-16 units.
template <typename Char>
struct NamedExports {
  using GetPluginInfoFn = int32_t(WINAPI*)(int32_t infono, Char* buf,
                                           int32_t buflen);
  using IsSupportedFn = int32_t(WINAPI*)(const Char* filename, uintptr_t dw);
  using GetPictureInfoFn = int32_t(WINAPI*)(const Char* buf, LONG_PTR len,
                                            uint32_t flag, PictureInfo* info);
  using GetPictureFn = int32_t(WINAPI*)(const Char* buf, LONG_PTR len,
                                        uint32_t flag, HLOCAL* hInfo,
                                        HLOCAL* hBm, ProgressCallback progress,
                                        LONG_PTR data);
};
using GetPluginInfoFn = NamedExports<char>::GetPluginInfoFn;
using IsSupportedFn = NamedExports<char>::IsSupportedFn;
using GetPictureInfoFn = NamedExports<char>::GetPictureInfoFn;
using GetPictureFn = NamedExports<char>::GetPictureFn;
using GetPluginInfoWFn = NamedExports<wchar_t>::GetPluginInfoFn;
using IsSupportedWFn = NamedExports<wchar_t>::IsSupportedFn;
using GetPictureInfoWFn = NamedExports<wchar_t>::GetPictureInfoFn;
using GetPictureWFn = NamedExports<wchar_t>::GetPictureFn;

struct Plugin {
  HMODULE module;
  GetPluginInfoFn GetPluginInfo;
  IsSupportedFn IsSupported;
  GetPictureInfoFn GetPictureInfo;
  GetPictureFn GetPicture;
  GetPictureFn GetPreview;  // may be missing
  GetPluginInfoWFn GetPluginInfoW;  // the Unicode exports, all may be missing
  IsSupportedWFn IsSupportedW;
  GetPictureInfoWFn GetPictureInfoW;
  GetPictureWFn GetPictureW;
  GetPictureWFn GetPreviewW;
  bool hasUnicode;  // IsSupportedW, GetPictureInfoW and GetPictureW exported
  bool unicode;     // ... and used
};

const char* ResultText(int32_t code) {
  switch (code) {
    case 0: return "success";
    case 1: return "cancelled by the callback";
    case 2: return "not a supported bitmap";
    case 4: return "out of memory";
    case 6: return "file read error";
    case -1: return "not provided";
    default: return nullptr;
  }
}

std::string ResultWords(int32_t code) {
  const char* text = ResultText(code);
  if (text != nullptr) return text;
  return "unknown code " + std::to_string(code);
}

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
};

// ---------------- Output
//
// Everything goes out through WriteFile, so that UTF-8 bytes and line ends
// reach the terminal or the pipe exactly as written.

Options g_options;
std::string g_currentCall = "loading the plug-in";
std::string g_currentFile;  // UTF-8

void WriteAll(DWORD which, const std::string& s) {
  HANDLE h = GetStdHandle(which);
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(left), &written, nullptr) ||
        written == 0) {
      return;
    }
    p += written;
    left -= written;
  }
}

std::string Format(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&s[0], s.size(), fmt, args);
  s.resize(static_cast<size_t>(n));
  return s;
}

// Human-readable report on stdout; silent with --json or --quiet.
__attribute__((format(printf, 1, 2))) void Say(const char* fmt, ...) {
  if (g_options.json || g_options.quiet) return;
  va_list args;
  va_start(args, fmt);
  WriteAll(STD_OUTPUT_HANDLE, Format(fmt, args));
  va_end(args);
}

__attribute__((format(printf, 1, 2))) void Complain(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  WriteAll(STD_ERROR_HANDLE,
           std::string(kHostName) + ": " + Format(fmt, args) + "\n");
  va_end(args);
}

// ---------------- Text in code pages and UTF-16

std::wstring ToWide(UINT codePage, DWORD flags, const char* s, size_t n) {
  if (n == 0) return std::wstring();
  const int wide = MultiByteToWideChar(codePage, flags, s, static_cast<int>(n),
                                       nullptr, 0);
  if (wide <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(codePage, flags, s, static_cast<int>(n), &w[0], wide);
  return w;
}

std::string WideToUtf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(),
                                        static_cast<int>(w.size()), nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                      &out[0], bytes, nullptr, nullptr);
  return out;
}

std::string ToUtf8(UINT codePage, const char* s, size_t n) {
  if (n == 0) return std::string();
  const std::wstring w = ToWide(codePage, 0, s, n);
  if (w.empty()) return std::string(s, n);
  const std::string out = WideToUtf8(w);
  return out.empty() ? std::string(s, n) : out;
}

std::string Cp932ToUtf8(const std::string& s) {
  return ToUtf8(932, s.data(), s.size());
}

// The spelling of `w` in the ANSI code page, or false when the code page has
// none: a character that it lacks would turn into '?' or a look-alike, which
// names another file or none.
bool WideToAnsi(const std::wstring& w, std::string& out) {
  out.clear();
  if (w.empty()) return true;
  BOOL lossy = FALSE;
  const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(),
                                        static_cast<int>(w.size()), nullptr, 0,
                                        nullptr, &lossy);
  if (bytes <= 0 || lossy) return false;
  out.assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(),
                      static_cast<int>(w.size()), &out[0], bytes, nullptr,
                      &lossy);
  return !lossy;
}

std::string Utf8(const wchar_t* w) {
  return w == nullptr ? std::string() : WideToUtf8(w);
}

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A line feed in the plug-in's text shows as "\n" in the one-line report.
std::string OneLine(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------- JSON lines

void JsonString(std::string& out, const std::string& utf8) {
  out += '"';
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Appends ,"key": (or "key": for the first member after a '{').
void JsonKey(std::string& out, const char* key) {
  if (!out.empty() && out.back() != '{') out += ',';
  JsonString(out, key);
  out += ':';
}
void JsonInt(std::string& out, const char* key, int64_t v) {
  JsonKey(out, key);
  out += std::to_string(v);
}
void JsonText(std::string& out, const char* key, const std::string& utf8) {
  JsonKey(out, key);
  JsonString(out, utf8);
}
void JsonBool(std::string& out, const char* key, bool v) {
  JsonKey(out, key);
  out += v ? "true" : "false";
}
void JsonNull(std::string& out, const char* key) {
  JsonKey(out, key);
  out += "null";
}

void EmitJson(const std::string& line) {
  if (g_options.json) WriteAll(STD_OUTPUT_HANDLE, line + "\n");
}

// ---------------- A crash in the plug-in

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  const void* where = e->ExceptionRecord->ExceptionAddress;
  Complain("the plug-in crashed in %s on %s: exception 0x%08lx at %p",
           g_currentCall.c_str(), g_currentFile.c_str(),
           static_cast<unsigned long>(code), where);
  std::string j = "{";
  JsonText(j, "file", g_currentFile);
  JsonText(j, "crash", g_currentCall);
  JsonInt(j, "exception", code);
  j += "}";
  EmitJson(j);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// ---------------- Files and memory images

HANDLE OpenForReading(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool ReadWholeFile(const std::wstring& name, std::vector<uint8_t>& bytes) {
  HANDLE h = OpenForReading(name);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      DWORD step = 0;
      ok = ReadFile(h, bytes.data() + got,
                    static_cast<DWORD>(bytes.size() - got), &step, nullptr) &&
           step > 0;
      got += step;
    }
  }
  CloseHandle(h);
  return ok;
}

// How the ANSI exports can name the file: its own name when the ANSI code
// page spells it, else its short name when that one is spelt, else none.
struct AnsiName {
  bool ok = false;
  bool shortName = false;
  std::string text;
};

AnsiName AnsiNameOf(const std::wstring& name) {
  AnsiName a;
  if (WideToAnsi(name, a.text)) {
    a.ok = true;
    return a;
  }
  const DWORD n = GetShortPathNameW(name.c_str(), nullptr, 0);
  if (n == 0) return a;
  std::wstring shortName(n, L'\0');
  const DWORD got = GetShortPathNameW(name.c_str(), &shortName[0], n);
  if (got == 0 || got >= n) return a;
  shortName.resize(got);
  a.ok = WideToAnsi(shortName, a.text);
  a.shortName = a.ok;
  return a;
}

// A copy of `bytes`, zero-padded to `length`, that ends where a page of no
// access begins: what lies past the copy cannot be read at all.
struct GuardedImage {
  uint8_t* base = nullptr;
  uint8_t* data = nullptr;
};

GuardedImage MakeGuardedImage(const std::vector<uint8_t>& bytes,
                              size_t length) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  size_t body = (length + page - 1) / page * page;
  if (body == 0) body = page;
  GuardedImage g;
  g.base = static_cast<uint8_t*>(VirtualAlloc(
      nullptr, body + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (g.base == nullptr) return g;
  DWORD old;
  VirtualProtect(g.base + body, page, PAGE_NOACCESS, &old);
  g.data = g.base + body - length;
  std::memcpy(g.data, bytes.data(), bytes.size() < length ? bytes.size() : length);
  return g;
}

void FreeGuardedImage(GuardedImage& g) {
  if (g.base != nullptr) VirtualFree(g.base, 0, MEM_RELEASE);
  g = GuardedImage{};
}

std::wstring BaseName(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"/\\:");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// ---------------- The progress callback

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

// The load in progress: calls into the plug-in never overlap, so one will do.
Progress* g_progress = nullptr;

void DrawBar(Progress& p, int32_t num, int32_t denom) {
  if (g_options.quiet || denom < kBarMinRows) return;
  int64_t done = int64_t{num} + 1;
  if (done < 0) done = 0;
  if (done > denom) done = denom;
  const int steps = static_cast<int>(done * kBarSteps / denom);
  if (steps <= p.drawnSteps) return;
  p.drawnSteps = steps;
  std::string bar = "\r  [";
  bar.append(static_cast<size_t>(steps), '#');
  bar.append(static_cast<size_t>(kBarSteps - steps), '.');
  bar += "] " + std::to_string(done * 100 / denom) + "%";
  WriteAll(STD_ERROR_HANDLE, bar);
}

int32_t WINAPI OnProgress(int32_t num, int32_t denom, LONG_PTR data) {
  Progress& p = *g_progress;
  ++p.calls;
  if (p.calls == 1) {
    p.firstNum = num;
    p.firstDenom = denom;
  }
  p.lastNum = num;
  p.lastDenom = denom;
  if (data != kHostValue && p.wrongData++ == 0) p.firstWrongData = data;
  DrawBar(p, num, denom);
  return p.cancelAt != 0 && p.calls >= p.cancelAt ? 1 : 0;
}

void EndBar(const Progress& p) {
  if (p.drawnSteps >= 0) WriteAll(STD_ERROR_HANDLE, "\n");
}

std::string HexValue(LONG_PTR v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(static_cast<ULONG_PTR>(v)));
  return text;
}

// ---------------- The calls

// What GetPictureInfo and GetPicture are given: a file by name (both
// spellings, for the exports in use) or a memory image and its length.
struct Source {
  const char* ansi;
  const wchar_t* wide;
  LONG_PTR len;
  uint32_t flag;
};

Source ByName(const std::string& ansi, const std::wstring& wide) {
  return Source{ansi.c_str(), wide.c_str(), 0, 0};
}

// In memory mode the name arguments are the image; the Unicode exports take
// it as they take a name, a pointer that they read as bytes.
Source InMemory(const uint8_t* image, size_t size) {
  const auto* p = reinterpret_cast<const char*>(image);
  return Source{p, reinterpret_cast<const wchar_t*>(p),
                static_cast<LONG_PTR>(size), 1};
}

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

// Takes over one block from the plug-in: lock, copy, unlock, free.
bool TakeLocalBlock(HLOCAL h, std::vector<uint8_t>& out) {
  out.clear();
  if (h == nullptr) return false;
  const SIZE_T size = LocalSize(h);
  bool ok = true;
  if (size > 0) {
    const void* p = LocalLock(h);
    if (p == nullptr) {
      ok = false;
    } else {
      out.assign(static_cast<const uint8_t*>(p),
                 static_cast<const uint8_t*>(p) + size);
      LocalUnlock(h);
    }
  }
  return LocalFree(h) == nullptr && ok;
}

// The picture's text: lock, copy to its NUL, unlock, free.
void TakeInfoText(InfoResult& r) {
  HGLOBAL h = r.record.hInfo;
  if (h == nullptr) return;
  r.hasText = true;
  r.textBlock = GlobalSize(h);
  const char* p = static_cast<const char*>(GlobalLock(h));
  if (p != nullptr) {
    r.text.assign(p, strnlen(p, r.textBlock));
    GlobalUnlock(h);
  }
  GlobalFree(h);
  r.record.hInfo = nullptr;
}

// The record's padding bytes, which the plug-in is to write as zero; they
// start out nonzero so that leaving them alone shows. Empty in 32 bits.
std::string Padding(const PictureInfo& p) {
#ifdef _WIN64
  return std::string(reinterpret_cast<const char*>(p.padding),
                     sizeof p.padding);
#else
  (void)p;
  return std::string();
#endif
}

bool PaddingZero(const PictureInfo& p) {
  for (char c : Padding(p)) {
    if (c != 0) return false;
  }
  return true;
}

InfoResult CallGetPictureInfo(const Plugin& plugin, const Source& s) {
  InfoResult r;
#ifdef _WIN64
  std::memset(r.record.padding, 0xA5, sizeof r.record.padding);
#endif
  r.result = plugin.unicode
                 ? plugin.GetPictureInfoW(s.wide, s.len, s.flag, &r.record)
                 : plugin.GetPictureInfo(s.ansi, s.len, s.flag, &r.record);
  if (r.result == 0) TakeInfoText(r);
  return r;
}

enum Call { kGetPicture, kGetPreview };

PictureResult CallGetPicture(const Plugin& plugin, Call call, const Source& s) {
  PictureResult r;
  r.progress.cancelAt = g_options.cancelAt;
  g_progress = &r.progress;
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  const ProgressCallback progress = g_options.callback ? OnProgress : nullptr;
  if (plugin.unicode) {
    const GetPictureWFn fn =
        call == kGetPicture ? plugin.GetPictureW : plugin.GetPreviewW;
    r.result = fn(s.wide, s.len, s.flag, &hInfo, &hBm, progress, kHostValue);
  } else {
    const GetPictureFn fn =
        call == kGetPicture ? plugin.GetPicture : plugin.GetPreview;
    r.result = fn(s.ansi, s.len, s.flag, &hInfo, &hBm, progress, kHostValue);
  }
  g_progress = nullptr;
  EndBar(r.progress);
  // After any other result the handles are not the host's to touch.
  if (r.result == 0) {
    r.blocksOk = TakeLocalBlock(hInfo, r.info);
    r.blocksOk = TakeLocalBlock(hBm, r.pixels) && r.blocksOk;
  }
  return r;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 4) return 0;
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 |
         uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 2) return 0;
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// ---------------- Writing the picture out

// BITMAPFILEHEADER, then the 40-byte header and the colour table of the
// BITMAPINFO block (biClrUsed entries, as far as the block holds them), then
// the pixel block as it is.
bool WriteBmpFile(const std::wstring& path, const PictureResult& r) {
  if (r.info.size() < 40) return false;
  const uint64_t tableBytes = uint64_t{U32(r.info, 32)} * 4;
  const size_t table = static_cast<size_t>(
      tableBytes < r.info.size() - 40 ? tableBytes : r.info.size() - 40);
  const uint64_t offBits = 14 + 40 + uint64_t{table};
  const uint64_t fileSize = offBits + r.pixels.size();
  if (fileSize > 0xFFFFFFFFu) return false;
  uint8_t fileHeader[14] = {'B', 'M'};
  for (int k = 0; k < 4; ++k) {
    fileHeader[2 + k] = static_cast<uint8_t>(fileSize >> (8 * k));
    fileHeader[10 + k] = static_cast<uint8_t>(offBits >> (8 * k));
  }
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(fileHeader, 1, 14, f) == 14 &&
            std::fwrite(r.info.data(), 1, 40 + table, f) == 40 + table &&
            std::fwrite(r.pixels.data(), 1, r.pixels.size(), f) == r.pixels.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// ---------------- Reporting

void SayInfo(const char* mode, const InfoResult& r) {
  Say("  GetPictureInfo (%s): %d %s\n", mode, r.result,
      ResultWords(r.result).c_str());
  if (r.result != 0) return;
  const PictureInfo& p = r.record;
  Say("    left %d, top %d, width %d, height %d, density %u x %u dpi, %d bits "
      "per pixel\n",
      p.left, p.top, p.width, p.height, p.x_density, p.y_density,
      p.colorDepth);
  if (!PaddingZero(p)) {
    Say("    the padding after colorDepth is not zero: %s\n",
        Hex(Padding(p)).c_str());
  }
  if (r.hasText) {
    Say("    text (%u-byte block): \"%s\"\n", static_cast<unsigned>(r.textBlock),
        OneLine(Cp932ToUtf8(r.text)).c_str());
  } else {
    Say("    no text\n");
  }
}

void JsonInfo(std::string& j, const char* mode, const InfoResult& r) {
  JsonKey(j, mode);
  j += "{";
  JsonInt(j, "result", r.result);
  JsonText(j, "result_text", ResultWords(r.result));
  if (r.result == 0) {
    const PictureInfo& p = r.record;
    JsonInt(j, "left", p.left);
    JsonInt(j, "top", p.top);
    JsonInt(j, "width", p.width);
    JsonInt(j, "height", p.height);
    JsonInt(j, "x_density", p.x_density);
    JsonInt(j, "y_density", p.y_density);
    JsonInt(j, "bits", p.colorDepth);
    if (kHostBits == 64) {
      JsonText(j, "padding_hex", Hex(Padding(p)));
      JsonBool(j, "padding_zero", PaddingZero(p));
    }
    if (r.hasText) {
      JsonText(j, "text", Cp932ToUtf8(r.text));
      JsonText(j, "text_hex", Hex(r.text));
      JsonInt(j, "text_block", static_cast<int64_t>(r.textBlock));
    } else {
      JsonNull(j, "text");
    }
  }
  j += "}";
}

constexpr const char* kHeaderFields[] = {
    "biSize", "biWidth", "biHeight", "biPlanes", "biBitCount", "biCompression",
    "biSizeImage", "biXPelsPerMeter", "biYPelsPerMeter", "biClrUsed",
    "biClrImportant"};
constexpr size_t kHeaderOffsets[] = {0, 4, 8, 12, 14, 16, 20, 24, 28, 32, 36};

int64_t HeaderField(const std::vector<uint8_t>& info, size_t k) {
  const size_t at = kHeaderOffsets[k];
  if (at == 12 || at == 14) return U16(info, at);
  const uint32_t v = U32(info, at);
  // Width, height and the resolutions are signed.
  if (at == 4 || at == 8 || at == 24 || at == 28) return static_cast<int32_t>(v);
  return v;
}

void SayPicture(const char* mode, const PictureResult& r) {
  std::string calls;
  const Progress& p = r.progress;
  if (!g_options.callback) {
    calls = "no callback";
  } else if (p.calls == 0) {
    calls = "callback not called";
  } else {
    calls = "callback called " + std::to_string(p.calls) + " times (first " +
            std::to_string(p.firstNum) + "/" + std::to_string(p.firstDenom) +
            ", last " + std::to_string(p.lastNum) + "/" +
            std::to_string(p.lastDenom) + ")";
  }
  if (p.wrongData > 0) {
    calls += "; its value arrived as " + HexValue(p.firstWrongData) +
             ", not " + HexValue(kHostValue) + ", in " +
             std::to_string(p.wrongData) + " calls";
  }
  Say("  GetPicture (%s): %d %s; %s\n", mode, r.result,
      ResultWords(r.result).c_str(), calls.c_str());
  if (r.result != 0) return;
  const uint32_t clrUsed = U32(r.info, 32);
  Say("    BITMAPINFO block %u bytes (44 + 4 x biClrUsed = %llu), pixel block "
      "%u bytes, crc32 %08x%s\n",
      static_cast<unsigned>(r.info.size()),
      44ull + 4ull * clrUsed, static_cast<unsigned>(r.pixels.size()),
      static_cast<unsigned>(Crc32(r.pixels)),
      r.blocksOk ? "" : "; a block did not lock or free");
  Say("    biWidth %d, biHeight %d, biBitCount %u, biCompression %u, "
      "biSizeImage %u, biClrUsed %u, resolution %d x %d pels per metre\n",
      static_cast<int>(HeaderField(r.info, 1)),
      static_cast<int>(HeaderField(r.info, 2)), U16(r.info, 14),
      static_cast<unsigned>(U32(r.info, 16)),
      static_cast<unsigned>(U32(r.info, 20)), static_cast<unsigned>(clrUsed),
      static_cast<int>(HeaderField(r.info, 7)),
      static_cast<int>(HeaderField(r.info, 8)));
}

void JsonPicture(std::string& j, const char* mode, const PictureResult& r) {
  JsonKey(j, mode);
  j += "{";
  JsonInt(j, "result", r.result);
  JsonText(j, "result_text", ResultWords(r.result));
  const Progress& p = r.progress;
  JsonInt(j, "calls", p.calls);
  if (p.calls > 0) {
    JsonKey(j, "first");
    j += "[" + std::to_string(p.firstNum) + "," + std::to_string(p.firstDenom) + "]";
    JsonKey(j, "last");
    j += "[" + std::to_string(p.lastNum) + "," + std::to_string(p.lastDenom) + "]";
    JsonBool(j, "data_ok", p.wrongData == 0);
    if (p.wrongData > 0) JsonText(j, "data_seen", HexValue(p.firstWrongData));
  }
  if (r.result == 0) {
    JsonInt(j, "info_block", static_cast<int64_t>(r.info.size()));
    JsonInt(j, "pixel_block", static_cast<int64_t>(r.pixels.size()));
    JsonBool(j, "blocks_ok", r.blocksOk);
    JsonInt(j, "pixels_crc32", Crc32(r.pixels));
    JsonKey(j, "header");
    j += "{";
    for (size_t k = 0; k < sizeof kHeaderFields / sizeof kHeaderFields[0]; ++k) {
      JsonInt(j, kHeaderFields[k], HeaderField(r.info, k));
    }
    j += "}";
    // The block ends in 4 bytes after the colour table that should be zero.
    JsonText(j, "info_end_hex",
             r.info.size() >= 4
                 ? Hex(std::string(r.info.end() - 4, r.info.end()))
                 : std::string());
  }
  j += "}";
}

// Where the two modes' results first differ, or empty when they agree.
std::string CompareModes(const InfoResult& fi, const InfoResult& mi,
                         const PictureResult& fp, const PictureResult& mp) {
  if (fi.result != mi.result) return "GetPictureInfo results";
  if (std::memcmp(&fi.record, &mi.record, offsetof(PictureInfo, hInfo)) != 0) {
    return "picture-information records";
  }
  if (fi.hasText != mi.hasText || fi.text != mi.text) return "picture texts";
  if (fp.result != mp.result) return "GetPicture results";
  if (fp.info != mp.info) return "BITMAPINFO blocks";
  if (fp.pixels.size() != mp.pixels.size()) return "pixel block sizes";
  for (size_t k = 0; k < fp.pixels.size(); ++k) {
    if (fp.pixels[k] != mp.pixels[k]) {
      char where[96];
      std::snprintf(where, sizeof where,
                    "pixel blocks at byte %u (file 0x%02x, memory 0x%02x)",
                    static_cast<unsigned>(k), fp.pixels[k], mp.pixels[k]);
      return where;
    }
  }
  return std::string();
}

// ---------------- One plug-in, one picture

// The machine a module is built for, from its PE header; 0 when the file does
// not read as one.
WORD ModuleMachine(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return 0;
  const uint32_t pe = U32(bytes, 0x3C);
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z' ||
      pe > bytes.size() - 6 || U32(bytes, pe) != 0x00004550) {  // "PE\0\0"
    return 0;
  }
  return U16(bytes, pe + 4);
}

// Why a module did not load, in words: a module of the other width says
// which host it needs.
void ComplainNoLoad(const wchar_t* path, DWORD error) {
  const std::string name = Utf8(path);
  if (error == ERROR_BAD_EXE_FORMAT) {
    const WORD machine = ModuleMachine(path);
    if (machine == IMAGE_FILE_MACHINE_AMD64 && kHostBits == 32) {
      Complain("%s is a 64-bit module: it needs the 64-bit host, spihost64.exe",
               name.c_str());
      return;
    }
    if (machine == IMAGE_FILE_MACHINE_I386 && kHostBits == 64) {
      Complain("%s is a 32-bit module: it needs the 32-bit host, spihost.exe",
               name.c_str());
      return;
    }
    Complain("%s does not load (error %lu: not a module for this %d-bit host)",
             name.c_str(), error, kHostBits);
    return;
  }
  Complain("%s does not load (error %lu)", name.c_str(), error);
}

bool LoadPlugin(const wchar_t* path, Plugin& plugin) {
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  plugin.module = LoadLibraryW(n > 0 && n < MAX_PATH ? full : path);
  if (plugin.module == nullptr) {
    ComplainNoLoad(path, GetLastError());
    return false;
  }
  auto get = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(plugin.module, name));
  };
  plugin.GetPluginInfo = reinterpret_cast<GetPluginInfoFn>(get("GetPluginInfo"));
  plugin.IsSupported = reinterpret_cast<IsSupportedFn>(get("IsSupported"));
  plugin.GetPictureInfo = reinterpret_cast<GetPictureInfoFn>(get("GetPictureInfo"));
  plugin.GetPicture = reinterpret_cast<GetPictureFn>(get("GetPicture"));
  plugin.GetPreview = reinterpret_cast<GetPictureFn>(get("GetPreview"));
  const char* missing = plugin.GetPluginInfo == nullptr    ? "GetPluginInfo"
                        : plugin.IsSupported == nullptr    ? "IsSupported"
                        : plugin.GetPictureInfo == nullptr ? "GetPictureInfo"
                        : plugin.GetPicture == nullptr     ? "GetPicture"
                                                           : nullptr;
  if (missing != nullptr) {
    Complain("%s exports no %s", Utf8(path).c_str(), missing);
    return false;
  }
  // The 32-bit interface has no Unicode exports: only 64-bit hosts look.
  if (kHostBits == 64) {
    plugin.GetPluginInfoW = reinterpret_cast<GetPluginInfoWFn>(get("GetPluginInfoW"));
    plugin.IsSupportedW = reinterpret_cast<IsSupportedWFn>(get("IsSupportedW"));
    plugin.GetPictureInfoW = reinterpret_cast<GetPictureInfoWFn>(get("GetPictureInfoW"));
    plugin.GetPictureW = reinterpret_cast<GetPictureWFn>(get("GetPictureW"));
    plugin.GetPreviewW = reinterpret_cast<GetPictureWFn>(get("GetPreviewW"));
  }
  plugin.hasUnicode = plugin.IsSupportedW != nullptr &&
                      plugin.GetPictureInfoW != nullptr &&
                      plugin.GetPictureW != nullptr;
  plugin.unicode = plugin.hasUnicode && !g_options.ansi;
  return true;
}

// GetPluginInfoW's string k, in UTF-8; *agrees when it is the code-page-932
// string of GetPluginInfo read as UTF-16.
std::string PluginStringW(const Plugin& plugin, int32_t k,
                          const std::string& ansi, bool* agrees) {
  wchar_t buf[256];
  std::wmemset(buf, 0, 256);
  g_currentCall = "GetPluginInfoW(" + std::to_string(k) + ")";
  const int32_t result = plugin.GetPluginInfoW(k, buf, 256);
  const std::wstring text(buf, wcsnlen(buf, 256));
  const std::wstring want = ToWide(932, 0, ansi.data(), ansi.size());
  *agrees = text == want && result == static_cast<int32_t>(text.size());
  return WideToUtf8(text);
}

void ReportPluginStrings(const Plugin& plugin) {
  Say("plug-in %s\n", Utf8(g_options.plugin).c_str());
  std::string j = "{";
  JsonText(j, "plugin", Utf8(g_options.plugin));
  JsonKey(j, "strings");
  j += "[";
  bool wideAgree = true;
  for (int32_t k = 0; k <= 3; ++k) {
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    g_currentCall = "GetPluginInfo(" + std::to_string(k) + ")";
    const int32_t result = plugin.GetPluginInfo(k, buf, sizeof buf);
    const std::string text(buf, strnlen(buf, sizeof buf));
    Say("  GetPluginInfo(%d) = %d: \"%s\"\n", k, result,
        OneLine(Cp932ToUtf8(text)).c_str());
    if (k > 0) j += ",";
    j += "{";
    JsonInt(j, "result", result);
    JsonText(j, "text", Cp932ToUtf8(text));
    JsonText(j, "hex", Hex(text));
    if (plugin.GetPluginInfoW != nullptr) {
      bool agrees = false;
      const std::string wide = PluginStringW(plugin, k, text, &agrees);
      if (!agrees) {
        Say("  GetPluginInfoW(%d) differs: \"%s\"\n", k, OneLine(wide).c_str());
      }
      JsonText(j, "text_w", wide);
      wideAgree = wideAgree && agrees;
    }
    j += "}";
  }
  j += "]";
  JsonBool(j, "preview_exported", plugin.GetPreview != nullptr);
  JsonInt(j, "host_bits", kHostBits);
  JsonBool(j, "unicode_exported", plugin.hasUnicode);
  JsonBool(j, "unicode", plugin.unicode);
  if (plugin.GetPluginInfoW != nullptr) JsonBool(j, "strings_w_agree", wideAgree);
  j += "}";
  if (plugin.unicode) {
    Say("  using the Unicode exports (GetPictureInfoW, GetPictureW, "
        "IsSupportedW) with UTF-16 file names\n");
  } else if (plugin.hasUnicode) {
    Say("  using the ANSI exports (--ansi), though the Unicode ones are there\n");
  } else if (kHostBits == 64) {
    Say("  no Unicode exports: using the ANSI ones\n");
  }
  EmitJson(j);
}

// IsSupported as a viewer asks it: the file's first 2 KB in memory, and the
// handle of the open file (small on Windows: its high 16 bits are 0).
constexpr size_t kHeadBytes = 2048;

int32_t AskSupported(const Plugin& plugin, const std::string& ansi,
                     const std::wstring& wide, uintptr_t dw) {
  return plugin.unicode ? plugin.IsSupportedW(wide.c_str(), dw)
                        : plugin.IsSupported(ansi.c_str(), dw);
}

int32_t AskSupportedInMemory(const Plugin& plugin, const std::string& ansi,
                             const std::wstring& wide,
                             const std::vector<uint8_t>& bytes) {
  GuardedImage head = MakeGuardedImage(bytes, kHeadBytes);
  if (head.data == nullptr) return -2;
  g_currentCall = "IsSupported (memory)";
  const int32_t answer =
      AskSupported(plugin, ansi, wide, reinterpret_cast<uintptr_t>(head.data));
  FreeGuardedImage(head);
  return answer;
}

int32_t AskSupportedByHandle(const Plugin& plugin, const std::string& ansi,
                             const std::wstring& wide, uintptr_t* handleOut) {
  HANDLE h = OpenForReading(wide);
  *handleOut = reinterpret_cast<uintptr_t>(h);
  if (h == INVALID_HANDLE_VALUE) return -2;
  int32_t answer = -3;
  if ((reinterpret_cast<uintptr_t>(h) >> 16) == 0) {
    g_currentCall = "IsSupported (file)";
    answer = AskSupported(plugin, ansi, wide, reinterpret_cast<uintptr_t>(h));
  }
  CloseHandle(h);
  return answer;
}

std::string SupportedWords(int32_t answer) {
  if (answer == -2) return "not asked: the file does not open";
  if (answer == -3) return "not asked: the file handle is above 0xFFFF";
  return std::to_string(answer) + (answer == 1 ? " (supported)" : answer == 0 ? " (not supported)" : " (unexpected)");
}

std::wstring OutputPath(const std::wstring& file) {
  if (g_options.out != nullptr) return g_options.out;
  if (g_options.outDir != nullptr) {
    return std::wstring(g_options.outDir) + L"\\" + BaseName(file);
  }
  return std::wstring();
}

bool Acceptable(const PictureResult& r) {
  if (r.progress.wrongData > 0) return false;
  if (r.result == 0) return r.blocksOk;
  return r.result == 1 && g_options.cancelAt != 0;
}

// Runs one picture through the plug-in; false when something went wrong.
bool RunFile(const Plugin& plugin, const std::wstring& name) {
  const std::string utf8 = WideToUtf8(name);
  g_currentFile = utf8;
  std::string j = "{";
  JsonText(j, "file", utf8);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, bytes)) {
    Complain("%s does not open", utf8.c_str());
    JsonText(j, "error", "the file does not open");
    j += "}";
    EmitJson(j);
    return false;
  }
  Say("%s (%u bytes)\n", utf8.c_str(), static_cast<unsigned>(bytes.size()));
  JsonInt(j, "size", static_cast<int64_t>(bytes.size()));
  JsonBool(j, "unicode", plugin.unicode);

  bool byName = (g_options.modes & kFileMode) != 0;
  const bool inMemory = (g_options.modes & kMemoryMode) != 0;
  bool ok = true;

  // The ANSI exports need a spelling of the name in the ANSI code page.
  AnsiName ansi;
  if (plugin.unicode) {
    ansi.ok = true;
  } else {
    ansi = AnsiNameOf(name);
    if (byName && !ansi.ok) {
      Complain("%s: the ANSI code page spells neither its name nor a short "
               "name, so the ANSI exports cannot open it",
               utf8.c_str());
      JsonText(j, "error", "no ANSI spelling of the name");
      byName = false;
      ok = false;
    } else if (ansi.shortName) {
      const std::string shown = ToUtf8(CP_ACP, ansi.text.data(), ansi.text.size());
      Say("  by its short name %s for the ANSI exports\n", shown.c_str());
      JsonText(j, "ansi_name", shown);
    }
  }

  JsonKey(j, "supported");
  j += "{";
  if (inMemory) {
    const int32_t answer = AskSupportedInMemory(plugin, ansi.text, name, bytes);
    Say("  IsSupported (2 KB head in memory): %s\n", SupportedWords(answer).c_str());
    JsonInt(j, "memory", answer);
  }
  if (byName) {
    uintptr_t handle = 0;
    const int32_t answer = AskSupportedByHandle(plugin, ansi.text, name, &handle);
    Say("  IsSupported (file handle 0x%x): %s\n", static_cast<unsigned>(handle),
        SupportedWords(answer).c_str());
    JsonInt(j, "file", answer);
  }
  j += "}";

  GuardedImage image;
  if (inMemory) {
    image = MakeGuardedImage(bytes, bytes.size());
    if (image.data == nullptr) {
      Complain("no memory for the image of %s", utf8.c_str());
      return false;
    }
  }
  const Source file = ByName(ansi.text, name);
  const Source memory = InMemory(image.data, bytes.size());

  InfoResult fileInfo, memoryInfo;
  JsonKey(j, "info");
  j += "{";
  if (byName) {
    g_currentCall = "GetPictureInfo (file)";
    fileInfo = CallGetPictureInfo(plugin, file);
    SayInfo("file", fileInfo);
    JsonInfo(j, "file", fileInfo);
  }
  if (inMemory) {
    g_currentCall = "GetPictureInfo (memory)";
    memoryInfo = CallGetPictureInfo(plugin, memory);
    SayInfo("memory", memoryInfo);
    JsonInfo(j, "memory", memoryInfo);
  }
  j += "}";

  PictureResult filePicture, memoryPicture;
  JsonKey(j, "picture");
  j += "{";
  if (byName) {
    g_currentCall = "GetPicture (file)";
    filePicture = CallGetPicture(plugin, kGetPicture, file);
    SayPicture("file", filePicture);
    JsonPicture(j, "file", filePicture);
  }
  if (inMemory) {
    g_currentCall = "GetPicture (memory)";
    memoryPicture = CallGetPicture(plugin, kGetPicture, memory);
    SayPicture("memory", memoryPicture);
    JsonPicture(j, "memory", memoryPicture);
  }
  j += "}";
  FreeGuardedImage(image);

  ok = ok && (!byName || Acceptable(filePicture)) &&
       (!inMemory || Acceptable(memoryPicture));

  if (byName && inMemory) {
    const std::string diff =
        CompareModes(fileInfo, memoryInfo, filePicture, memoryPicture);
    if (diff.empty()) {
      Say("  file and memory mode: identical\n");
    } else {
      Say("  file and memory mode DIFFER: %s\n", diff.c_str());
      Complain("%s: file and memory mode differ in the %s", utf8.c_str(),
               diff.c_str());
      ok = false;
    }
    JsonBool(j, "identical", diff.empty());
    if (!diff.empty()) JsonText(j, "difference", diff);
  }

  const bool hasPreview = plugin.unicode ? plugin.GetPreviewW != nullptr
                                         : plugin.GetPreview != nullptr;
  if (hasPreview && ansi.ok) {
    g_currentCall = "GetPreview (file)";
    PictureResult preview = CallGetPicture(plugin, kGetPreview, file);
    Say("  GetPreview (file): %d %s\n", preview.result,
        ResultWords(preview.result).c_str());
    JsonInt(j, "preview", preview.result);
  }

  const std::wstring out = OutputPath(name);
  const PictureResult& written = byName ? filePicture : memoryPicture;
  if (!out.empty() && (byName || inMemory) && written.result == 0) {
    if (WriteBmpFile(out, written)) {
      Say("  wrote %s\n", WideToUtf8(out).c_str());
      JsonText(j, "out", WideToUtf8(out));
    } else {
      Complain("%s cannot be written", WideToUtf8(out).c_str());
      ok = false;
    }
  }
  JsonBool(j, "ok", ok);
  j += "}";
  EmitJson(j);
  return ok;
}

// ---------------- The command line

const char kUsage[] =
    "  --list LISTFILE   more pictures, one file name a line (UTF-8)\n"
    "  --mode M          file | memory | both (default both: also compares them)\n"
    "  --out OUT.bmp     write the decoded picture as a BMP file (one FILE only)\n"
    "  --out-dir DIR     write each decoded picture to DIR\\<its file name>\n"
    "  --cancel-at N     the progress callback answers \"stop\" at its N-th call\n"
    "  --no-callback     pass no progress callback\n"
    "  --ansi            use the ANSI exports even when there are Unicode ones\n"
    "  --json            one JSON object a line: the plug-in's strings, then each FILE\n"
    "  --quiet           print nothing but errors\n";

void PrintUsage() {
  WriteAll(STD_ERROR_HANDLE, std::string("usage: ") + kHostName +
                                 " PLUGIN [options] FILE...\n" + kUsage);
}

// One line of a list file as a name: UTF-8, or the ANSI code page when the
// line is not valid UTF-8 (lists written by older tools).
std::wstring ListLine(const std::string& line) {
  const std::wstring utf8 =
      ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), line.size());
  return !utf8.empty() ? utf8 : ToWide(CP_ACP, 0, line.data(), line.size());
}

bool ReadListFile(const wchar_t* path, std::vector<std::wstring>& files) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  std::string line;
  bytes.push_back('\n');
  for (uint8_t c : bytes) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') files.push_back(ListLine(line));
    line.clear();
  }
  return true;
}

bool ParseArguments(int argc, wchar_t** argv, Options& o) {
  for (int k = 1; k < argc; ++k) {
    const std::wstring a = argv[k];
    const bool hasValue = k + 1 < argc;
    if (a == L"--mode" && hasValue) {
      const std::wstring m = argv[++k];
      if (m == L"file") {
        o.modes = kFileMode;
      } else if (m == L"memory") {
        o.modes = kMemoryMode;
      } else if (m == L"both") {
        o.modes = kBothModes;
      } else {
        return false;
      }
    } else if (a == L"--out" && hasValue) {
      o.out = argv[++k];
    } else if (a == L"--out-dir" && hasValue) {
      o.outDir = argv[++k];
    } else if (a == L"--list" && hasValue) {
      if (!ReadListFile(argv[++k], o.files)) {
        Complain("the list %s does not open", Utf8(argv[k]).c_str());
        return false;
      }
    } else if (a == L"--cancel-at" && hasValue) {
      wchar_t* end = nullptr;
      const unsigned long n = std::wcstoul(argv[++k], &end, 10);
      if (end == argv[k] || *end != L'\0') return false;
      o.cancelAt = static_cast<uint32_t>(n);
    } else if (a == L"--no-callback") {
      o.callback = false;
    } else if (a == L"--ansi") {
      o.ansi = true;
    } else if (a == L"--json") {
      o.json = true;
    } else if (a == L"--quiet") {
      o.quiet = true;
    } else if (a.size() > 1 && a[0] == L'-') {
      return false;
    } else if (o.plugin == nullptr) {
      o.plugin = argv[k];
    } else {
      o.files.push_back(a);
    }
  }
  if (o.plugin == nullptr) return false;
  if (o.out != nullptr && o.files.size() != 1) {
    Complain("--out takes one FILE; use --out-dir for several");
    return false;
  }
  return true;
}

}  // namespace

// The arguments in UTF-16, as the command line holds them: file names that
// the ANSI code page cannot spell arrive whole.
int wmain(int argc, wchar_t** argv) {
  if (!ParseArguments(argc, argv, g_options)) {
    PrintUsage();
    return 2;
  }
  // A real console shows the UTF-8 text; pipes take the bytes as they are.
  const UINT consoleCp = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  SetUnhandledExceptionFilter(ReportCrash);

  Plugin plugin{};
  if (!LoadPlugin(g_options.plugin, plugin)) return 2;
  ReportPluginStrings(plugin);

  int failures = 0;
  for (const std::wstring& file : g_options.files) {
    if (!RunFile(plugin, file)) ++failures;
  }
  FreeLibrary(plugin.module);
  if (consoleCp != 0) SetConsoleOutputCP(consoleCp);
  if (failures > 0) {
    Complain("%d of %u pictures did not load cleanly", failures,
             static_cast<unsigned>(g_options.files.size()));
  }
  return failures > 0 ? 1 : 0;
}
