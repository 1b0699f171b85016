// The module's code called from many threads at once, natively over the
// portable platform and under ThreadSanitizer: eight threads call
// IsSupported, GetPictureInfo and GetPicture for about two seconds, all at
// once and in a mix, on the pictures of pictures.h, by name and from memory.
//
// Each call made alone first gives what every call made among the others
// must give byte for byte: the result, the record and its text, both blocks
// of GetPicture and the progress calls. ThreadSanitizer sees what the
// results cannot: any state that two calls touch without a lock, in the
// module or in the platform layer, is a report and a failed test. At the end
// no file is open and no block of any kind is allocated.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/portable_control.h"
#include "plugin/plugin.h"
#include "tests/threads/pictures.h"

namespace {

using threadpics::Bytes;
using threadpics::Call;
using threadpics::Op;
using threadpics::Outcome;

constexpr int kThreads = 8;
constexpr auto kRunTime = std::chrono::seconds(2);
constexpr uint32_t kMinCalls = 10;

int g_failures = 0;

void Fail(const std::string& what) {
  ++g_failures;
  std::printf("FAILED: %s\n", what.c_str());
}

// One slot per thread, the last for the main thread.
threadpics::Slot g_slots[kThreads + 1];

int32_t PELORIN_STDCALL Progress(int32_t a, int32_t b, HostValue slot) {
  if (slot < 0 || slot > kThreads) return 1;
  return threadpics::CountProgress(g_slots[slot], a, b);
}

struct Target {
  std::string path;  // the file, for calls by name
  Bytes image;       // the memory image, for calls from memory
};

Bytes LocalBlockBytes(PlatformBlock h) {
  const auto* p = static_cast<const uint8_t*>(PlatformLocalLock(h));
  Bytes b(p, p + PortableBlockSize(h));
  PlatformLocalUnlock(h);
  return b;
}

Bytes TextBytes(PlatformBlock h) {
  const auto* p = static_cast<const char*>(PlatformGlobalLock(h));
  Bytes b(p, p + strnlen(p, PortableBlockSize(h)));
  PlatformGlobalUnlock(h);
  return b;
}

// Makes one call as a host does and keeps what it handed over; every block
// received is freed.
Outcome MakeCall(const Target& t, const Call& c, int slot) {
  Outcome o;
  const char* buf = c.inMemory ? reinterpret_cast<const char*>(t.image.data())
                               : t.path.c_str();
  const uint32_t flags = c.inMemory ? 1 : 0;
  const HostValue len = c.inMemory ? static_cast<HostValue>(t.image.size()) : 0;
  switch (c.op) {
    case Op::kIsSupported:
      o.result = IsSupported(
          t.path.c_str(), c.inMemory ? reinterpret_cast<uintptr_t>(t.image.data()) : 0);
      break;
    case Op::kPictureInfo: {
      PictureInfo info;
      std::memset(&info, 0xA5, sizeof info);
      o.result = GetPictureInfo(buf, len, flags, &info);
      const auto* r = reinterpret_cast<const uint8_t*>(&info);
      o.record.assign(r, r + offsetof(PictureInfo, hInfo));
      if (o.result == kSpiSuccess && info.hInfo != nullptr) {
        o.text = TextBytes(info.hInfo);
        PlatformGlobalFree(info.hInfo);
      }
      break;
    }
    case Op::kPicture:
    case Op::kPictureCancelled: {
      threadpics::Slot& s = g_slots[slot];
      s = {};
      if (c.op == Op::kPictureCancelled) s.cancelAt = threadpics::kCancelAtCall;
      PlatformBlock hInfo = nullptr;
      PlatformBlock hBm = nullptr;
      o.result = GetPicture(buf, len, flags, &hInfo, &hBm, Progress, slot);
      o.progressCalls = s.calls;
      o.progressSum = s.sum;
      if (o.result == kSpiSuccess) {
        o.info = LocalBlockBytes(hInfo);
        o.pixels = LocalBlockBytes(hBm);
        PlatformLocalFree(hInfo);
        PlatformLocalFree(hBm);
      }
      break;
    }
  }
  return o;
}

struct Worker {
  uint32_t calls = 0;
  uint32_t byOp[threadpics::kOps] = {};
  uint32_t mismatches = 0;
  std::string firstMismatch;
};

}  // namespace

int main() {
  const char* tmp = std::getenv("PELORIN_TEST_TMP");
  const std::string dir = tmp != nullptr ? tmp : "/tmp";
  const std::string prefix = dir + "/pelorin-threads-" + std::to_string(getpid()) + "-";

  // Files to load by name, and memory images whose readable extent the
  // platform knows.
  const std::vector<threadpics::Picture> pictures = threadpics::Pictures();
  std::vector<Target> targets(pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    targets[i].path = prefix + pictures[i].name + ".bmp";
    targets[i].image = pictures[i].bytes;
    FILE* f = std::fopen(targets[i].path.c_str(), "wb");
    if (f == nullptr ||
        std::fwrite(pictures[i].bytes.data(), 1, pictures[i].bytes.size(), f) !=
            pictures[i].bytes.size() ||
        std::fclose(f) != 0) {
      std::printf("cannot write %s\n", targets[i].path.c_str());
      return 2;
    }
    PortableRegisterImage(targets[i].image.data(),
                          static_cast<uint32_t>(targets[i].image.size()));
  }

  // Every call made alone first; the pictures are what they were made to
  // be, and a call by name gives what the same call gives from memory.
  const std::vector<Call> calls = threadpics::Calls(pictures.size());
  std::vector<Outcome> expected;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    const threadpics::Picture& pic = pictures[c.picture];
    expected.push_back(MakeCall(targets[c.picture], c, kThreads));
    const std::string name = pic.name + (c.inMemory ? " from memory, " : " by name, ") +
                             threadpics::OpName(c.op);
    int32_t want = 0;
    switch (c.op) {
      case Op::kIsSupported: want = pic.loads ? 1 : 0; break;
      case Op::kPictureInfo:
      case Op::kPicture: want = pic.loads ? kSpiSuccess : kSpiNotSupported; break;
      case Op::kPictureCancelled:
        want = !pic.loads ? kSpiNotSupported : pic.rle ? kSpiSuccess : kSpiCancelled;
        break;
    }
    if (expected.back().result != want) {
      Fail(name + ": result " + std::to_string(expected.back().result) + ", want " +
           std::to_string(want));
    }
    if (c.inMemory) {
      const std::string diff =
          threadpics::Difference(expected[i], expected[i - threadpics::kOps]);
      if (!diff.empty()) Fail(name + " against by name: " + diff);
    }
  }

  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  Worker workers[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Worker& w = workers[t];
      threadpics::Noise pick{0x9E3779B9u * static_cast<uint32_t>(t + 1)};
      while (!go.load()) std::this_thread::yield();
      // At least kMinCalls each, however slow the machine: the run time
      // gives the overlap, the count that every thread took part.
      while (!stop.load() || w.calls < kMinCalls) {
        const size_t i = pick.Below(static_cast<uint32_t>(calls.size()));
        const Call& c = calls[i];
        const Outcome have = MakeCall(targets[c.picture], c, t);
        ++w.calls;
        ++w.byOp[static_cast<int>(c.op)];
        const std::string diff = threadpics::Difference(have, expected[i]);
        if (!diff.empty() && w.mismatches++ == 0) {
          w.firstMismatch = std::string(threadpics::OpName(c.op)) + " of " +
                            pictures[c.picture].name +
                            (c.inMemory ? " from memory: " : " by name: ") + diff;
        }
      }
    });
  }
  const auto began = std::chrono::steady_clock::now();
  go.store(true);
  std::this_thread::sleep_for(kRunTime);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);

  uint32_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    const Worker& w = workers[t];
    total += w.calls;
    std::printf("thread %d: %u calls (IsSupported %u, GetPictureInfo %u, GetPicture %u, "
                "cancelled %u), %u differing\n",
                t, w.calls, w.byOp[0], w.byOp[1], w.byOp[2], w.byOp[3], w.mismatches);
    if (w.mismatches != 0) Fail("thread " + std::to_string(t) + ": " + w.firstMismatch);
    if (w.calls < kMinCalls) Fail("thread " + std::to_string(t) + " made too few calls");
  }
  std::printf("%u calls in %lld ms on %d threads\n", total,
              static_cast<long long>(ran.count()), kThreads);

  if (PortableOpenFiles() != 0) {
    Fail(std::to_string(PortableOpenFiles()) + " files still open");
  }
  if (PortableLiveBlocks() != 0) {
    Fail(std::to_string(PortableLiveBlocks()) + " blocks still allocated");
  }
  PortableForgetImages();
  for (const Target& t : targets) std::remove(t.path.c_str());

  if (g_failures != 0) {
    std::printf("threads_test: %d check(s) failed\n", g_failures);
    return 1;
  }
  std::printf("threads_test: all checks passed\n");
  return 0;
}
