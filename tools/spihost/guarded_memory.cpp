// Files, and the memory images and head buffers that end just before a page
// of no access, so that a plug-in that reads past them faults here.
#include "tools/spihost/host.h"
#include <cstring>

namespace spihost {

// ---------------- Files and memory images

HANDLE OpenForReading(const std::wstring& name) {
  // FILE_SHARE_READ admits other readers, but the open fails while another handle has the file
  // open for writing.
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool ReadWholeFile(const std::wstring& name, std::vector<uint8_t>& bytes) {
  HANDLE h = OpenForReading(name);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // The limit keeps the size within a 32-bit size_t and the DWORD count that ReadFile takes.
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t got = 0;
    // ReadFile may deliver less than asked, so the loop adds up the steps. A step of zero bytes
    // before the expected end counts as failure, or the loop would not finish. An empty file skips
    // it and succeeds.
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
  // The first call's count includes the NUL, a successful second one's does not; got >= n means
  // the name no longer fits.
  if (got == 0 || got >= n) return a;
  shortName.resize(got);
  a.ok = WideToAnsi(shortName, a.text);
  a.shortName = a.ok;
  return a;
}

GuardedImage MakeGuardedImage(const std::vector<uint8_t>& bytes,
                              size_t length) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  // Rounds up to whole pages: with 4096-byte pages, length 5000 gives body 8192 and data at base +
  // 3192.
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
  // MEM_RELEASE needs the allocation's base and size 0, so data will not do.
  if (g.base != nullptr) VirtualFree(g.base, 0, MEM_RELEASE);
  g = GuardedImage{};
}

std::wstring BaseName(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"/\\:");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

}  // namespace spihost
