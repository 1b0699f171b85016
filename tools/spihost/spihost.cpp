// spihost: loads an image-import plug-in and drives it the way an image
// viewer does, for trying the plug-in out and for tests.
//
// usage: spihost PLUGIN [options] FILE...
//
//   PLUGIN            the import plug-in (a 32-bit DLL such as pelorin.spi)
//   FILE...           pictures to read, one after another, in one process
//   --list LISTFILE   more pictures, one file name a line (# starts a comment)
//   --mode M          file | memory | both (default both): by name (flags 0,
//                     the buffer is the file name) or from memory (flags 1,
//                     the whole file in memory, argument 2 its length); "both"
//                     also checks that the two results are byte-identical
//   --out OUT.bmp     write the decoded picture as a BMP file (one FILE only)
//   --out-dir DIR     write each decoded picture to DIR\<its file name>
//   --cancel-at N     the progress callback answers "stop" at its N-th call
//   --no-callback     pass no progress callback at all
//   --json            machine-readable: one JSON object per line on stdout, the
//                     plug-in's strings first, then one object per FILE
//   --quiet           print nothing but errors
//
// For each FILE it calls IsSupported (with a 2 KB head of the file in memory,
// and with the handle of the file opened by CreateFileA), GetPictureInfo and
// GetPicture (in each mode asked for) and GetPreview, and reports every result
// code in words. A picture of 1000 rows or more draws a progress bar on
// stderr. Memory images and the head buffer end at a page boundary with a
// page of no access behind them, so a plug-in that reads past what it was
// given faults here instead of reading a neighbour's bytes. The plug-in's
// text (code page 932) is shown in UTF-8.
//
// Exit status: 0 when every GetPicture answered success (or "cancelled" when
// --cancel-at asked for it) and the modes agreed; 1 when not; 2 for a usage
// error or a plug-in that does not load; 3 when the plug-in crashed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------- The plug-in interface, as a host sees it

// The picture-information record: 26 bytes, packed, filled by the plug-in.
#pragma pack(push, 1)
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
  HGLOBAL hInfo;  // the picture's text, or null
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 26, "the record is 26 bytes");

// Every export, and the host's progress callback, use the standard calling
// convention: the callee removes its arguments.
using ProgressCallback = int32_t(WINAPI*)(int32_t num, int32_t denom,
                                          int32_t data);
using GetPluginInfoFn = int32_t(WINAPI*)(int32_t infono, char* buf,
                                         int32_t buflen);
using IsSupportedFn = int32_t(WINAPI*)(const char* filename, uintptr_t dw);
using GetPictureInfoFn = int32_t(WINAPI*)(const char* buf, int32_t len,
                                          uint32_t flag, PictureInfo* info);
using GetPictureFn = int32_t(WINAPI*)(const char* buf, int32_t len,
                                      uint32_t flag, HLOCAL* hInfo,
                                      HLOCAL* hBm, ProgressCallback progress,
                                      int32_t data);

struct Plugin {
  HMODULE module;
  GetPluginInfoFn GetPluginInfo;
  IsSupportedFn IsSupported;
  GetPictureInfoFn GetPictureInfo;
  GetPictureFn GetPicture;
  GetPictureFn GetPreview;  // may be missing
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
  const char* plugin = nullptr;
  std::vector<std::string> files;
  int modes = kBothModes;
  const char* out = nullptr;
  const char* outDir = nullptr;
  uint32_t cancelAt = 0;  // 0: never
  bool callback = true;
  bool json = false;
  bool quiet = false;
};

// ---------------- Output
//
// Everything goes out through WriteFile, so that UTF-8 bytes and line ends
// reach the terminal or the pipe exactly as written.

Options g_options;
std::string g_currentCall = "loading the plug-in";
std::string g_currentFile;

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
  WriteAll(STD_ERROR_HANDLE, "spihost: " + Format(fmt, args) + "\n");
  va_end(args);
}

std::string ToUtf8(UINT codePage, const char* s, size_t n) {
  if (n == 0) return std::string();
  const int wide = MultiByteToWideChar(codePage, 0, s, static_cast<int>(n),
                                       nullptr, 0);
  if (wide <= 0) return std::string(s, n);
  std::vector<wchar_t> w(static_cast<size_t>(wide));
  MultiByteToWideChar(codePage, 0, s, static_cast<int>(n), w.data(), wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0) return std::string(s, n);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr,
                      nullptr);
  return out;
}

std::string Cp932ToUtf8(const std::string& s) {
  return ToUtf8(932, s.data(), s.size());
}
std::string AnsiToUtf8(const std::string& s) {
  return ToUtf8(CP_ACP, s.data(), s.size());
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
  JsonText(j, "file", AnsiToUtf8(g_currentFile));
  JsonText(j, "crash", g_currentCall);
  JsonInt(j, "exception", code);
  j += "}";
  EmitJson(j);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// ---------------- Files and memory images

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// ---------------- The progress callback

constexpr int32_t kBarMinRows = 1000;  // smaller pictures load too fast to watch
constexpr int kBarSteps = 50;          // the bar is redrawn at most this often

struct Progress {
  uint32_t calls = 0;
  uint32_t cancelAt = 0;
  int32_t firstNum = 0, firstDenom = 0, lastNum = 0, lastDenom = 0;
  int drawnSteps = -1;
};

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

int32_t WINAPI OnProgress(int32_t num, int32_t denom, int32_t data) {
  auto& p = *reinterpret_cast<Progress*>(static_cast<intptr_t>(data));
  ++p.calls;
  if (p.calls == 1) {
    p.firstNum = num;
    p.firstDenom = denom;
  }
  p.lastNum = num;
  p.lastDenom = denom;
  DrawBar(p, num, denom);
  return p.cancelAt != 0 && p.calls >= p.cancelAt ? 1 : 0;
}

void EndBar(const Progress& p) {
  if (p.drawnSteps >= 0) WriteAll(STD_ERROR_HANDLE, "\n");
}

// ---------------- The calls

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

InfoResult CallGetPictureInfo(const Plugin& plugin, const char* buf,
                              int32_t len, uint32_t flag) {
  InfoResult r;
  r.result = plugin.GetPictureInfo(buf, len, flag, &r.record);
  if (r.result == 0) TakeInfoText(r);
  return r;
}

PictureResult CallGetPicture(GetPictureFn fn, const char* buf, int32_t len,
                             uint32_t flag) {
  PictureResult r;
  r.progress.cancelAt = g_options.cancelAt;
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  r.result = fn(buf, len, flag, &hInfo, &hBm,
                g_options.callback ? OnProgress : nullptr,
                static_cast<int32_t>(reinterpret_cast<intptr_t>(&r.progress)));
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
bool WriteBmpFile(const std::string& path, const PictureResult& r) {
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
  FILE* f = std::fopen(path.c_str(), "wb");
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

bool LoadPlugin(const char* path, Plugin& plugin) {
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  plugin.module = LoadLibraryA(n > 0 && n < MAX_PATH ? full : path);
  if (plugin.module == nullptr) {
    Complain("%s does not load (error %lu)", path, GetLastError());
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
    Complain("%s exports no %s", path, missing);
    return false;
  }
  return true;
}

void ReportPluginStrings(const Plugin& plugin) {
  Say("plug-in %s\n", AnsiToUtf8(g_options.plugin).c_str());
  std::string j = "{";
  JsonText(j, "plugin", AnsiToUtf8(g_options.plugin));
  JsonKey(j, "strings");
  j += "[";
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
    j += "}";
  }
  j += "]";
  JsonBool(j, "preview_exported", plugin.GetPreview != nullptr);
  j += "}";
  EmitJson(j);
}

// IsSupported as a viewer asks it: the file's first 2 KB in memory, and the
// handle of the open file (small on Windows: its high 16 bits are 0).
constexpr size_t kHeadBytes = 2048;

int32_t AskSupportedInMemory(const Plugin& plugin, const std::string& name,
                             const std::vector<uint8_t>& bytes) {
  GuardedImage head = MakeGuardedImage(bytes, kHeadBytes);
  if (head.data == nullptr) return -2;
  g_currentCall = "IsSupported (memory)";
  const int32_t answer = plugin.IsSupported(
      name.c_str(), reinterpret_cast<uintptr_t>(head.data));
  FreeGuardedImage(head);
  return answer;
}

int32_t AskSupportedByHandle(const Plugin& plugin, const std::string& name,
                             uintptr_t* handleOut) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  *handleOut = reinterpret_cast<uintptr_t>(h);
  if (h == INVALID_HANDLE_VALUE) return -2;
  int32_t answer = -3;
  if ((reinterpret_cast<uintptr_t>(h) >> 16) == 0) {
    g_currentCall = "IsSupported (file)";
    answer = plugin.IsSupported(name.c_str(), reinterpret_cast<uintptr_t>(h));
  }
  CloseHandle(h);
  return answer;
}

std::string SupportedWords(int32_t answer) {
  if (answer == -2) return "not asked: the file does not open";
  if (answer == -3) return "not asked: the file handle is above 0xFFFF";
  return std::to_string(answer) + (answer == 1 ? " (supported)" : answer == 0 ? " (not supported)" : " (unexpected)");
}

std::string OutputPath(const std::string& file) {
  if (g_options.out != nullptr) return g_options.out;
  if (g_options.outDir != nullptr) {
    return std::string(g_options.outDir) + "\\" + BaseName(file);
  }
  return std::string();
}

bool Acceptable(const PictureResult& r) {
  if (r.result == 0) return r.blocksOk;
  return r.result == 1 && g_options.cancelAt != 0;
}

// Runs one picture through the plug-in; false when something went wrong.
bool RunFile(const Plugin& plugin, const std::string& name) {
  g_currentFile = name;
  std::string j = "{";
  JsonText(j, "file", AnsiToUtf8(name));
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, bytes)) {
    Complain("%s does not open", name.c_str());
    JsonText(j, "error", "the file does not open");
    j += "}";
    EmitJson(j);
    return false;
  }
  Say("%s (%u bytes)\n", AnsiToUtf8(name).c_str(),
      static_cast<unsigned>(bytes.size()));
  JsonInt(j, "size", static_cast<int64_t>(bytes.size()));

  const bool byName = (g_options.modes & kFileMode) != 0;
  const bool inMemory = (g_options.modes & kMemoryMode) != 0;
  const auto len = static_cast<int32_t>(bytes.size());

  JsonKey(j, "supported");
  j += "{";
  if (inMemory) {
    const int32_t answer = AskSupportedInMemory(plugin, name, bytes);
    Say("  IsSupported (2 KB head in memory): %s\n", SupportedWords(answer).c_str());
    JsonInt(j, "memory", answer);
  }
  if (byName) {
    uintptr_t handle = 0;
    const int32_t answer = AskSupportedByHandle(plugin, name, &handle);
    Say("  IsSupported (file handle 0x%x): %s\n", static_cast<unsigned>(handle),
        SupportedWords(answer).c_str());
    JsonInt(j, "file", answer);
  }
  j += "}";

  GuardedImage image;
  if (inMemory) {
    image = MakeGuardedImage(bytes, bytes.size());
    if (image.data == nullptr) {
      Complain("no memory for the image of %s", name.c_str());
      return false;
    }
  }
  const char* memoryBuf = reinterpret_cast<const char*>(image.data);

  InfoResult fileInfo, memoryInfo;
  JsonKey(j, "info");
  j += "{";
  if (byName) {
    g_currentCall = "GetPictureInfo (file)";
    fileInfo = CallGetPictureInfo(plugin, name.c_str(), 0, 0);
    SayInfo("file", fileInfo);
    JsonInfo(j, "file", fileInfo);
  }
  if (inMemory) {
    g_currentCall = "GetPictureInfo (memory)";
    memoryInfo = CallGetPictureInfo(plugin, memoryBuf, len, 1);
    SayInfo("memory", memoryInfo);
    JsonInfo(j, "memory", memoryInfo);
  }
  j += "}";

  PictureResult filePicture, memoryPicture;
  JsonKey(j, "picture");
  j += "{";
  if (byName) {
    g_currentCall = "GetPicture (file)";
    filePicture = CallGetPicture(plugin.GetPicture, name.c_str(), 0, 0);
    SayPicture("file", filePicture);
    JsonPicture(j, "file", filePicture);
  }
  if (inMemory) {
    g_currentCall = "GetPicture (memory)";
    memoryPicture = CallGetPicture(plugin.GetPicture, memoryBuf, len, 1);
    SayPicture("memory", memoryPicture);
    JsonPicture(j, "memory", memoryPicture);
  }
  j += "}";
  FreeGuardedImage(image);

  bool ok = (!byName || Acceptable(filePicture)) &&
            (!inMemory || Acceptable(memoryPicture));

  if (byName && inMemory) {
    const std::string diff =
        CompareModes(fileInfo, memoryInfo, filePicture, memoryPicture);
    if (diff.empty()) {
      Say("  file and memory mode: identical\n");
    } else {
      Say("  file and memory mode DIFFER: %s\n", diff.c_str());
      Complain("%s: file and memory mode differ in the %s", name.c_str(), diff.c_str());
      ok = false;
    }
    JsonBool(j, "identical", diff.empty());
    if (!diff.empty()) JsonText(j, "difference", diff);
  }

  if (plugin.GetPreview != nullptr) {
    g_currentCall = "GetPreview (file)";
    PictureResult preview = CallGetPicture(plugin.GetPreview, name.c_str(), 0, 0);
    Say("  GetPreview (file): %d %s\n", preview.result,
        ResultWords(preview.result).c_str());
    JsonInt(j, "preview", preview.result);
  }

  const std::string out = OutputPath(name);
  const PictureResult& written = byName ? filePicture : memoryPicture;
  if (!out.empty() && written.result == 0) {
    if (WriteBmpFile(out, written)) {
      Say("  wrote %s\n", AnsiToUtf8(out).c_str());
      JsonText(j, "out", AnsiToUtf8(out));
    } else {
      Complain("%s cannot be written", out.c_str());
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
    "usage: spihost PLUGIN [options] FILE...\n"
    "  --list LISTFILE   more pictures, one file name a line\n"
    "  --mode M          file | memory | both (default both: also compares them)\n"
    "  --out OUT.bmp     write the decoded picture as a BMP file (one FILE only)\n"
    "  --out-dir DIR     write each decoded picture to DIR\\<its file name>\n"
    "  --cancel-at N     the progress callback answers \"stop\" at its N-th call\n"
    "  --no-callback     pass no progress callback\n"
    "  --json            one JSON object a line: the plug-in's strings, then each FILE\n"
    "  --quiet           print nothing but errors\n";

bool ReadListFile(const char* path, std::vector<std::string>& files) {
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
    if (!line.empty() && line[0] != '#') files.push_back(line);
    line.clear();
  }
  return true;
}

bool ParseArguments(int argc, char** argv, Options& o) {
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    const bool hasValue = k + 1 < argc;
    if (a == "--mode" && hasValue) {
      const std::string m = argv[++k];
      if (m == "file") {
        o.modes = kFileMode;
      } else if (m == "memory") {
        o.modes = kMemoryMode;
      } else if (m == "both") {
        o.modes = kBothModes;
      } else {
        return false;
      }
    } else if (a == "--out" && hasValue) {
      o.out = argv[++k];
    } else if (a == "--out-dir" && hasValue) {
      o.outDir = argv[++k];
    } else if (a == "--list" && hasValue) {
      if (!ReadListFile(argv[++k], o.files)) {
        Complain("the list %s does not open", argv[k]);
        return false;
      }
    } else if (a == "--cancel-at" && hasValue) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++k], &end, 10);
      if (end == argv[k] || *end != '\0') return false;
      o.cancelAt = static_cast<uint32_t>(n);
    } else if (a == "--no-callback") {
      o.callback = false;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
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

int main(int argc, char** argv) {
  if (!ParseArguments(argc, argv, g_options)) {
    WriteAll(STD_ERROR_HANDLE, kUsage);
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
  for (const std::string& file : g_options.files) {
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
