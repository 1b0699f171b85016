// Native benchmarks of GetPicture over the portable platform, beside the limit
// that the same bytes set: a fresh zero-filled block from the same allocator
// (calloc) plus one memcpy of the rows, or one memset for a run-length picture.
// The modules that ship are the two DLLs (bench/wine times both); these
// numbers show the code's own cost without wine in the way.
//
//   bench_native --data=<dir with pictures.txt> [benchmark flags]
//
// Each benchmark is timed by hand around the call alone (freeing the blocks is
// not the call's work) and reports the bytes it delivers and its peak memory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/portable_control.h"
#include "plugin/plugin.h"

namespace {

struct Picture {
  std::string name, kind, path;
  uint32_t outBytes = 0;
  std::vector<uint8_t> image;  // the whole file, for memory mode
  uint32_t offBits = 0;
};

int32_t Progress(int32_t, int32_t, HostValue) { return 0; }

double Seconds(std::chrono::steady_clock::time_point a,
               std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One GetPicture per iteration, by name or from the memory image (with its
// length, as hosts pass it).
void TimeGetPicture(benchmark::State& state, const Picture* p, bool memory) {
  uint64_t peak = 0;
  for (auto _ : state) {
    PlatformBlock info = nullptr, bits = nullptr;
    PortableResetPeakBytes();
    const uint64_t before = PortablePeakBytes();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc =
        memory ? GetPicture(reinterpret_cast<const char*>(p->image.data()),
                            static_cast<HostValue>(p->image.size()), 1, &info,
                            &bits, Progress, 0)
               : GetPicture(p->path.c_str(), 0, 0, &info, &bits, Progress, 0);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    peak = PortablePeakBytes() - before;
    if (rc != 0) {
      state.SkipWithError("GetPicture failed");
      break;
    }
    PlatformLocalFree(bits);
    PlatformLocalFree(info);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p->outBytes);
}

// The limit: what a fresh block and one pass over its bytes cost.
void Limit(benchmark::State& state, const Picture* p) {
  const uint8_t* rows = p->image.data() + p->offBits;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto* block = static_cast<uint8_t*>(std::calloc(p->outBytes, 1));
    if (p->kind == "raw" || p->kind == "masked") {
      std::memcpy(block, rows, p->outBytes);
    } else {
      std::memset(block, 0x5A, p->outBytes);
    }
    benchmark::DoNotOptimize(block);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    std::free(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p->outBytes);
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out.size() >= 14;
}

std::vector<Picture*> ReadManifest(const std::string& dir) {
  std::vector<Picture*> pictures;
  std::ifstream in(dir + "/pictures.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    auto* p = new Picture;
    std::string file;
    int width, height, bits;
    fields >> p->name >> p->kind >> file >> width >> height >> bits >> p->outBytes;
    p->path = dir + "/" + file;
    if (!fields || !ReadWhole(p->path, p->image)) {
      std::fprintf(stderr, "bench_native: cannot read %s\n", p->path.c_str());
      std::exit(1);
    }
    p->offBits = ReadU32(p->image.data() + 10);
    PortableRegisterImage(p->image.data(), static_cast<uint32_t>(p->image.size()));
    pictures.push_back(p);
  }
  return pictures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--data=", 7) == 0) {
      dir = argv[i] + 7;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: bench_native --data=<dir> [benchmark flags]\n");
    return 2;
  }
  // Every large block a fresh mapping, as wine gives the DLL: glibc would
  // otherwise raise its mapping threshold after the first free and hand
  // blocks of up to 32 MB back out of memory already paged in.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  for (const Picture* p : ReadManifest(dir)) {
    // Every iteration takes tens of milliseconds: one per repetition
    // (--benchmark_repetitions), and the median of the repetitions.
    auto setup = [](benchmark::internal::Benchmark* b) {
      b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    setup(benchmark::RegisterBenchmark((p->name + "/plugin-file").c_str(), TimeGetPicture, p, false));
    setup(benchmark::RegisterBenchmark((p->name + "/plugin-memory").c_str(), TimeGetPicture, p, true));
    setup(benchmark::RegisterBenchmark((p->name + "/limit").c_str(), Limit, p));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
