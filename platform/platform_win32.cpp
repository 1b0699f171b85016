// The platform layer over the Windows kernel: files, the local and global
// memory blocks that the host takes over, and how far a memory image reaches.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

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

OutputForm PlatformOutputForm() { return OutputForm::kNative; }
