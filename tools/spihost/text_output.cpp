// Output: the report in words on stdout, errors on stderr, JSON lines; and
// the conversions between the plug-in's code page, UTF-16 and UTF-8.
#include "tools/spihost/host.h"
#include <cstdio>

namespace spihost {

// ---------------- Output
//
// Everything goes out through WriteFile, so that UTF-8 bytes and line ends
// reach the terminal or the pipe exactly as written.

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

}  // namespace spihost
