// Calls from many threads at once, as a viewer that makes thumbnails in
// worker threads makes them: eight threads call IsSupported, GetPictureInfo
// and GetPicture for about three seconds, all at once and in a mix, on the
// pictures of tests/common/thread_pictures.h, by name and from memory.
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
//
// Then the crowd runs once more while the settings file changes, as a user
// edits it by hand: every call must give what it gives alone in one output
// form or in the other, whole, and the crowd must see both. The file is
// the one under %APPDATA%, which the test points at a folder of its own, so
// that no other test's process sees it.
#include <cstddef>

#include "tests/common/thread_pictures.h"
#include "wine_test.h"

namespace {

using threadpics::kThreads;

constexpr DWORD kRunMillis = 3000;
// The slowest call takes a few milliseconds; threads that have not ended a
// minute after being told to stop are stuck.
constexpr DWORD kJoinMillis = 60000;
// What may move without a leak: a few handles and a few dozen heap blocks
// of the system's own (thread start-up and caches). One leak per call would
// be thousands.
constexpr DWORD kHandleSlack = 4;
constexpr SIZE_T kBlockSlack = 32;
constexpr SIZE_T kHeapByteSlack = 2u << 20;

void FailAll(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) {
    ++g_failures;
    std::printf("%s\n", p.c_str());
  }
}

int32_t WINAPI Progress(int32_t a, int32_t b, HostValue slot) {
  return threadpics::CountProgress(slot, a, b);
}

// The real DLL as a host calls it, through its exports.
struct Module {
  using Record = PictureInfo;
  using Block = HLOCAL;
  static inline Plugin plugin{};
  static int32_t IsSupported(const char* name, uintptr_t dw) {
    return plugin.IsSupported(name, dw);
  }
  static int32_t GetPictureInfo(const char* buf, HostValue len, uint32_t flags,
                                PictureInfo* info) {
    return plugin.GetPictureInfo(buf, len, flags, info);
  }
  static int32_t GetPicture(const char* buf, HostValue len, uint32_t flags, Block* hInfo,
                            Block* hBm, HostValue slot) {
    return plugin.GetPicture(buf, len, flags, hInfo, hBm, Progress, slot);
  }
  static Bytes Text(HGLOBAL h) { return InfoText(h); }
  static void FreeText(HGLOBAL h) { GlobalFree(h); }
  static Bytes BlockBytes(Block h) { return LocalBytes(h); }
  static void FreeBlock(Block h) { LocalFree(h); }
};

// ---------------- The crowd

struct Shared {
  const threadpics::Plan* plan;
  HANDLE start;  // manual-reset event: all threads go at once
  volatile LONG stop;
};

struct Worker {
  Shared* shared;
  int slot;
  threadpics::Tally tally;
};

DWORD WINAPI Crowd(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  WaitForSingleObject(w.shared->start, INFINITE);
  threadpics::Crowd<Module>(*w.shared->plan, w.slot, w.tally, [&] {
    return InterlockedCompareExchange(&w.shared->stop, 0, 0) != 0;
  });
  return 0;
}

// ---------------- The setting, changed while the crowd runs

// Longer than the module's second between looks at the settings file, so
// that the next call after it sees what the file says.
constexpr DWORD kSettingCounts = 1100;

struct SettingFile {
  std::string folder;  // what APPDATA names
  std::string ini;
};

void WriteSetting(const SettingFile& f, bool common) {
  const std::string text = common ? "[pelorin]\r\noutput=common\r\n"
                                  : "[pelorin]\r\noutput=native\r\n";
  WriteFileBytes(f.ini, Bytes(text.begin(), text.end()));
}

void ChangingSetting(const threadpics::Plan& plan, const SettingFile& file) {
  Shared shared{&plan, CreateEventA(nullptr, TRUE, FALSE, nullptr), 0};
  Worker workers[kThreads];
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    workers[t].shared = &shared;
    workers[t].slot = t;
    threads[t] = CreateThread(nullptr, 0, Crowd, &workers[t], 0, nullptr);
    if (threads[t] == nullptr) {
      std::printf("CreateThread failed: error %lu\n", GetLastError());
      ExitProcess(2);
    }
  }
  const DWORD began = GetTickCount();
  SetEvent(shared.start);
  // The default form is in force: each form then holds for longer than
  // the module's second, so the crowd meets both whatever its pace.
  for (int change = 0; change < 3; ++change) {
    WriteSetting(file, change % 2 == 0);
    Sleep(kSettingCounts);
  }
  InterlockedExchange(&shared.stop, 1);
  if (WaitForMultipleObjects(kThreads, threads, TRUE, kJoinMillis) != WAIT_OBJECT_0) {
    std::printf("threads_test: the threads did not end within %lu ms of being told to\n",
                static_cast<unsigned long>(kJoinMillis));
    ExitProcess(1);
  }
  const DWORD ran = GetTickCount() - began;
  for (HANDLE h : threads) CloseHandle(h);
  CloseHandle(shared.start);
  threadpics::Tally tallies[kThreads];
  for (int t = 0; t < kThreads; ++t) tallies[t] = workers[t].tally;
  FailAll(threadpics::Report(tallies, ran, true));
}

// The process's resources: handles and heap blocks.
struct Usage {
  DWORD handles;
  HeapUse heap;
};

Usage Measure() { return {HandleCount(), HeapsInUse()}; }

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so that a crash loses nothing that was printed before it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Module::plugin = LoadPlugin(argc, argv);
  SetUnhandledExceptionFilter(ReportCrash);

  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  const std::string prefix =
      std::string(dir) + "pelorin-threads-" + std::to_string(GetCurrentProcessId()) + "-";

  // Files to load by name, and memory images that end just before a
  // no-access page, whose length the host gives.
  threadpics::Plan plan;
  std::vector<GuardedImage*> images;
  for (const threadpics::Picture& pic : plan.pictures) {
    images.push_back(new GuardedImage(pic.bytes));
    plan.targets.push_back({prefix + pic.name + ".bmp", images.back()->data(),
                            static_cast<HostValue>(pic.bytes.size())});
    WriteFileBytes(plan.targets.back().path, pic.bytes);
  }

  // Every call made alone first: what the crowd must give.
  FailAll(threadpics::MakeAlone<Module>(plan));

  std::printf("%zu distinct calls made alone; %d threads start\n", plan.calls.size(),
              kThreads);
  const Usage before = Measure();
  Shared shared{&plan, CreateEventA(nullptr, TRUE, FALSE, nullptr), 0};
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

  threadpics::Tally tallies[kThreads];
  for (int t = 0; t < kThreads; ++t) tallies[t] = workers[t].tally;
  FailAll(threadpics::Report(tallies, ran));

  const Usage after = Measure();
  std::printf("handles %lu -> %lu, heap blocks %lu -> %lu (%lu -> %lu bytes)\n",
              static_cast<unsigned long>(before.handles),
              static_cast<unsigned long>(after.handles),
              static_cast<unsigned long>(before.heap.blocks),
              static_cast<unsigned long>(after.heap.blocks),
              static_cast<unsigned long>(before.heap.bytes),
              static_cast<unsigned long>(after.heap.bytes));
  CHECK(after.handles <= before.handles + kHandleSlack);
  CHECK(after.heap.blocks <= before.heap.blocks + kBlockSlack);
  CHECK(after.heap.bytes <= before.heap.bytes + kHeapByteSlack);

  for (size_t i = 0; i < plan.targets.size(); ++i) {
    g_case = plan.pictures[i].name;
    CHECK(OpensExclusively(plan.targets[i].path));
    DeleteFileA(plan.targets[i].path.c_str());
    delete images[i];
  }
  g_case.clear();

  // The setting under an APPDATA of the test's own; none beside the module,
  // which would decide before it.
  g_case = "the setting changing";
  const std::string module = argv[1];
  const std::string beside = module.substr(0, module.find_last_of("\\/") + 1) + "pelorin.ini";
  CHECK(GetFileAttributesA(beside.c_str()) == INVALID_FILE_ATTRIBUTES);
  SettingFile setting{prefix + "appdata", prefix + "appdata\\pelorin\\pelorin.ini"};
  CreateDirectoryA(setting.folder.c_str(), nullptr);
  CreateDirectoryA((setting.folder + "\\pelorin").c_str(), nullptr);
  SetEnvironmentVariableA("APPDATA", setting.folder.c_str());
  for (size_t i = 0; i < plan.pictures.size(); ++i) {
    images.push_back(new GuardedImage(plan.pictures[i].bytes));
    plan.targets[i].image = images.back()->data();
    WriteFileBytes(plan.targets[i].path, plan.pictures[i].bytes);
  }
  FailAll(threadpics::MakeAloneInBothForms<Module>(plan, [&](bool common) {
    WriteSetting(setting, common);
    Sleep(kSettingCounts);
  }));
  ChangingSetting(plan, setting);
  for (size_t i = 0; i < plan.targets.size(); ++i) {
    DeleteFileA(plan.targets[i].path.c_str());
    delete images[plan.pictures.size() + i];
  }
  DeleteFileA(setting.ini.c_str());
  RemoveDirectoryA((setting.folder + "\\pelorin").c_str());
  RemoveDirectoryA(setting.folder.c_str());
  g_case.clear();
  return Finish("threads_test");
}
