// Many thousands of calls of every export, on sound and malformed bitmaps,
// by name and in memory, freeing everything the host receives: the process
// must end as it began, with the same number of handles and the same private
// memory, give or take a small fixed slack for what the system itself
// caches. A leaked file handle, text block, read buffer or pixel block in
// any path shows up here, multiplied by the number of rounds.
#include "tests/common/bitmap_maker.h"
#include "tests/wine/loading.h"

#include <psapi.h>

namespace {

constexpr int kRounds = 6;
// What may move without a leak: a few handles, a few dozen heap blocks and
// 2 MiB of memory. One leak per call would be thousands of each.
constexpr DWORD kHandleSlack = 4;
constexpr SIZE_T kBlockSlack = 32;
constexpr SIZE_T kMemorySlack = 2u << 20;


struct Usage {
  DWORD handles;        // open handles of the process
  HeapUse heap;         // blocks in use on the process's heaps
  SIZE_T privateBytes;  // committed private memory
};

// Committed private pages, summed over the address space: large blocks are
// mapped on their own, outside any heap's walk.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof m;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m) &&
      m.PrivateUsage != 0) {
    return m.PrivateUsage;
  }
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION mb;
  for (uintptr_t at = 0x10000;
       VirtualQuery(reinterpret_cast<void*>(at), &mb, sizeof mb) == sizeof mb;) {
    if (mb.State == MEM_COMMIT && mb.Type == MEM_PRIVATE) total += mb.RegionSize;
    const uintptr_t next = reinterpret_cast<uintptr_t>(mb.BaseAddress) + mb.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

Usage Measure() { return {HandleCount(), HeapsInUse(), PrivateBytes()}; }

uint32_t g_calls = 0;        // of the five exports that read bitmaps
uint32_t g_dialogCalls = 0;  // of ConfigurationDlg

void EveryExport(const Plugin& p, const char* buf, uint32_t flags, uintptr_t selector) {
  char text[256];
  p.GetPluginInfo(static_cast<int32_t>(g_calls % 5), text, sizeof text);
  p.IsSupported(buf, selector);
  PictureInfo info{};
  if (p.GetPictureInfo(buf, 0, flags, &info) == 0 && info.hInfo != nullptr) {
    GlobalFree(info.hInfo);
  }
  HLOCAL hInfo = nullptr, hBm = nullptr;
  // The progress log alternately goes on and cancels at the third row, so
  // that both the success and the cancel path run.
  g_progress = ProgressLog{};
  g_progress.cancelRow = g_calls % 2 != 0 ? 2 : -1;
  if (p.GetPicture(buf, 0, flags, &hInfo, &hBm, LogProgress, 0) == 0) {
    LocalFree(hInfo);
    LocalFree(hBm);
  }
  p.GetPreview(buf, 0, flags, &hInfo, &hBm, LogProgress, 0);
  // A function number without a dialog: nothing loaded, nothing kept.
  p.ConfigurationDlg(nullptr, static_cast<int32_t>(2 + g_dialogCalls % 3));
  ++g_dialogCalls;
  g_calls += 5;
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  const std::string path =
      std::string(dir) + "pelorin-hygiene-" + std::to_string(GetCurrentProcessId()) + ".bmp";

  // The sound set and the malformed one.
  std::vector<bmpgen::Sample> samples = bmpgen::SoundSet();
  for (bmpgen::Sample& s : bmpgen::MalformedSet()) samples.push_back(std::move(s));

  Usage before{};
  for (int round = 0; round <= kRounds; ++round) {
    // The first round warms the heap and the system's caches.
    if (round == 1) before = Measure();
    for (const bmpgen::Sample& s : samples) {
      const GuardedImage image(s.bytes);
      EveryExport(plugin, image.data(), 1, reinterpret_cast<uintptr_t>(image.data()));
      WriteFileBytes(path, s.bytes);
      EveryExport(plugin, path.c_str(), 0, 0);
    }
  }
  const Usage after = Measure();
  DeleteFileA(path.c_str());

  std::printf("%u calls over %zu bitmaps: handles %lu -> %lu, heap blocks "
              "%lu -> %lu (%lu -> %lu bytes), private bytes %lu -> %lu\n",
              g_calls + g_dialogCalls, samples.size(), before.handles, after.handles,
              static_cast<unsigned long>(before.heap.blocks),
              static_cast<unsigned long>(after.heap.blocks),
              static_cast<unsigned long>(before.heap.bytes),
              static_cast<unsigned long>(after.heap.bytes),
              static_cast<unsigned long>(before.privateBytes),
              static_cast<unsigned long>(after.privateBytes));
  CHECK(after.handles <= before.handles + kHandleSlack);
  CHECK(after.heap.blocks <= before.heap.blocks + kBlockSlack);
  CHECK(after.heap.bytes <= before.heap.bytes + kMemorySlack);
  CHECK(after.privateBytes <= before.privateBytes + kMemorySlack);
  return Finish("hygiene_test");
}
