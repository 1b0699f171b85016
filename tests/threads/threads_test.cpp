// The module's code called from many threads at once, natively over the
// portable platform and under ThreadSanitizer: eight threads call
// IsSupported, GetPictureInfo and GetPicture for about two seconds, all at
// once and in a mix, on the pictures of tests/common/thread_pictures.h, by
// name and from memory.
//
// Each call made alone first gives what every call made among the others
// must give byte for byte: the result, the record and its text, both blocks
// of GetPicture and the progress calls. ThreadSanitizer sees what the
// results cannot: any state that two calls touch without a lock, in the
// module or in the platform layer, is a report and a failed test.
//
// Then the crowd runs once more while the main thread changes the setting
// over and over, by hand (the settings file written and the clock a second
// on) and through the settings dialog: every call must give what it gives
// alone in one output form or in the other, whole, and the crowd must see
// both. At the end no file is open and no block of any kind is allocated.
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
#include "tests/common/thread_pictures.h"

namespace {

using threadpics::Bytes;
using threadpics::kThreads;

constexpr auto kRunTime = std::chrono::seconds(2);

int g_failures = 0;

void Fail(const std::string& what) {
  ++g_failures;
  std::printf("FAILED: %s\n", what.c_str());
}

void FailAll(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) Fail(p);
}

int32_t PELORIN_STDCALL Progress(int32_t a, int32_t b, HostValue slot) {
  return threadpics::CountProgress(slot, a, b);
}

// The module's code as a host calls it, over the portable platform.
struct Module {
  using Record = PictureInfo;
  using Block = PlatformBlock;
  static int32_t IsSupported(const char* name, uintptr_t dw) { return ::IsSupported(name, dw); }
  static int32_t GetPictureInfo(const char* buf, HostValue len, uint32_t flags,
                                PictureInfo* info) {
    return ::GetPictureInfo(buf, len, flags, info);
  }
  static int32_t GetPicture(const char* buf, HostValue len, uint32_t flags, Block* hInfo,
                            Block* hBm, HostValue slot) {
    return ::GetPicture(buf, len, flags, hInfo, hBm, Progress, slot);
  }
  static Bytes Text(Block h) {
    const auto* p = static_cast<const char*>(PlatformGlobalLock(h));
    Bytes b(p, p + strnlen(p, PortableBlockSize(h)));
    PlatformGlobalUnlock(h);
    return b;
  }
  static void FreeText(Block h) { PlatformGlobalFree(h); }
  static Bytes BlockBytes(Block h) {
    const auto* p = static_cast<const uint8_t*>(PlatformLocalLock(h));
    Bytes b(p, p + PortableBlockSize(h));
    PlatformLocalUnlock(h);
    return b;
  }
  static void FreeBlock(Block h) { PlatformLocalFree(h); }
};

// Eight threads call while the setting changes every few milliseconds,
// alternately edited by hand and saved by the settings dialog.
void ChangingSetting(const threadpics::Plan& plan) {
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  threadpics::Tally tallies[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      threadpics::Crowd<Module>(plan, t, tallies[t], [&] { return stop.load(); });
    });
  }
  const auto began = std::chrono::steady_clock::now();
  go.store(true);
  uint32_t changes = 0;
  while (std::chrono::steady_clock::now() - began < kRunTime) {
    const bool common = ++changes % 2 == 1;
    if (changes % 4 < 2) {
      PortableSetOutputForm(common ? OutputForm::kCommon : OutputForm::kNative);
    } else {
      PortableSetDialogAnswer(common ? PortableDialogAnswer::kChooseCommon
                                     : PortableDialogAnswer::kChooseNative);
      if (ConfigurationDlg(nullptr, 1) != kSpiSuccess) Fail("the settings dialog failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  std::printf("the setting changed %u times\n", changes);
  FailAll(threadpics::Report(tallies, static_cast<long long>(ran.count()), true));
  PortableSetOutputForm(OutputForm::kNative);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("PELORIN_TEST_TMP");
  const std::string dir = tmp != nullptr ? tmp : "/tmp";
  const std::string prefix = dir + "/pelorin-threads-" + std::to_string(getpid()) + "-";

  // Files to load by name, and memory images whose readable extent the
  // platform knows.
  threadpics::Plan plan;
  for (const threadpics::Picture& pic : plan.pictures) {
    const auto* image = reinterpret_cast<const char*>(pic.bytes.data());
    plan.targets.push_back({prefix + pic.name + ".bmp", image,
                            static_cast<HostValue>(pic.bytes.size())});
    FILE* f = std::fopen(plan.targets.back().path.c_str(), "wb");
    if (f == nullptr ||
        std::fwrite(pic.bytes.data(), 1, pic.bytes.size(), f) != pic.bytes.size() ||
        std::fclose(f) != 0) {
      std::printf("cannot write %s\n", plan.targets.back().path.c_str());
      return 2;
    }
    PortableRegisterImage(pic.bytes.data(), static_cast<uint32_t>(pic.bytes.size()));
  }

  // Every call made alone first: what the crowd must give.
  FailAll(threadpics::MakeAlone<Module>(plan));

  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  threadpics::Tally tallies[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      threadpics::Crowd<Module>(plan, t, tallies[t], [&] { return stop.load(); });
    });
  }
  const auto began = std::chrono::steady_clock::now();
  go.store(true);
  std::this_thread::sleep_for(kRunTime);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  FailAll(threadpics::Report(tallies, static_cast<long long>(ran.count())));

  FailAll(threadpics::MakeAloneInBothForms<Module>(plan, [](bool common) {
    PortableSetOutputForm(common ? OutputForm::kCommon : OutputForm::kNative);
  }));
  ChangingSetting(plan);

  if (PortableOpenFiles() != 0) {
    Fail(std::to_string(PortableOpenFiles()) + " files still open");
  }
  if (PortableLiveBlocks() != 0) {
    Fail(std::to_string(PortableLiveBlocks()) + " blocks still allocated");
  }
  PortableForgetImages();
  for (const threadpics::Target& t : plan.targets) std::remove(t.path.c_str());

  if (g_failures != 0) {
    std::printf("threads_test: %d check(s) failed\n", g_failures);
    return 1;
  }
  std::printf("threads_test: all checks passed\n");
  return 0;
}
