// Native benchmarks of the RLE24 and Huffman 1D decoders on their own,
// beside the limit that the same output sets: a fresh zero-filled block
// (calloc) and one memset of it for RLE24, one memcpy of the 1-bit rows for
// Huffman 1D. The decoders are timed with their fresh block too.
//
//   bench_decoders --page=<dir> [benchmark flags]
//
// <dir> holds page.g3 and page.rows, a page-like picture that libtiff wrote
// (tests/unit/huffman1d_fixtures.py <dir> --page 2480 3508).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bmp/huffman1d.h"
#include "bmp/rle24.h"

namespace {

using Bytes = std::vector<uint8_t>;

double Seconds(std::chrono::steady_clock::time_point a,
               std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Picture {
  BitmapState state{};
  Bytes stream;
  Bytes rows;  // Huffman: the rows as they are uncompressed
  uint32_t outBytes = 0;
  bool huffman = false;
};

BitmapState State(int32_t width, int32_t height, uint16_t bits) {
  BitmapState s{};
  s.header.biSize = 64;
  s.header.biWidth = width;
  s.header.biHeight = height;
  s.header.biPlanes = 1;
  s.header.biBitCount = bits;
  s.os2 = 1;
  return s;
}

// 4000 x 4000 pixels of encoded runs of 32 to 255 pixels, an end of line
// after each row: 48 MB out.
Picture LongRuns() {
  Picture p;
  p.state = State(4000, 4000, 24);
  std::mt19937 rng(24);
  for (int y = 0; y < 4000; ++y) {
    for (int x = 0; x < 4000;) {
      const int n = std::min(4000 - x, 32 + static_cast<int>(rng() % 224));
      p.stream.insert(p.stream.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(rng()),
                                       static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
      x += n;
    }
    p.stream.insert(p.stream.end(), {0, 0});
  }
  p.stream.insert(p.stream.end(), {0, 1});
  p.outBytes = static_cast<uint32_t>(DibRowStride(4000, 24) * 4000);
  return p;
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Page(const std::string& dir, Picture* p) {
  p->stream = ReadWhole(dir + "/page.g3");
  const Bytes rows = ReadWhole(dir + "/page.rows");
  if (p->stream.empty() || rows.size() < 8) return false;
  const auto width = static_cast<int32_t>(ReadU32(rows.data()));
  const auto height = static_cast<int32_t>(ReadU32(rows.data() + 4));
  p->state = State(width, height, 1);
  p->huffman = true;
  p->outBytes = static_cast<uint32_t>(DibRowStride(width, 1) * height);
  // The uncompressed rows to copy, each padded to its stride as a DIB's.
  const auto stride = static_cast<size_t>(DibRowStride(width, 1));
  const auto bytes = static_cast<size_t>((width + 7) / 8);
  p->rows.assign(p->outBytes, 0);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    std::memcpy(p->rows.data() + y * stride, rows.data() + 8 + y * bytes, bytes);
  }
  // Checked once: the decoder gives libtiff's rows.
  Bytes block(p->outBytes);
  DecodeHuffman1d(ByteRange{p->stream.data(), static_cast<uint32_t>(p->stream.size())},
                  block.data(), p->outBytes, p->state);
  return block == p->rows;
}

void Decode(benchmark::State& state, const Picture* p) {
  const ByteRange stream{p->stream.data(), static_cast<uint32_t>(p->stream.size())};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto* block = static_cast<uint8_t*>(std::calloc(p->outBytes, 1));
    if (p->huffman) {
      DecodeHuffman1d(stream, block, p->outBytes, p->state);
    } else {
      DecodeRle24(stream, block, p->outBytes, p->state);
    }
    benchmark::DoNotOptimize(block);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    std::free(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p->outBytes);
}

void Limit(benchmark::State& state, const Picture* p) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto* block = static_cast<uint8_t*>(std::calloc(p->outBytes, 1));
    if (p->huffman) {
      std::memcpy(block, p->rows.data(), p->outBytes);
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

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--page=", 7) == 0) {
      dir = argv[i] + 7;
    } else {
      args.push_back(argv[i]);
    }
  }
  // Every large block a fresh mapping, as the module's blocks are.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  static const Picture runs = LongRuns();
  static Picture page;
  auto setup = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  setup(benchmark::RegisterBenchmark("rle24-longruns/decoder", Decode, &runs));
  setup(benchmark::RegisterBenchmark("rle24-longruns/limit", Limit, &runs));
  if (!dir.empty()) {
    if (!Page(dir, &page)) {
      std::fprintf(stderr, "bench_decoders: no page in %s, or it decodes wrong\n", dir.c_str());
      return 1;
    }
    setup(benchmark::RegisterBenchmark("huffman1d-page/decoder", Decode, &page));
    setup(benchmark::RegisterBenchmark("huffman1d-page/limit", Limit, &page));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
