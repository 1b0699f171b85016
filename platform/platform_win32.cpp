// The platform layer over the Windows kernel: files, the local and global
// memory blocks that the host takes over, how far a memory image reaches, and
// the user's setting. The dialogs are in dialogs_win32.cpp.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"
#include "platform/setting_store.h"

// ---------------- Files

PlatformFile PlatformOpenRead(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : static_cast<PlatformFile>(h);
}

// wchar_t is UTF-16 on Windows, so a char16_t name is a wide name as it is.
PlatformFile PlatformOpenReadWide(const char16_t* name) {
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name), GENERIC_READ,
                         FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : static_cast<PlatformFile>(h);
}

uint32_t PlatformRead(PlatformFile file, void* dst, uint32_t n) {
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(file), dst, n, &got, nullptr)) return 0;
  return got;
}

bool PlatformSeek(PlatformFile file, uint64_t pos) {
  LONG high = static_cast<LONG>(pos >> 32);
  const DWORD low = SetFilePointer(static_cast<HANDLE>(file),
                                   static_cast<LONG>(pos & 0xFFFFFFFFu), &high,
                                   FILE_BEGIN);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

// The length by moving to the end and back: SetFilePointer is all the file
// calls that the module uses.
uint64_t PlatformFileSize(PlatformFile file) {
  HANDLE h = static_cast<HANDLE>(file);
  LONG hereHigh = 0;
  const DWORD hereLow = SetFilePointer(h, 0, &hereHigh, FILE_CURRENT);
  if (hereLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 0;
  LONG endHigh = 0;
  const DWORD endLow = SetFilePointer(h, 0, &endHigh, FILE_END);
  if (endLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 0;
  SetFilePointer(h, static_cast<LONG>(hereLow), &hereHigh, FILE_BEGIN);
  return uint64_t{static_cast<DWORD>(endHigh)} << 32 | endLow;
}

void PlatformClose(PlatformFile file) { CloseHandle(static_cast<HANDLE>(file)); }

// ---------------- Blocks

PlatformBlock PlatformLocalAlloc(uint32_t size) {
  return LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size);
}
void* PlatformLocalLock(PlatformBlock block) {
  return LocalLock(static_cast<HLOCAL>(block));
}
void PlatformLocalUnlock(PlatformBlock block) {
  LocalUnlock(static_cast<HLOCAL>(block));
}
void PlatformLocalFree(PlatformBlock block) {
  LocalFree(static_cast<HLOCAL>(block));
}

PlatformBlock PlatformGlobalAlloc(uint32_t size) {
  return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
}
void* PlatformGlobalLock(PlatformBlock block) {
  return GlobalLock(static_cast<HGLOBAL>(block));
}
void PlatformGlobalUnlock(PlatformBlock block) {
  GlobalUnlock(static_cast<HGLOBAL>(block));
}
void PlatformGlobalFree(PlatformBlock block) {
  GlobalFree(static_cast<HGLOBAL>(block));
}

void* PlatformBufferAlloc(uint32_t size) {
  return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
}
void PlatformBufferFree(void* buffer) { GlobalFree(static_cast<HGLOBAL>(buffer)); }

// ---------------- Memory images

namespace {

bool IsReadable(const MEMORY_BASIC_INFORMATION& m) {
  if (m.State != MEM_COMMIT) return false;
  if ((m.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  return (m.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                       PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                       PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

// A memory image can be read as far as the committed, readable regions that
// follow its first byte reach; a guard or no-access page, or memory that is
// only reserved, ends it. The walk stops once it has `limit` bytes.
// ---------------- Fresh pages

// Each touch is an atomic or of 0, which GCC makes a locked or on x86: a
// write, so that the kernel faults the page in once, for writing, rather
// than for a read and then again for the write; and it changes no byte
// whatever the block holds. Other processors go without: a compiler may
// make the same or a plain load there (clang does for ARM64), which would
// fault each page twice, and no measurement here says what pays on them.
void PlatformFaultInPages([[maybe_unused]] uint8_t* first, [[maybe_unused]] uint32_t n) {
#if defined(__i386__) || defined(__x86_64__)
  for (uint32_t at = 0; at < n; at += 4096) {
    __atomic_fetch_or(first + at, uint8_t{0}, __ATOMIC_RELAXED);
  }
#endif
}

uint32_t PlatformReadableExtent(const void* start, uint32_t limit) {
  auto at = reinterpret_cast<uintptr_t>(start);
  const uintptr_t begin = at;
  while (at - begin < limit) {
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &m, sizeof m) == 0) break;
    if (!IsReadable(m)) break;
    const uintptr_t end = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
    if (end <= at) break;  // the top of the address space
    at = end;
  }
  const uint64_t extent = at - begin;
  return extent < limit ? static_cast<uint32_t>(extent) : limit;
}

// ---------------- The user's setting
//
// One key in a profile file: [pelorin] output=native or output=common. The
// file is pelorin.ini beside the module, where a user who installs the
// plug-in by copying it into a folder finds it, and where it goes along
// when the folder is moved; a module in a folder that the user may not write
// (Program Files) keeps it in %APPDATA%\pelorin instead. Here are only the
// looks at the files; output_form.cpp keeps what they said between calls.

namespace {

// Room for a path; a longer one is a place that the setting cannot have.
constexpr DWORD kPathRoom = 1024;

struct Path {
  wchar_t text[kPathRoom];
  DWORD length;  // without the NUL
};

// Appends `tail` when it fits with its NUL; false (path unchanged) if not.
bool Append(Path& path, const wchar_t* tail) {
  DWORD n = 0;
  while (tail[n] != 0) ++n;
  if (path.length + n + 1 > kPathRoom) return false;
  for (DWORD i = 0; i <= n; ++i) path.text[path.length + i] = tail[i];
  path.length += n;
  return true;
}

// pelorin.ini in the folder of this module's file. The module's handle comes
// from an address inside it, so no handle needs to be kept from the entry
// point, and its reference count stays as it is.
bool ModuleIniPath(Path& path) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleIniPath), &self)) {
    return false;
  }
  const DWORD n = GetModuleFileNameW(self, path.text, kPathRoom);
  // n == kPathRoom: cut short, and not a name of anything.
  if (n == 0 || n >= kPathRoom) return false;
  DWORD folder = n;
  while (folder > 0 && path.text[folder - 1] != L'\\' && path.text[folder - 1] != L'/') {
    --folder;
  }
  if (folder == 0) return false;
  path.length = folder;
  path.text[folder] = 0;
  return Append(path, L"pelorin.ini");
}

// %APPDATA%\pelorin, then (with `file`) \pelorin.ini in it. The variable is
// read from the environment, as the shell would give the same folder, so
// that the module needs no library beyond KERNEL32.
bool AppDataPath(Path& path, bool file) {
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", path.text, kPathRoom);
  if (n == 0 || n >= kPathRoom) return false;
  path.length = n;
  if (path.text[n - 1] != L'\\' && !Append(path, L"\\")) return false;
  if (!Append(path, L"pelorin")) return false;
  return !file || Append(path, L"\\pelorin.ini");
}

// The stamp of `path` when it is a file: its place and its last-write time.
bool IsFile(const Path& path, uint32_t place, SettingStamp* stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.text, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  *stamp = SettingStamp{place, uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                   data.ftLastWriteTime.dwLowDateTime};
  return true;
}

// The first of the two files that exists decides: its path and stamp; the
// stamp of place 0 when neither exists.
SettingStamp Deciding(Path& path) {
  SettingStamp stamp{};
  if (ModuleIniPath(path) && IsFile(path, 1, &stamp)) return stamp;
  if (AppDataPath(path, true) && IsFile(path, 2, &stamp)) return stamp;
  return SettingStamp{};
}

// The value matches `word` (lower-case ASCII) in either case.
bool Says(const wchar_t* value, const wchar_t* word) {
  for (;; ++value, ++word) {
    wchar_t c = *value;
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != *word) return false;
    if (c == 0) return true;
  }
}

// The setting in one file: anything but one of the two words, a file that
// cannot be read among them, is the default.
OutputForm FormIn(const Path& path) {
  wchar_t value[16];
  const DWORD n = GetPrivateProfileStringW(L"pelorin", L"output", L"", value,
                                           sizeof value / sizeof value[0],
                                           path.text);
  if (n >= sizeof value / sizeof value[0] - 1) return OutputForm::kNative;
  return Says(value, L"common") ? OutputForm::kCommon : OutputForm::kNative;
}

}  // namespace

SettingStamp SettingLook() {
  Path path;
  return Deciding(path);
}

OutputForm SettingRead(SettingStamp* stamp) {
  Path path;
  *stamp = Deciding(path);
  return stamp->place == 0 ? OutputForm::kNative : FormIn(path);
}

// The write itself tells whether the module's folder is writable: a folder
// that the user may not write, or a pelorin.ini there that is no file, fails
// it, and the setting goes to the application-data folder.
bool SettingWrite(OutputForm form) {
  const wchar_t* value = form == OutputForm::kCommon ? L"common" : L"native";
  Path path;
  if (ModuleIniPath(path) &&
      WritePrivateProfileStringW(L"pelorin", L"output", value, path.text)) {
    return true;
  }
  if (!AppDataPath(path, false)) return false;
  if (!CreateDirectoryW(path.text, nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  return Append(path, L"\\pelorin.ini") &&
         WritePrivateProfileStringW(L"pelorin", L"output", value, path.text);
}

// GetTickCount wraps after 49.7 days; output_form.cpp subtracts unsigned.
uint32_t SettingTicks() { return GetTickCount(); }

bool PlatformUserSpeaksJapanese() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}
