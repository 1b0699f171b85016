// The calls into the plug-in, each as a viewer makes it, and the progress
// callback that GetPicture calls back.
#include "tools/spihost/host.h"
#include <cstdio>
#include <cstring>

namespace spihost {

// ---------------- The progress callback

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

int32_t WINAPI OnProgress(int32_t num, int32_t denom, HostValue data) {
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

PictureResult CallGetPicture(const Plugin& plugin, Call call, const Source& s) {
  PictureResult r;
  r.progress.cancelAt = g_options.cancelAt;
  g_progress = &r.progress;
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  const ProgressFn progress = g_options.callback ? OnProgress : nullptr;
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

}  // namespace spihost
