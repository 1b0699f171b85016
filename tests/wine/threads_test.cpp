// Calls from many threads at once, as a viewer that makes thumbnails in
// worker threads makes them: eight threads call IsSupported, GetPictureInfo
// and GetPicture for about three seconds, all at once and in a mix, on the
// pictures of tests/threads/pictures.h, by name and from memory.
//
// Every call's result is known before the threads start: each call made
// alone, on this thread, gives its result code, the picture record and its
// text, both blocks of GetPicture byte for byte, and the progress calls that
// it made. Every call made in the crowd must give exactly the same. A module
// that kept anything of one call for the next (the probed header, a colour
// table, the host's callback value) shows it here: another thread's probe
// between one call's allocation and its copy gives blocks of one picture
// filled by the numbers of another, which is a wrong picture or a write past
// the block's end. Afterwards the process holds no more handles and heap
// blocks than before the threads started, and no file is held open.
#include <cstddef>

#include "tests/threads/pictures.h"
#include "wine_test.h"

namespace {

using threadpics::Call;
using threadpics::Op;
using threadpics::Outcome;

constexpr int kThreads = 8;
constexpr DWORD kRunMillis = 3000;
constexpr uint32_t kMinCalls = 10;
// The slowest call takes a few milliseconds; threads that have not ended a
// minute after being told to stop are stuck.
constexpr DWORD kJoinMillis = 60000;
// What may move without a leak: a few handles and a few dozen heap blocks
// of the system's own (thread start-up and caches). One leak per call would
// be thousands.
constexpr DWORD kHandleSlack = 4;
constexpr SIZE_T kBlockSlack = 32;
constexpr SIZE_T kHeapByteSlack = 2u << 20;

// One slot per thread, the last for the main thread.
threadpics::Slot g_slots[kThreads + 1];

int32_t WINAPI Progress(int32_t a, int32_t b, HostValue slot) {
  if (slot < 0 || slot > kThreads) return 1;
  return threadpics::CountProgress(g_slots[slot], a, b);
}

struct Target {
  std::string path;    // the file, for calls by name
  const char* image;   // the memory image, for calls from memory
  int32_t size;        // its length, which the host gives
};

// Makes one call as a host does and keeps what it handed over; every block
// received is freed.
Outcome MakeCall(const Plugin& p, const Target& t, const Call& c, int slot) {
  Outcome o;
  const char* buf = c.inMemory ? t.image : t.path.c_str();
  const uint32_t flags = c.inMemory ? 1 : 0;
  const int32_t len = c.inMemory ? t.size : 0;
  switch (c.op) {
    case Op::kIsSupported:
      o.result = p.IsSupported(
          t.path.c_str(), c.inMemory ? reinterpret_cast<uintptr_t>(t.image) : 0);
      break;
    case Op::kPictureInfo: {
      PictureInfo info;
      std::memset(&info, 0xA5, sizeof info);
      o.result = p.GetPictureInfo(buf, len, flags, &info);
      const auto* r = reinterpret_cast<const uint8_t*>(&info);
      o.record.assign(r, r + offsetof(PictureInfo, hInfo));
      if (o.result == 0 && info.hInfo != nullptr) {
        o.text = InfoText(info.hInfo);
        GlobalFree(info.hInfo);
      }
      break;
    }
    case Op::kPicture:
    case Op::kPictureCancelled: {
      threadpics::Slot& s = g_slots[slot];
      s = {};
      if (c.op == Op::kPictureCancelled) s.cancelAt = threadpics::kCancelAtCall;
      HLOCAL hInfo = nullptr, hBm = nullptr;
      o.result = p.GetPicture(buf, len, flags, &hInfo, &hBm, Progress, slot);
      o.progressCalls = s.calls;
      o.progressSum = s.sum;
      if (o.result == 0) {
        o.info = LocalBytes(hInfo);
        o.pixels = LocalBytes(hBm);
        LocalFree(hInfo);
        LocalFree(hBm);
      }
      break;
    }
  }
  return o;
}

// ---------------- The process's resources

struct Usage {
  DWORD handles;
  SIZE_T heapBlocks;
  SIZE_T heapBytes;
};

// Handles by the system's count where it keeps one; else by the value that
// a new handle gets, the lowest free slot, which climbs with every handle
// left open.
DWORD HandleCount() {
  DWORD n = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n != 0) return n;
  HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(probe);
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(probe) / 4);
}

// Blocks in use on every heap of the process: local and global blocks and
// the module's read buffers all come from them.
Usage Measure() {
  Usage u{HandleCount(), 0, 0};
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < n && i < 64; ++i) {
    PROCESS_HEAP_ENTRY e{};
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &e)) {
      if ((e.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
        ++u.heapBlocks;
        u.heapBytes += e.cbData;
      }
    }
    HeapUnlock(heaps[i]);
  }
  return u;
}

// ---------------- The crowd

struct Shared {
  const Plugin* plugin;
  const std::vector<threadpics::Picture>* pictures;
  const std::vector<Target>* targets;
  const std::vector<Call>* calls;
  const std::vector<Outcome>* expected;
  HANDLE start;  // manual-reset event: all threads go at once
  volatile LONG stop;
};

struct Worker {
  Shared* shared;
  int slot;
  uint32_t calls = 0;
  uint32_t byOp[threadpics::kOps] = {};
  uint32_t mismatches = 0;
  std::string firstMismatch;
};

DWORD WINAPI Crowd(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  const Shared& s = *w.shared;
  threadpics::Noise pick{0x9E3779B9u * static_cast<uint32_t>(w.slot + 1)};
  WaitForSingleObject(s.start, INFINITE);
  // At least kMinCalls each, however slow the machine: the run time gives
  // the overlap, the count that every thread took part.
  while (InterlockedCompareExchange(&w.shared->stop, 0, 0) == 0 || w.calls < kMinCalls) {
    const size_t i = pick.Below(static_cast<uint32_t>(s.calls->size()));
    const Call& c = (*s.calls)[i];
    const Outcome have = MakeCall(*s.plugin, (*s.targets)[c.picture], c, w.slot);
    ++w.calls;
    ++w.byOp[static_cast<int>(c.op)];
    const std::string diff = threadpics::Difference(have, (*s.expected)[i]);
    if (!diff.empty() && w.mismatches++ == 0) {
      w.firstMismatch = std::string(threadpics::OpName(c.op)) + " of " +
                        (*s.pictures)[c.picture].name +
                        (c.inMemory ? " from memory: " : " by name: ") + diff;
    }
  }
  return 0;
}

// A fault in any thread ends the process; say where before it does. The
// fault may have struck inside the heap, so the report is formatted on the
// stack and written straight to the output handle.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
  char line[160];
  const int n = std::snprintf(
      line, sizeof line, "threads_test: crashed: exception 0x%08lX at %p in thread %lu\n",
      static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode),
      e->ExceptionRecord->ExceptionAddress, GetCurrentThreadId());
  DWORD written = 0;
  if (n > 0) {
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so that a crash loses nothing that was printed before it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const Plugin plugin = LoadPlugin(argc, argv);
  SetUnhandledExceptionFilter(ReportCrash);

  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  const std::string prefix =
      std::string(dir) + "pelorin-threads-" + std::to_string(GetCurrentProcessId()) + "-";

  // Files to load by name, and memory images that end just before a
  // no-access page, whose length the host gives.
  const std::vector<threadpics::Picture> pictures = threadpics::Pictures();
  std::vector<Target> targets;
  std::vector<GuardedImage*> images;
  for (const threadpics::Picture& pic : pictures) {
    images.push_back(new GuardedImage(pic.bytes));
    targets.push_back({prefix + pic.name + ".bmp", images.back()->data(),
                       static_cast<int32_t>(pic.bytes.size())});
    WriteFileBytes(targets.back().path, pic.bytes);
  }

  // Every call made alone first: what the crowd must give. The pictures are
  // what they were made to be, so that the crowd works on real pictures:
  // the sound ones load, a cancel stops all but the run-length ones, and a
  // call by name gives what the same call gives from memory.
  const std::vector<Call> calls = threadpics::Calls(pictures.size());
  std::vector<Outcome> expected;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    const threadpics::Picture& pic = pictures[c.picture];
    expected.push_back(MakeCall(plugin, targets[c.picture], c, kThreads));
    g_case = pic.name + (c.inMemory ? " from memory, " : " by name, ") +
             threadpics::OpName(c.op);
    const int32_t result = expected.back().result;
    switch (c.op) {
      case Op::kIsSupported: CHECK_EQ(result, pic.loads ? 1 : 0); break;
      case Op::kPictureInfo: CHECK_EQ(result, pic.loads ? 0 : 2); break;
      case Op::kPicture: CHECK_EQ(result, pic.loads ? 0 : 2); break;
      case Op::kPictureCancelled:
        CHECK_EQ(result, !pic.loads ? 2 : pic.rle ? 0 : 1);
        break;
    }
    if (c.inMemory) {
      CHECK_EQ(threadpics::Difference(expected[i], expected[i - threadpics::kOps]),
               std::string());
    }
  }
  g_case.clear();

  std::printf("%zu distinct calls made alone; %d threads start\n", calls.size(), kThreads);
  const Usage before = Measure();
  Shared shared{&plugin, &pictures, &targets, &calls, &expected,
                CreateEventA(nullptr, TRUE, FALSE, nullptr), 0};
  Worker workers[kThreads];
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    workers[t].shared = &shared;
    workers[t].slot = t;
    threads[t] = CreateThread(nullptr, 0, Crowd, &workers[t], 0, nullptr);
    if (threads[t] == nullptr) {
      std::printf("CreateThread failed: error %lu\n", GetLastError());
      return 2;
    }
  }
  const DWORD began = GetTickCount();
  SetEvent(shared.start);
  Sleep(kRunMillis);
  InterlockedExchange(&shared.stop, 1);
  if (WaitForMultipleObjects(kThreads, threads, TRUE, kJoinMillis) != WAIT_OBJECT_0) {
    std::printf("threads_test: the threads did not end within %lu ms of being told to\n",
                static_cast<unsigned long>(kJoinMillis));
    ExitProcess(1);
  }
  const DWORD ran = GetTickCount() - began;
  for (HANDLE h : threads) CloseHandle(h);
  CloseHandle(shared.start);

  uint32_t total = 0;
  for (const Worker& w : workers) {
    total += w.calls;
    std::printf("thread %d: %u calls (IsSupported %u, GetPictureInfo %u, GetPicture %u, "
                "cancelled %u), %u differing\n",
                w.slot, w.calls, w.byOp[0], w.byOp[1], w.byOp[2], w.byOp[3], w.mismatches);
    if (w.mismatches != 0) {
      ++g_failures;
      std::printf("  first: %s\n", w.firstMismatch.c_str());
    }
    CHECK(w.calls >= kMinCalls);
  }
  std::printf("%u calls in %lu ms on %d threads\n", total, static_cast<unsigned long>(ran),
              kThreads);

  const Usage after = Measure();
  std::printf("handles %lu -> %lu, heap blocks %lu -> %lu (%lu -> %lu bytes)\n",
              static_cast<unsigned long>(before.handles),
              static_cast<unsigned long>(after.handles),
              static_cast<unsigned long>(before.heapBlocks),
              static_cast<unsigned long>(after.heapBlocks),
              static_cast<unsigned long>(before.heapBytes),
              static_cast<unsigned long>(after.heapBytes));
  CHECK(after.handles <= before.handles + kHandleSlack);
  CHECK(after.heapBlocks <= before.heapBlocks + kBlockSlack);
  CHECK(after.heapBytes <= before.heapBytes + kHeapByteSlack);

  for (size_t i = 0; i < targets.size(); ++i) {
    g_case = pictures[i].name;
    CHECK(OpensExclusively(targets[i].path));
    DeleteFileA(targets[i].path.c_str());
    delete images[i];
  }
  g_case.clear();
  return Finish("threads_test");
}
