// The inputs that the fuzz targets found (tests/regressions, compiled in),
// through every export of the real DLL, in memory at a no-access page and by
// name: no fault, no hang, results only from the host's set, the file closed
// after every call. The files that once ended a 64-bit host's process or
// loaded as an empty picture give the whole picture or result 4.
#include "tests/wine/wine_test.h"

namespace {

struct Regression {
  const char* name;
  Bytes bytes;
};

const Regression kRegressions[] = {
#include "regressions.inc"
};

constexpr double kHangSeconds = 10.0;

LARGE_INTEGER g_frequency;

double SecondsSince(const LARGE_INTEGER& from) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - from.QuadPart) /
         static_cast<double>(g_frequency.QuadPart);
}

// The host goes on, but counts: no file here holds a million rows.
uint32_t g_reports = 0;
int32_t WINAPI Progress(int32_t, int32_t, HostValue) {
  return ++g_reports >= (1u << 20) ? 1 : 0;
}

template <typename F>
int32_t Timed(const char* what, F call) {
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  const int32_t r = call();
  const double t = SecondsSince(start);
  if (t > kHangSeconds) {
    ++g_failures;
    std::printf("%s: %s took %.2f s\n", g_case.c_str(), what, t);
  }
  return r;
}

// GetPicture's result, the blocks checked against each other and freed.
int32_t Load(const Plugin& p, const char* buf, uint32_t flags, ProgressFn progress) {
  HLOCAL hInfo = nullptr, hBm = nullptr;
  g_reports = 0;
  const int32_t r = Timed("GetPicture", [&] {
    return p.GetPicture(buf, 0, flags, &hInfo, &hBm, progress, 0);
  });
  CHECK(r == 0 || r == 1 || r == 2 || r == 4 || r == 6);
  if (r == 0) {
    const auto* info = static_cast<const uint8_t*>(LocalLock(hInfo));
    CHECK(info != nullptr);
    if (info != nullptr) {
      uint32_t imageSize = 0;
      std::memcpy(&imageSize, info + 20, 4);
      CHECK_EQ(uint64_t{imageSize}, uint64_t{LocalSize(hBm)});
      LocalUnlock(hInfo);
    }
    CHECK(LocalFree(hInfo) == nullptr);
    CHECK(LocalFree(hBm) == nullptr);
  } else if (r != 2) {
    CHECK(hInfo == nullptr && hBm == nullptr);
  }
  return r;
}

void EveryExport(const Plugin& p, const char* buf, uint32_t flags, uintptr_t selector) {
  const int32_t supported =
      Timed("IsSupported", [&] { return p.IsSupported(buf, selector); });
  CHECK(supported == 0 || supported == 1);
  PictureInfo info{};
  const int32_t r =
      Timed("GetPictureInfo", [&] { return p.GetPictureInfo(buf, 0, flags, &info); });
  CHECK(r == 0 || r == 2 || r == 4);
  if (r == 0 && info.hInfo != nullptr) CHECK(GlobalFree(info.hInfo) == nullptr);
  Load(p, buf, flags, nullptr);
  Load(p, buf, flags, Progress);
}

const Regression* Find(const char* name) {
  for (const Regression& r : kRegressions) {
    if (std::strcmp(r.name, name) == 0) return &r;
  }
  std::printf("%s is not among the regressions\n", name);
  ++g_failures;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  SetUnhandledExceptionFilter(ReportCrash);
  QueryPerformanceFrequency(&g_frequency);
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  const std::string path =
      std::string(dir) + "pelorin-regression-" + std::to_string(GetCurrentProcessId()) + ".bmp";
  for (const Regression& r : kRegressions) {
    g_case = r.name;
    {
      const GuardedImage image(r.bytes);
      EveryExport(plugin, image.data(), 1, reinterpret_cast<uintptr_t>(image.data()));
    }
    WriteFileBytes(path, r.bytes);
    EveryExport(plugin, path.c_str(), 0, 0x1234);
    CHECK(OpensExclusively(path));
  }
  // A row of 2^32 nibbles: a 64-bit host has the 2 GB block, a 32-bit one
  // does not. A size past 2^64 has no block in either; at 256 bits a pixel
  // the picture is none that the module reads.
  const struct {
    const char* name;
    int32_t want;
  } kResults[] = {
      {"rle4_row_of_2pow32_nibbles.bmp", kWide ? 0 : 4},
      {"image_size_wraps_64_bits.bmp", 2},  // 256 bits: no depth that a DIB has
      {"image_size_wraps_64_bits_at_64bpp.bmp", 4},
  };
  for (const auto& k : kResults) {
    g_case = k.name;
    if (const Regression* r = Find(k.name)) {
      const GuardedImage image(r->bytes);
      CHECK_EQ(Load(plugin, image.data(), 1, Progress), k.want);
      WriteFileBytes(path, r->bytes);
      CHECK_EQ(Load(plugin, path.c_str(), 0, Progress), k.want);
    }
  }
  g_case.clear();
  DeleteFileA(path.c_str());
  std::printf("%zu regressions\n", sizeof kRegressions / sizeof kRegressions[0]);
  return Finish("regressions_test");
}
