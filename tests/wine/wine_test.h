// What the wine tests share: a small check macro, the plug-in's exports as a
// host sees them, and helpers for files, memory images and the blocks
// handed over. Bitmaps are built with tests/common/bitmap_maker.h, as in
// every test program.
//
// The tests load the built module exactly as a host does (LoadLibraryA,
// GetProcAddress), so they see what only the real DLL shows: its export
// table, its calling convention, its memory blocks and its files. Each test
// program is built in the width of its tree and loads the module of that
// width: pelorin.spi in a 32-bit process, pelorin.sph in a 64-bit x64 one,
// pelorin.spha in an ARM64 one. What a host of each width sees differently
// is in tests/common/host_interface.h and here, under "The plug-in as a host
// sees it"; the programs use these names and are the same text in all three.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/common/bitmap_maker.h"
#include "tests/common/host_interface.h"

using bmpgen::Build;
using bmpgen::Bytes;
using bmpgen::Get16;
using bmpgen::Get32;
using bmpgen::Hex;
using bmpgen::Layout;
using bmpgen::Poke16;
using bmpgen::Poke32;
using bmpgen::RowStride;

// ---------------- Checks

// Failures print "file:line: what: have X, want Y" with the current case and
// count towards the program's exit code; the program goes on after one.
inline int g_failures = 0;
inline std::string g_case;

inline std::string Show(uint64_t v) {
  char s[48];
  std::snprintf(s, sizeof s, "%llu (0x%llX)", static_cast<unsigned long long>(v),
                static_cast<unsigned long long>(v));
  return s;
}
inline std::string Show(int64_t v) {
  char s[48];
  std::snprintf(s, sizeof s, "%lld (0x%llX)", static_cast<long long>(v),
                static_cast<unsigned long long>(v));
  return s;
}
inline std::string Show(const Bytes& b) {
  std::string s = "[" + std::to_string(b.size()) + "]";
  for (size_t i = 0; i < b.size() && i < 96; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, " %02X", b[i]);
    s += h;
  }
  if (b.size() > 96) s += " ...";
  return s;
}
inline std::string Show(const std::string& s) { return "\"" + s + "\""; }
inline std::string Show(const char* s) { return s ? Show(std::string(s)) : "null"; }
inline std::string Show(const void* p) { return Show(uint64_t{reinterpret_cast<uintptr_t>(p)}); }

template <typename T>
std::string ShowAny(const T& v) {
  if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const char*>) {
    return Show(static_cast<const void*>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Show(int64_t{v});
  } else if constexpr (std::is_integral_v<T>) {
    return Show(uint64_t{v});
  } else {
    return Show(v);
  }
}

template <typename A, typename B>
bool CheckEq(const A& have, const B& want, const char* what, const char* file,
             int line) {
  bool same;
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B> &&
                !std::is_same_v<A, bool> && !std::is_same_v<B, bool>) {
    same = std::cmp_equal(have, want);
  } else {
    same = have == want;
  }
  if (same) return true;
  ++g_failures;
  std::printf("%s:%d: %s%s%s: have %s, want %s\n", file, line,
              g_case.c_str(), g_case.empty() ? "" : ": ", what,
              ShowAny(have).c_str(), ShowAny(want).c_str());
  return false;
}

#define CHECK_EQ(have, want) CheckEq((have), (want), #have, __FILE__, __LINE__)
#define CHECK(cond) CheckEq(static_cast<bool>(cond), true, #cond, __FILE__, __LINE__)

inline int Finish(const char* program) {
  if (g_failures == 0) {
    std::printf("%s: all checks passed\n", program);
    return 0;
  }
  std::printf("%s: %d check(s) failed\n", program, g_failures);
  return 1;
}

// ---------------- The plug-in as a host sees it

// The module of this width and processor, as its export directory and title
// line name it, and the processor that its PE header names.
#if defined(_WIN64) && defined(__aarch64__)
inline constexpr bool kWide = true;
inline constexpr char kModuleName[] = "pelorin.spha";
inline constexpr uint16_t kMachine = 0xAA64;  // ARM64
#elif defined(_WIN64)
inline constexpr bool kWide = true;
inline constexpr char kModuleName[] = "pelorin.sph";
inline constexpr uint16_t kMachine = 0x8664;  // x86-64
#else
inline constexpr bool kWide = false;
inline constexpr char kModuleName[] = "pelorin.spi";
inline constexpr uint16_t kMachine = 0x014C;  // i386
#endif

// The record's bytes before the text handle (padding included), which the
// same picture must fill the same way whatever the source.
inline constexpr size_t kRecordBytes = offsetof(PictureInfo, hInfo);

struct Plugin {
  HMODULE module;
  GetPictureFn GetPicture;
  GetPictureFn GetPreview;
  GetPictureInfoFn GetPictureInfo;
  GetPluginInfoFn GetPluginInfo;
  IsSupportedFn IsSupported;
  ConfigurationDlgFn ConfigurationDlg;
#if defined(_WIN64)
  GetPictureWFn GetPictureW;
  GetPictureWFn GetPreviewW;
  GetPictureInfoWFn GetPictureInfoW;
  GetPluginInfoWFn GetPluginInfoW;
  IsSupportedWFn IsSupportedW;
#endif
};

// The exports of a loaded plug-in: five, their five Unicode twins in the
// 64-bit module, and ConfigurationDlg. One that is missing ends the program.
inline Plugin PluginExports(HMODULE module) {
  Plugin p{};
  p.module = module;
  auto get = [&](const char* name) {
    FARPROC f = GetProcAddress(module, name);
    if (f == nullptr) {
      std::printf("export %s missing\n", name);
      std::exit(2);
    }
    return reinterpret_cast<void*>(f);
  };
  p.GetPicture = reinterpret_cast<GetPictureFn>(get("GetPicture"));
  p.GetPreview = reinterpret_cast<GetPictureFn>(get("GetPreview"));
  p.GetPictureInfo = reinterpret_cast<GetPictureInfoFn>(get("GetPictureInfo"));
  p.GetPluginInfo = reinterpret_cast<GetPluginInfoFn>(get("GetPluginInfo"));
  p.IsSupported = reinterpret_cast<IsSupportedFn>(get("IsSupported"));
  p.ConfigurationDlg = reinterpret_cast<ConfigurationDlgFn>(get("ConfigurationDlg"));
#if defined(_WIN64)
  p.GetPictureW = reinterpret_cast<GetPictureWFn>(get("GetPictureW"));
  p.GetPreviewW = reinterpret_cast<GetPictureWFn>(get("GetPreviewW"));
  p.GetPictureInfoW = reinterpret_cast<GetPictureInfoWFn>(get("GetPictureInfoW"));
  p.GetPluginInfoW = reinterpret_cast<GetPluginInfoWFn>(get("GetPluginInfoW"));
  p.IsSupportedW = reinterpret_cast<IsSupportedWFn>(get("IsSupportedW"));
#endif
  return p;
}

// Loads the plug-in named on the command line; a plug-in that does not load
// ends the program.
inline Plugin LoadPlugin(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s path\\to\\%s\n", argv[0], kModuleName);
    std::exit(2);
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::printf("LoadLibraryA(%s) failed: error %lu\n", argv[1], GetLastError());
    std::exit(2);
  }
  return PluginExports(module);
}

// ---------------- Crashes

// A fault that nobody handles ends the program, naming the case it struck
// in and the thread. It may have struck inside the heap, so the line is
// formatted on the stack and written straight to the output handle, after
// what the program printed before it.
inline LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
  std::fflush(stdout);
  char line[400];
  const int n = std::snprintf(
      line, sizeof line, "%s%scrashed: exception 0x%08lX at %p in thread %lu\n",
      g_case.c_str(), g_case.empty() ? "" : ": ",
      static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode),
      e->ExceptionRecord->ExceptionAddress, GetCurrentThreadId());
  DWORD written = 0;
  if (n > 0) {
    const DWORD length = static_cast<DWORD>(n < static_cast<int>(sizeof line)
                                                ? n
                                                : static_cast<int>(sizeof line) - 1);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, length, &written, nullptr);
  }
  ExitProcess(3);
}

// ---------------- The process's resources

// Handles by the system's count where it keeps one; else by the value that
// a new handle gets, which is the lowest free slot and so climbs with every
// handle left open.
inline DWORD HandleCount() {
  DWORD n = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n != 0) return n;
  HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(probe);
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(probe) / 4);
}

struct HeapUse {
  SIZE_T blocks = 0;  // blocks in use on the process's heaps
  SIZE_T bytes = 0;   // and their bytes
};

// Every heap's blocks in use: movable local and global blocks and the
// module's fixed read buffers alike come from them.
inline HeapUse HeapsInUse() {
  HeapUse u;
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < n && i < 64; ++i) {
    PROCESS_HEAP_ENTRY e{};
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &e)) {
      if ((e.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
        ++u.blocks;
        u.bytes += e.cbData;
      }
    }
    HeapUnlock(heaps[i]);
  }
  return u;
}

// ---------------- Files

// Files by an ANSI name or by a UTF-16 one.
inline HANDLE OpenFileNamed(const std::string& name, DWORD access, DWORD disposition) {
  return CreateFileA(name.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}
inline HANDLE OpenFileNamed(const std::wstring& name, DWORD access, DWORD disposition) {
  return CreateFileW(name.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}
inline std::string NameOf(const std::string& name) { return name; }
inline std::string NameOf(const std::wstring&) { return "a file with a wide name"; }

template <typename Name>
void WriteFileBytes(const Name& name, const Bytes& bytes) {
  HANDLE h = OpenFileNamed(name, GENERIC_WRITE, CREATE_ALWAYS);
  DWORD done = 0;
  if (h == INVALID_HANDLE_VALUE ||
      !WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
      done != bytes.size()) {
    std::printf("cannot write %s: error %lu\n", NameOf(name).c_str(), GetLastError());
    std::exit(2);
  }
  CloseHandle(h);
}

// True when nobody holds the file open: an open that shares nothing succeeds
// only then.
template <typename Name>
bool OpensExclusively(const Name& name) {
  HANDLE h = OpenFileNamed(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// ---------------- Memory images

// A copy of `bytes` whose last byte lies just before a no-access page, so
// that reading one byte too far faults. The host gives the plug-in memory
// images without a length; this is how a short one looks at its worst.
class GuardedImage {
 public:
  explicit GuardedImage(const Bytes& bytes) {
    const size_t page = 4096;
    const size_t dataPages = (bytes.size() + page - 1) / page + 1;
    size_ = (dataPages + 1) * page;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ == nullptr ||
        !VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old)) {
      std::printf("cannot set up a no-access page: error %lu\n", GetLastError());
      std::exit(2);
    }
    data_ = base_ + dataPages * page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedImage() { VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  const char* data() const { return reinterpret_cast<const char*>(data_); }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// ---------------- Blocks handed over by the plug-in

inline Bytes LocalBytes(HLOCAL h) {
  const SIZE_T n = LocalSize(h);
  Bytes out(n);
  if (n > 0) {
    const void* p = LocalLock(h);
    if (p != nullptr) std::memcpy(out.data(), p, n);
    LocalUnlock(h);
  }
  return out;
}

inline Bytes GlobalBytes(HGLOBAL h) {
  const SIZE_T n = GlobalSize(h);
  Bytes out(n);
  if (n > 0) {
    const void* p = GlobalLock(h);
    if (p != nullptr) std::memcpy(out.data(), p, n);
    GlobalUnlock(h);
  }
  return out;
}

// The two blocks of a GetPicture that succeeded, copied out and freed, as
// the host frees them.
inline void TakeBlocks(HLOCAL hInfo, HLOCAL hBm, Bytes* info, Bytes* pixels) {
  *info = LocalBytes(hInfo);
  *pixels = LocalBytes(hBm);
  LocalFree(hInfo);
  LocalFree(hBm);
}

// The text in an InfoText block, up to its NUL.
inline Bytes InfoText(HGLOBAL h) {
  if (h == nullptr) return {};
  Bytes all = GlobalBytes(h);
  size_t n = 0;
  while (n < all.size() && all[n] != 0) ++n;
  all.resize(n);
  return all;
}

// What a host receives from one source through GetPictureInfo and
// GetPicture: each result, the record's bytes before the text handle
// (padding included), the text, both blocks and the number of progress
// calls. A test's own outcome adds what else it compares.
struct Received {
  int32_t infoResult = -100;
  Bytes record;
  Bytes text;
  int32_t pictureResult = -100;
  Bytes infoBlock;
  Bytes pixelBlock;
  int calls = 0;

  bool operator==(const Received&) const = default;
};
