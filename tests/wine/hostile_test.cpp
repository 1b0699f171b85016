// Every malformed bitmap of the generated set, and every sound one, through
// every export of the real DLL: each file cut at every boundary of its
// structures, absurd sizes, colour counts and offsets, run-length streams
// that never end. Each goes in as a memory image whose last byte lies just
// before a no-access page, and by name.
//
// What must hold for every one of them: no access violation (an unhandled
// one names the case and fails the program), results only from the set a
// host expects, the file closed after every call (it opens at once without
// sharing), and no call that hangs. On a file of under 1 MB a call of more
// than ten seconds is taken for a hang (the slowest ones take about a tenth
// of a second on a quiet machine; the margin is for a loaded one, as this is
// no measure of speed). A picture whose rows hold no bytes (width 0 or a bit
// depth of 0) is handed over at once however tall it is, with one progress
// report for all its rows: a host that never cancels hears of it once.
#include "tests/common/bitmap_maker.h"
#include "tests/wine/loading.h"

namespace {

constexpr double kHangSeconds = 10.0;
// Files below this size are held to kHangSeconds: the long run-length
// streams of the huge set, which straddle a reader's 1 MiB parts, among them.
constexpr size_t kTimedBelowBytes = 2u << 20;

// The host's progress callback (the log of tests/wine/loading.h): it goes
// on, but a host stops a load whose rows it has counted to a million, so
// that a module which reports two billion empty rows one by one fails on the
// count instead of hanging.
constexpr int kMostReports = 1 << 20;

LARGE_INTEGER g_frequency;

double Seconds(const LARGE_INTEGER& from) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - from.QuadPart) /
         static_cast<double>(g_frequency.QuadPart);
}

struct Sweep {
  const Plugin& p;
  const bmpgen::Sample& s;
  bool emptyRows;  // rows without bytes and a huge height
  uint32_t calls = 0;
  double slowest = 0;

  // Runs one call and checks its time.
  template <typename F>
  int32_t Timed(const char* what, F call) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    const int32_t r = call();
    const double t = Seconds(start);
    ++calls;
    if (t > slowest) slowest = t;
    if (t > kHangSeconds && s.bytes.size() < kTimedBelowBytes) {
      ++g_failures;
      std::printf("%s: %s took %.2f s\n", g_case.c_str(), what, t);
    }
    return r;
  }

  void Info(const char* buf, uint32_t flags) {
    PictureInfo info{};
    const int32_t r =
        Timed("GetPictureInfo", [&] { return p.GetPictureInfo(buf, 0, flags, &info); });
    CHECK(r == 0 || r == 2 || r == 4);
    if (r == 0 && info.hInfo != nullptr) CHECK(GlobalFree(info.hInfo) == nullptr);
  }

  void Picture(const char* buf, uint32_t flags, ProgressFn progress) {
    HLOCAL hInfo = nullptr, hBm = nullptr;
    g_progress = ProgressLog{};
    g_progress.cancelAt = kMostReports;
    g_progress.cancelOnward = true;
    const int32_t r = Timed("GetPicture", [&] {
      return p.GetPicture(buf, 0, flags, &hInfo, &hBm, progress, 0);
    });
    CHECK(r == 0 || r == 1 || r == 2 || r == 4 || r == 6);
    // Rows without bytes are reported in one call, (0, height).
    if (emptyRows && progress != nullptr && r == 0) CHECK_EQ(g_progress.calls, 1);
    if (r == 0) {
      CHECK(LocalFree(hInfo) == nullptr);
      CHECK(LocalFree(hBm) == nullptr);
    }
  }

  void InMemory() {
    const GuardedImage image(s.bytes);
    const int32_t supported = Timed("IsSupported", [&] {
      return p.IsSupported("", reinterpret_cast<uintptr_t>(image.data()));
    });
    CHECK(supported == 0 || supported == 1);
    Info(image.data(), 1);
    Picture(image.data(), 1, nullptr);
    Picture(image.data(), 1, LogProgress);
  }

  void ByName(const std::string& path) {
    WriteFileBytes(path, s.bytes);
    const int32_t supported = Timed("IsSupported", [&] {
      return p.IsSupported(path.c_str(), 0x1234);
    });
    CHECK(supported == 0 || supported == 1);
    CHECK(OpensExclusively(path));
    Info(path.c_str(), 0);
    CHECK(OpensExclusively(path));
    Picture(path.c_str(), 0, nullptr);
    CHECK(OpensExclusively(path));
    Picture(path.c_str(), 0, LogProgress);
    CHECK(OpensExclusively(path));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  SetUnhandledExceptionFilter(ReportCrash);
  QueryPerformanceFrequency(&g_frequency);
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  const std::string path =
      std::string(dir) + "pelorin-hostile-" + std::to_string(GetCurrentProcessId()) + ".bmp";

  std::vector<bmpgen::Sample> samples = bmpgen::MalformedSet();
  for (bmpgen::Sample& s : bmpgen::SoundSet()) samples.push_back(std::move(s));
  uint32_t calls = 0, emptyRows = 0;
  double slowest = 0;
  std::string slowestCase;
  for (const bmpgen::Sample& s : samples) {
    g_case = s.name;
    Sweep sweep{plugin, s, bmpgen::HasEmptyRows(s.bytes)};
    sweep.InMemory();
    sweep.ByName(path);
    calls += sweep.calls;
    emptyRows += sweep.emptyRows ? 1 : 0;
    if (sweep.slowest > slowest) {
      slowest = sweep.slowest;
      slowestCase = s.name;
    }
  }
  g_case.clear();
  DeleteFileA(path.c_str());
  std::printf("%zu bitmaps (%u with empty rows and a huge height), %u calls; "
              "slowest call %.3f s (%s)\n",
              samples.size(), emptyRows, calls, slowest, slowestCase.c_str());
  return Finish("hostile_test");
}
