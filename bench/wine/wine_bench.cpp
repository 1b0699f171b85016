// Times the real plug-in DLL under wine with QueryPerformanceCounter, beside
// the limit that the same bytes set and beside the Windows imaging decoder
// (WIC) as wine provides it, on the pictures of a manifest. It builds in both
// widths: the 32-bit program drives pelorin.spi and 32-bit WIC, the 64-bit one
// pelorin.sph and 64-bit WIC, each with the limit built for its own width.
//
//   wine_bench.exe <pelorin.spi|pelorin.sph> <picture dir> [rounds [picture names...]]
//
// For every picture each measurement runs once untimed and then `rounds`
// times, the measurements taking turns so that a slow moment of the machine
// hits all of them alike;
// the program prints the median, the fastest and the slowest of each:
//   plugin-file    GetPicture by file name
//   plugin-memory  GetPicture from the whole file in memory, given its length
//   limit-copy     a fresh pixel block from the allocator that the plug-in must
//                  use (LocalAlloc LMEM_MOVEABLE|LMEM_ZEROINIT, LocalLock) and
//                  one rep movsb of the rows into it (uncompressed pictures)
//   limit-fill     the same block and one rep stosb (run-length pictures)
//   limit-memcpy   the same block and one call of the C library's memcpy
//   limit-memset   or memset: a second way to move the bytes, since the string
//                  instructions are slow on some processors when the
//                  destination lies a few bytes past the source modulo 4 KiB
//                  (the report takes the faster of the two as the limit)
//   wic-file       WIC decoder from the file name, GetFrame, CopyPixels into a
//                  fresh block of the same kind
//   wic-memory     the same from an IWICStream over the memory image
//
// The small pictures (small.txt: thumbnails of 160 x 160 and screens of
// 1024 x 768) are timed as a viewer filling a folder meets them: each
// measurement makes the same call `calls` times over (a fresh output each
// time, freed again as a host frees it) and the time given is one call's,
// the loop's over `calls`:
//   plugin-file    GetPicture by name, and LocalFree of its two blocks
//   plugin-memory  GetPicture from the memory image, and the same frees
//   limit-name     what a picture by name cannot go below: CreateFile,
//                  GetFileSize, a fresh block of the file's size
//                  (LocalAlloc LMEM_MOVEABLE|LMEM_ZEROINIT, LocalLock), one
//                  ReadFile of the whole file into it, CloseHandle, the free
//   limit-memory   what a picture from memory cannot go below: a fresh block
//                  of the output's size and one memcpy of the output's bytes
//                  into it, the free
//   probe-memory   IsSupported given the file's first 2 KB in memory, as a
//                  host hands them over (the many calls of a folder's scan)
//   wic-file, wic-memory  as above, the factory's objects released each time
// and once per mode, with the DLL's memory calls counted through its import
// table, the peak of the bytes that it held at once during a call. It checks
// that both modes give the same blocks and that the pixel block is the one
// the pictures were written for (expected.txt, from gen_pictures), and says
// so; whether WIC sees the same colours is a second opinion, printed as
// such, which no change of WIC can turn into a fault of the plug-in.
//
// Output lines, tab-separated:
//   width <32|64>  (first: the width of this program and of its module)
//   time  <picture> <measurement> <median ms> <min ms> <max ms> <runs>
//   peak  <picture> <mode> <bytes> <blocks allocated>
//   check <picture> <what> ok|MISMATCH <detail>
//   opinion <picture> wic agrees|differs|- <detail>
//
// PELORIN_BENCH_ONLY=<measurement>[,<measurement>...] (e.g. plugin-memory)
// runs those alone, without peaks or checks: for a profiler, or to compare
// builds of the module quickly.
//
// PELORIN_BENCH_AGAINST=<other build of the module> times the two builds in
// this one process instead, taking turns call by call (each round the other
// one first), by name and from memory: `time` lines of plugin-file and
// plugin-memory for the module named first, against-plugin-file and
// against-plugin-memory for the other, and a `check` line saying whether
// both gave the same blocks (bench/ab.sh runs it for both widths).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/host_interface.h"

namespace {

// ---------------- Clock and statistics

double Now() {
  static double perMs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / perMs;
}

struct Samples {
  std::vector<double> ms;
  double Median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    return n == 0 ? 0 : n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
  double Min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// The same block moves as the plug-in's own memcpy and memset, in either
// width (edi/esi/ecx or rdi/rsi/rcx).
void CopyBytes(void* dst, const void* src, size_t n) {
  asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
}
void FillBytes(void* dst, int value, size_t n) {
  asm volatile("rep stosb" : "+D"(dst), "+c"(n) : "a"(value) : "memory");
}

// The C library's own, called through pointers so that the compiler does not
// put a block move of its choice in their place.
void* (*volatile g_libraryCopy)(void*, const void*, size_t) = std::memcpy;
void* (*volatile g_libraryFill)(void*, int, size_t) = std::memset;

// ---------------- The plug-in and its memory calls

int32_t WINAPI Progress(int32_t, int32_t, HostValue) { return 0; }

// Every block that the DLL allocates or frees while counting is on, so that
// the peak of the bytes held at once during one call can be told.
struct Tracker {
  bool on = false;
  struct Live {
    HANDLE h;
    SIZE_T size;
  };
  std::vector<Live> live;
  uint64_t bytes = 0, peak = 0;
  unsigned allocations = 0;

  void Start() {
    live.clear();
    bytes = peak = 0;
    allocations = 0;
    on = true;
  }
  void Add(HANDLE h, SIZE_T size) {
    if (!on || h == nullptr) return;
    live.push_back({h, size});
    bytes += size;
    peak = std::max(peak, bytes);
    ++allocations;
  }
  void Remove(HANDLE h) {
    if (!on) return;
    for (size_t i = 0; i < live.size(); ++i) {
      if (live[i].h == h) {
        bytes -= live[i].size;
        live.erase(live.begin() + static_cast<ptrdiff_t>(i));
        return;
      }
    }
  }
} g_track;

HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T size) {
  HLOCAL h = LocalAlloc(flags, size);
  g_track.Add(h, size);
  return h;
}
HLOCAL WINAPI CountedLocalFree(HLOCAL h) {
  g_track.Remove(h);
  return LocalFree(h);
}
HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T size) {
  HGLOBAL h = GlobalAlloc(flags, size);
  g_track.Add(h, size);
  return h;
}
HGLOBAL WINAPI CountedGlobalFree(HGLOBAL h) {
  g_track.Remove(h);
  return GlobalFree(h);
}

// Points the DLL's imports of the four block calls at the counting ones.
// Returns how many it redirected; any other memory call it imports is named
// on stderr, so that nothing the DLL allocates goes uncounted.
int HookMemoryCalls(HMODULE dll) {
  auto* base = reinterpret_cast<uint8_t*>(dll);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  struct Hook {
    const char* name;
    void* to;
  } hooks[] = {{"LocalAlloc", reinterpret_cast<void*>(CountedLocalAlloc)},
               {"LocalFree", reinterpret_cast<void*>(CountedLocalFree)},
               {"GlobalAlloc", reinterpret_cast<void*>(CountedGlobalAlloc)},
               {"GlobalFree", reinterpret_cast<void*>(CountedGlobalFree)}};
  int redirected = 0;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       dir.VirtualAddress != 0 && d->Name != 0; ++d) {
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(
                             base + names->u1.AddressOfData)->Name;
      bool known = false;
      for (const Hook& k : hooks) {
        if (std::strcmp(name, k.name) != 0) continue;
        DWORD old;
        VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
        slots->u1.Function = reinterpret_cast<uintptr_t>(k.to);
        VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
        ++redirected;
        known = true;
      }
      if (!known && (std::strstr(name, "Alloc") || std::strstr(name, "Heap") ||
                     std::strstr(name, "Map"))) {
        std::fprintf(stderr, "wine_bench: uncounted memory call %s\n", name);
      }
    }
  }
  return redirected;
}

// ---------------- Pictures

struct Picture {
  std::string name, kind, file;
  bool small = false;  // from small.txt: timed over many calls
  int calls = 1;       // calls per measurement
  int width = 0, height = 0, bits = 0;
  uint32_t outBytes = 0;
  std::string expected;      // FNV-1a of the pixel block, from expected.txt
  uint8_t* image = nullptr;  // the whole file, in memory of its own
  uint32_t imageSize = 0;
  uint32_t offBits = 0;
};

// About 4 MB of output per measurement, and never fewer than 4 calls or
// more than 64: a loop of a few milliseconds, long beside the clock's
// resolution and short beside the machine's drift.
int CallsFor(uint32_t outBytes) {
  return static_cast<int>(std::clamp<uint32_t>((4u << 20) / std::max(outBytes, 1u), 4, 64));
}

void ReadManifestFile(const char* path, bool small, std::vector<Picture>& list) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return;
  char name[128], kind[16], file[160];
  Picture p;
  while (std::fscanf(f, "%127s %15s %159s %d %d %d %u", name, kind, file, &p.width,
                     &p.height, &p.bits, &p.outBytes) == 7) {
    p.name = name;
    p.kind = kind;
    p.file = file;
    p.small = small;
    p.calls = small ? CallsFor(p.outBytes) : 1;
    list.push_back(p);
  }
  std::fclose(f);
}

std::vector<Picture> ReadManifest() {
  std::vector<Picture> list;
  ReadManifestFile("pictures.txt", false, list);
  if (list.empty()) return list;
  ReadManifestFile("small.txt", true, list);
  char name[128];
  if (FILE* e = std::fopen("expected.txt", "r")) {
    char hash[32];
    while (std::fscanf(e, "%127s %31s", name, hash) == 2) {
      for (Picture& q : list) {
        if (q.name == name) q.expected = hash;
      }
    }
    std::fclose(e);
  }
  return list;
}

// The file as a host hands it over: committed memory of its own, whose end
// the plug-in finds where the region ends.
bool LoadImage(Picture& p) {
  HANDLE h = CreateFileA(p.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  p.imageSize = GetFileSize(h, nullptr);
  p.image = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, p.imageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD got = 0;
  const bool ok = p.image != nullptr && ReadFile(h, p.image, p.imageSize, &got, nullptr) &&
                  got == p.imageSize;
  CloseHandle(h);
  if (ok) std::memcpy(&p.offBits, p.image + 10, 4);
  return ok;
}

void FreeImage(Picture& p) {
  if (p.image != nullptr) VirtualFree(p.image, 0, MEM_RELEASE);
  p.image = nullptr;
}

// ---------------- The measurements

struct Output {
  HLOCAL info = nullptr, bits = nullptr;
  void Free() {
    if (bits != nullptr) LocalFree(bits);
    if (info != nullptr) LocalFree(info);
    info = bits = nullptr;
  }
};

double TimePlugin(GetPictureFn getPicture, const Picture& p, bool memory, Output& out) {
  const double t0 = Now();
  // From memory, as hosts call it: the image and its length.
  const int rc = memory ? getPicture(reinterpret_cast<const char*>(p.image),
                                     static_cast<HostValue>(p.imageSize), 1, &out.info,
                                     &out.bits, Progress, 0)
                        : getPicture(p.file.c_str(), 0, 0, &out.info, &out.bits,
                                     Progress, 0);
  const double t1 = Now();
  if (rc != 0) {
    std::fprintf(stderr, "wine_bench: GetPicture of %s gave %d\n", p.name.c_str(), rc);
    out.info = out.bits = nullptr;  // freed by the plug-in already
    return -1;
  }
  return t1 - t0;
}

// `library`: the C library's memcpy or memset in place of the string
// instruction.
double TimeLimit(const Picture& p, bool fill, bool library) {
  const double t0 = Now();
  HLOCAL h = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, p.outBytes);
  void* block = LocalLock(h);
  if (fill) {
    if (library) {
      g_libraryFill(block, 0x5A, p.outBytes);
    } else {
      FillBytes(block, 0x5A, p.outBytes);
    }
  } else if (library) {
    g_libraryCopy(block, p.image + p.offBits, p.outBytes);
  } else {
    CopyBytes(block, p.image + p.offBits, p.outBytes);
  }
  const double t1 = Now();
  LocalUnlock(h);
  LocalFree(h);
  return t1 - t0;
}

struct Wic {
  IWICImagingFactory* factory = nullptr;
};

struct WicPixels {
  HLOCAL block = nullptr;
  UINT width = 0, height = 0, bpp = 0, stride = 0;
  WICPixelFormatGUID format{};
  void Free() {
    if (block != nullptr) LocalFree(block);
    block = nullptr;
  }
};

UINT BitsPerPixel(IWICImagingFactory* factory, const WICPixelFormatGUID& format) {
  IWICComponentInfo* info = nullptr;
  IWICPixelFormatInfo* pf = nullptr;
  UINT bpp = 0;
  if (SUCCEEDED(factory->CreateComponentInfo(format, &info)) &&
      SUCCEEDED(info->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(&pf)))) {
    pf->GetBitsPerPixel(&bpp);
    pf->Release();
  }
  if (info != nullptr) info->Release();
  return bpp;
}

// What a host does with WIC: a decoder, its first frame, the pixels copied
// into a fresh block in the frame's own pixel format. `t1` is when the
// pixels are there, before the objects are released.
HRESULT DecodeWic(const Wic& wic, const Picture& p, bool memory, WicPixels& px, double& t1) {
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  HRESULT hr;
  if (memory) {
    hr = wic.factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(p.image, p.imageSize);
    if (SUCCEEDED(hr)) {
      hr = wic.factory->CreateDecoderFromStream(stream, nullptr,
                                                WICDecodeMetadataCacheOnDemand, &decoder);
    }
  } else {
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, p.file.c_str(), -1, wide, MAX_PATH);
    hr = wic.factory->CreateDecoderFromFilename(wide, nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder);
  }
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(hr)) hr = frame->GetSize(&px.width, &px.height);
  if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&px.format);
  if (SUCCEEDED(hr)) {
    px.bpp = BitsPerPixel(wic.factory, px.format);
    px.stride = (px.width * px.bpp + 31) / 32 * 4;
    const UINT size = px.stride * px.height;
    px.block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size);
    auto* dst = static_cast<BYTE*>(LocalLock(px.block));
    hr = dst == nullptr ? E_OUTOFMEMORY : frame->CopyPixels(nullptr, px.stride, size, dst);
    LocalUnlock(px.block);
  }
  t1 = Now();
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  if (stream != nullptr) stream->Release();
  return hr;
}

double TimeWic(const Wic& wic, const Picture& p, bool memory, WicPixels& px) {
  const double t0 = Now();
  double t1 = 0;
  const HRESULT hr = DecodeWic(wic, p, memory, px, t1);
  if (FAILED(hr)) {
    std::fprintf(stderr, "wine_bench: WIC on %s failed: 0x%08lx\n", p.name.c_str(),
                 static_cast<unsigned long>(hr));
    px.Free();
    return -1;
  }
  return t1 - t0;
}

// ---------------- Small pictures: one call's time, over many calls

// Times `calls` calls of `one` (which returns false when a call failed) and
// gives one call's share in ms, or -1 when any call failed.
template <typename Call>
double PerCall(int calls, Call&& one) {
  bool ok = true;
  const double t0 = Now();
  for (int i = 0; i < calls; ++i) ok = one() && ok;
  const double t1 = Now();
  return ok ? (t1 - t0) / calls : -1;
}

double SmallPlugin(GetPictureFn getPicture, const Picture& p, bool memory) {
  return PerCall(p.calls, [&] {
    HLOCAL info = nullptr, bits = nullptr;
    const int rc = memory ? getPicture(reinterpret_cast<const char*>(p.image),
                                       static_cast<HostValue>(p.imageSize), 1, &info, &bits,
                                       Progress, 0)
                          : getPicture(p.file.c_str(), 0, 0, &info, &bits, Progress, 0);
    if (rc != 0) return false;
    LocalFree(bits);
    LocalFree(info);
    return true;
  });
}

double SmallLimitByName(const Picture& p) {
  return PerCall(p.calls, [&] {
    HANDLE h = CreateFileA(p.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(h, nullptr);
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size);
    void* bytes = LocalLock(block);
    DWORD got = 0;
    const bool ok = bytes != nullptr && ReadFile(h, bytes, size, &got, nullptr) && got == size;
    CloseHandle(h);
    LocalUnlock(block);
    LocalFree(block);
    return ok;
  });
}

// `source`: the output's bytes to copy (the rows, or for a run-length
// picture, whose file is shorter than its output, a block of that size).
double SmallLimitFromMemory(const Picture& p, const uint8_t* source) {
  return PerCall(p.calls, [&] {
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, p.outBytes);
    void* bytes = LocalLock(block);
    if (bytes == nullptr) return false;
    g_libraryCopy(bytes, source, p.outBytes);
    LocalUnlock(block);
    LocalFree(block);
    return true;
  });
}

// IsSupported is called far more often than the rest, on every file of a
// folder and often for every plug-in a host has: many calls per sample.
constexpr int kProbeCalls = 1000;

double SmallProbe(IsSupportedFn isSupported, const Picture& p, const uint8_t* head) {
  const double ms = PerCall(kProbeCalls, [&] {
    return isSupported(p.file.c_str(), reinterpret_cast<uintptr_t>(head)) != 0;
  });
  return ms;
}

double SmallWic(const Wic& wic, const Picture& p, bool memory) {
  return PerCall(p.calls, [&] {
    WicPixels px;
    double t1 = 0;
    const HRESULT hr = DecodeWic(wic, p, memory, px, t1);
    px.Free();
    return SUCCEEDED(hr);
  });
}

// ---------------- Checks

void Check(const Picture& p, const char* what, bool ok, const std::string& detail) {
  std::printf("check\t%s\t%s\t%s\t%s\n", p.name.c_str(), what, ok ? "ok" : "MISMATCH",
              detail.c_str());
}

struct Locked {
  HLOCAL h;
  const uint8_t* p;
  explicit Locked(HLOCAL block) : h(block), p(static_cast<const uint8_t*>(LocalLock(block))) {}
  ~Locked() { LocalUnlock(h); }
};

uint32_t Stride(const Picture& p) {
  return static_cast<uint32_t>((int64_t{p.width} * p.bits + 31) / 32 * 4);
}

// Palette index of pixel (x, stored row r) of a block at 1, 4 or 8 bits.
uint32_t IndexAt(const uint8_t* block, uint32_t stride, int bits, uint32_t x, uint32_t r) {
  const uint8_t byte = block[uint64_t{r} * stride + x * bits / 8];
  if (bits == 8) return byte;
  const int shift = 8 - bits - static_cast<int>(x * bits % 8);
  return (byte >> shift) & ((1u << bits) - 1);
}

std::string Fnv1a(const uint8_t* p, uint64_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

void Opinion(const Picture& p, const char* verdict, const std::string& detail) {
  std::printf("opinion\t%s\twic\t%s\t%s\n", p.name.c_str(), verdict, detail.c_str());
}

// Our blocks against each other, against the pixels the picture was written
// from and the file's rows, and WIC's word on the colours.
void CheckOutputs(const Picture& p, const Output& file, const Output& mem,
                  const WicPixels& wic) {
  Locked fb(file.bits), mb(mem.bits), fi(file.info), mi(mem.info);
  const uint32_t infoSize = 44 + 4 * *reinterpret_cast<const uint32_t*>(fi.p + 32);
  const bool same = LocalSize(file.bits) == LocalSize(mem.bits) &&
                    std::memcmp(fb.p, mb.p, p.outBytes) == 0 &&
                    std::memcmp(fi.p, mi.p, infoSize) == 0;
  Check(p, "file-equals-memory", same, "");

  const uint32_t stride = Stride(p);
  const auto rows = static_cast<uint32_t>(p.height < 0 ? -p.height : p.height);
  if (p.kind == "raw") {
    uint32_t bad = 0;
    for (uint32_t t = 0; t < rows; ++t) {
      const uint32_t r = p.height < 0 ? rows - 1 - t : t;
      bad += std::memcmp(fb.p + uint64_t{r} * stride,
                         p.image + p.offBits + uint64_t{t} * stride, stride) != 0;
    }
    Check(p, "rows-as-stored", bad == 0, std::to_string(bad) + " rows differ");
  }
  const std::string got = Fnv1a(fb.p, p.outBytes);
  Check(p, "pixels-as-written", !p.expected.empty() && got == p.expected,
        p.expected.empty() ? "no expected.txt" : "FNV-1a " + got + ", want " + p.expected);
  // Repacked pixels are in another layout than WIC's (5-5-5 against its
  // 5-6-5); the tests compare their colours with other decoders.
  if (wic.block == nullptr) {
    Opinion(p, "-", "WIC does not read it");
    return;
  }
  if (p.kind == "masked") {
    Opinion(p, "-", "not compared: another layout than WIC's");
    return;
  }
  if (p.kind == "wide") {
    Opinion(p, "-", "not compared: 64-bit pixels, handed over as 32-bit ones");
    return;
  }
  // WIC gives rows top-down; compare colours through our colour table.
  Locked wb(wic.block);
  const auto* colours = reinterpret_cast<const uint8_t*>(fi.p + 40);
  const uint32_t bytesPerPixel = wic.bpp / 8;
  uint64_t bad = 0;
  for (uint32_t y = 0; y < rows && y < wic.height; ++y) {
    const uint32_t r = rows - 1 - y;
    const uint8_t* w = wb.p + uint64_t{y} * wic.stride;
    if (p.bits > 8 || wic.bpp == static_cast<UINT>(p.bits)) {
      const uint32_t n = (static_cast<uint32_t>(p.width) * p.bits + 7) / 8;
      bad += std::memcmp(w, fb.p + uint64_t{r} * stride, n) != 0;
      continue;
    }
    for (uint32_t x = 0; x < wic.width; ++x) {
      const uint8_t* c = colours + 4 * IndexAt(fb.p, stride, p.bits, x, r);
      const uint8_t* v = w + x * bytesPerPixel;
      if (bytesPerPixel < 3 || c[0] != v[0] || c[1] != v[1] || c[2] != v[2]) {
        ++bad;
        break;
      }
    }
  }
  Opinion(p, bad == 0 ? "agrees" : "differs",
          std::to_string(bad) + " rows differ, WIC " + std::to_string(wic.bpp) + " bpp");
}

// ---------------- One picture

void PrintTime(const Picture& p, const char* what, const Samples& s) {
  // A small picture's call takes microseconds: to the nanosecond.
  const int digits = p.small ? 6 : 3;
  std::printf("time\t%s\t%s\t%.*f\t%.*f\t%.*f\t%zu\n", p.name.c_str(), what, digits,
              s.Median(), digits, s.Min(), digits, s.Max(), s.ms.size());
  std::fflush(stdout);
}

void Keep(Samples& s, double ms) {
  if (ms >= 0) s.ms.push_back(ms);
}

// The timed rounds of a small picture; its peaks and checks are those of a
// large one (BenchPicture).
void TimeSmallPicture(GetPictureFn getPicture, IsSupportedFn isSupported, const Wic& wic,
                      const Picture& p, int rounds,
                      const std::function<bool(const char*)>& wanted) {
  // The file's head as a host reads it before it asks: 2 KB, zeros past
  // the end of a shorter file.
  std::vector<uint8_t> head(2048, 0);
  std::memcpy(head.data(), p.image, std::min<size_t>(p.imageSize, head.size()));
  // The bytes the memory limit copies: the rows themselves where the file
  // holds them, else a block of the output's size, touched once.
  std::vector<uint8_t> source;
  const uint8_t* rows = p.image + p.offBits;
  if (p.kind != "raw") {
    source.assign(p.outBytes, 0x5A);
    rows = source.data();
  }
  Samples file, mem, byName, fromMemory, probe, wicFile, wicMem;
  for (int r = -1; r < rounds; ++r) {
    auto keep = [r](Samples& s, double t) {
      if (r >= 0) Keep(s, t);
    };
    if (wanted("plugin-file")) keep(file, SmallPlugin(getPicture, p, false));
    if (wanted("plugin-memory")) keep(mem, SmallPlugin(getPicture, p, true));
    if (wanted("limit-name")) keep(byName, SmallLimitByName(p));
    if (wanted("limit-memory")) keep(fromMemory, SmallLimitFromMemory(p, rows));
    if (wanted("probe-memory") && isSupported != nullptr) {
      keep(probe, SmallProbe(isSupported, p, head.data()));
    }
    if (wanted("wic-file")) keep(wicFile, SmallWic(wic, p, false));
    if (wanted("wic-memory")) keep(wicMem, SmallWic(wic, p, true));
  }
  const struct {
    const char* what;
    const Samples& s;
  } lines[] = {{"plugin-file", file},     {"plugin-memory", mem},   {"limit-name", byName},
               {"limit-memory", fromMemory}, {"probe-memory", probe}, {"wic-file", wicFile},
               {"wic-memory", wicMem}};
  for (const auto& line : lines) {
    if (wanted(line.what) && !line.s.ms.empty()) PrintTime(p, line.what, line.s);
  }
  std::printf("calls\t%s\t%d\t%d\n", p.name.c_str(), p.calls, kProbeCalls);
}

void BenchPicture(GetPictureFn getPicture, IsSupportedFn isSupported, const Wic& wic,
                  Picture& p, int rounds, const std::string& only) {
  if (!LoadImage(p)) {
    std::fprintf(stderr, "wine_bench: cannot load %s\n", p.file.c_str());
    return;
  }
  // Uncompressed rows, repacked or not, and 64-bit pixels (their limit is
  // a copy of the 32-bit output's size) are timed against a copy.
  const bool fill = p.kind != "raw" && p.kind != "masked" && p.kind != "wide";
  const char* limitName = fill ? "limit-fill" : "limit-copy";
  const char* libraryName = fill ? "limit-memset" : "limit-memcpy";
  auto wanted = [&](const char* what) {
    return only.empty() || ("," + only + ",").find("," + std::string(what) + ",") != std::string::npos;
  };
  if (p.small) {
    TimeSmallPicture(getPicture, isSupported, wic, p, rounds, wanted);
  }
  Samples file, mem, limit, library, wicFile, wicMem;
  // Round -1 warms up and is not kept: the first call of each kind in a
  // process meets the module's code, the heap and the files cold.
  for (int r = -1; r < rounds && !p.small; ++r) {
    auto keep = [r](Samples& s, double t) {
      if (r >= 0) Keep(s, t);
    };
    Output o;
    WicPixels w;
    if (wanted("plugin-file")) keep(file, TimePlugin(getPicture, p, false, o));
    o.Free();
    if (wanted("plugin-memory")) keep(mem, TimePlugin(getPicture, p, true, o));
    o.Free();
    if (wanted(limitName)) keep(limit, TimeLimit(p, fill, false));
    if (wanted(libraryName)) keep(library, TimeLimit(p, fill, true));
    if (wanted("wic-file")) keep(wicFile, TimeWic(wic, p, false, w));
    w.Free();
    if (wanted("wic-memory")) keep(wicMem, TimeWic(wic, p, true, w));
    w.Free();
  }
  if (!p.small) {
    if (wanted("plugin-file")) PrintTime(p, "plugin-file", file);
    if (wanted("plugin-memory")) PrintTime(p, "plugin-memory", mem);
    if (wanted(limitName)) PrintTime(p, limitName, limit);
    if (wanted(libraryName)) PrintTime(p, libraryName, library);
    if (wanted("wic-file")) PrintTime(p, "wic-file", wicFile);
    if (wanted("wic-memory")) PrintTime(p, "wic-memory", wicMem);
  }
  if (!only.empty()) {
    FreeImage(p);
    return;
  }

  // Peak memory of one call in each mode, and the checks on its output.
  Output byName, fromMemory;
  g_track.Start();
  TimePlugin(getPicture, p, false, byName);
  std::printf("peak\t%s\tfile\t%llu\t%u\n", p.name.c_str(),
              static_cast<unsigned long long>(g_track.peak), g_track.allocations);
  g_track.Start();
  TimePlugin(getPicture, p, true, fromMemory);
  std::printf("peak\t%s\tmemory\t%llu\t%u\n", p.name.c_str(),
              static_cast<unsigned long long>(g_track.peak), g_track.allocations);
  g_track.on = false;
  WicPixels w;
  TimeWic(wic, p, true, w);
  if (byName.bits != nullptr && fromMemory.bits != nullptr) {
    CheckOutputs(p, byName, fromMemory, w);
  }
  w.Free();
  byName.Free();
  fromMemory.Free();
  FreeImage(p);
  std::fflush(stdout);
}

// ---------------- Two builds of the module, taking turns

bool SameBlock(HLOCAL a, HLOCAL b) {
  if (a == nullptr || b == nullptr) return a == b;
  const SIZE_T n = LocalSize(a);
  if (n != LocalSize(b)) return false;
  const void* pa = LocalLock(a);
  const void* pb = LocalLock(b);
  const bool same = std::memcmp(pa, pb, n) == 0;
  LocalUnlock(a);
  LocalUnlock(b);
  return same;
}

void ComparePicture(GetPictureFn mine, GetPictureFn other, Picture& p, int rounds) {
  if (!LoadImage(p)) {
    std::fprintf(stderr, "wine_bench: cannot load %s\n", p.file.c_str());
    return;
  }
  Samples file[2], mem[2];
  const GetPictureFn fn[2] = {mine, other};
  bool same = true;
  for (int r = -1; r < rounds; ++r) {
    for (int memory = 0; memory < 2; ++memory) {
      Output o[2];
      for (int k = 0; k < 2; ++k) {
        const int which = (r & 1) != 0 ? k : 1 - k;
        const double t = TimePlugin(fn[which], p, memory != 0, o[which]);
        if (r >= 0) Keep(memory ? mem[which] : file[which], t);
      }
      same = same && SameBlock(o[0].bits, o[1].bits) && SameBlock(o[0].info, o[1].info);
      o[0].Free();
      o[1].Free();
    }
  }
  PrintTime(p, "plugin-file", file[0]);
  PrintTime(p, "plugin-memory", mem[0]);
  PrintTime(p, "against-plugin-file", file[1]);
  PrintTime(p, "against-plugin-memory", mem[1]);
  Check(p, "same-blocks-as-against", same, "");
  FreeImage(p);
}

GetPictureFn LoadGetPicture(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  return dll ? reinterpret_cast<GetPictureFn>(
                   reinterpret_cast<void*>(GetProcAddress(dll, "GetPicture")))
             : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wine_bench <module> <picture dir> [rounds [pictures...]]\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  auto getPicture = dll ? reinterpret_cast<GetPictureFn>(
                              reinterpret_cast<void*>(GetProcAddress(dll, "GetPicture")))
                        : nullptr;
  if (getPicture == nullptr) {
    std::fprintf(stderr, "wine_bench: cannot load %s\n", argv[1]);
    return 1;
  }
  const auto isSupported = reinterpret_cast<IsSupportedFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "IsSupported")));
  if (isSupported == nullptr) std::fprintf(stderr, "wine_bench: no IsSupported in %s\n", argv[1]);
  if (HookMemoryCalls(dll) == 0) {
    std::fprintf(stderr, "wine_bench: the DLL imports no block calls to count\n");
  }
  if (!SetCurrentDirectoryA(argv[2])) {
    std::fprintf(stderr, "wine_bench: no directory %s\n", argv[2]);
    return 1;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  Wic wic;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&wic.factory)))) {
    std::fprintf(stderr, "wine_bench: no WIC imaging factory\n");
    return 1;
  }
  std::vector<Picture> pictures = ReadManifest();
  if (pictures.empty()) {
    std::fprintf(stderr, "wine_bench: no pictures.txt in %s\n", argv[2]);
    return 1;
  }
  std::printf("width\t%u\n", static_cast<unsigned>(8 * sizeof(void*)));
  const char* only = std::getenv("PELORIN_BENCH_ONLY");
  const char* against = std::getenv("PELORIN_BENCH_AGAINST");
  if (against != nullptr && *against != '\0') {
    const GetPictureFn other = LoadGetPicture(against);
    if (other == nullptr) {
      std::fprintf(stderr, "wine_bench: cannot load %s\n", against);
      return 1;
    }
    for (Picture& p : pictures) {
      bool wanted = argc <= 4 && !p.small;
      for (int i = 4; i < argc; ++i) wanted = wanted || p.name == argv[i];
      if (wanted) ComparePicture(getPicture, other, p, rounds);
    }
    return 0;
  }
  for (Picture& p : pictures) {
    bool wanted = argc <= 4;
    for (int i = 4; i < argc; ++i) wanted = wanted || p.name == argv[i];
    if (wanted) BenchPicture(getPicture, isSupported, wic, p, rounds, only ? only : "");
  }
  wic.factory->Release();
  CoUninitialize();
  return 0;
}
