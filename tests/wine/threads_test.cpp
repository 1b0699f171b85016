// Calls from many threads at once, as a viewer that makes thumbnails in
// worker threads makes them: eight threads call IsSupported, GetPictureInfo
// and GetPicture for about three seconds, all at once and in a mix, on
// pictures of different sizes, depths and layouts, by name and from memory.
//
// Every call's result is known before the threads start: each call made
// alone, on this thread, gives its result code, the picture record and its
// text, both blocks of GetPicture byte for byte, and the progress calls that
// it made. Every call made in the crowd must give exactly the same. A module
// that kept anything of one call for the next (the probed header, a colour
// table, a length, the host's callback value) shows it here: another
// thread's probe between one call's allocation and its copy gives blocks of
// one picture filled by the numbers of another, which is a wrong picture or
// a write past the block's end. Afterwards the process holds no more handles
// and heap blocks than before the threads started, and no file is held open.
#include <cstddef>

#include "wine_test.h"

namespace {

constexpr int kThreads = 8;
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

// ---------------- Pictures

// xorshift32: the same bytes on every run.
struct Noise {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  Bytes Take(size_t n) {
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(Next() >> 24);
    return b;
  }
};

// A run-length stream of `rows` rows of `width` pixels, each row a mix of
// encoded runs, absolute runs (padded to a 16-bit unit) and a delta now and
// then, rows ended by end-of-line and the stream by end-of-bitmap. With
// `nibbles` the runs and absolute pixels are RLE4's 4-bit ones.
Bytes RleStream(int width, int rows, bool nibbles, uint32_t seed) {
  Noise n{seed};
  Bytes b;
  for (int row = 0; row < rows; ++row) {
    int x = 0;
    while (x < width) {
      const int left = width - x;
      const uint32_t kind = n.Below(8);
      if (kind == 0 && left > 8) {  // delta: skip a few pixels of this row
        const int dx = 1 + static_cast<int>(n.Below(6));
        b.insert(b.end(), {0, 2, static_cast<uint8_t>(dx), 0});
        x += dx;
      } else if (kind < 4 && left >= 3) {  // absolute run
        const int count = 3 + static_cast<int>(n.Below(static_cast<uint32_t>(
                                  (left < 80 ? left : 80) - 2)));
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(count));
        const size_t bytes = nibbles ? static_cast<size_t>(count + 1) / 2
                                     : static_cast<size_t>(count);
        const Bytes pixels = n.Take(bytes);
        b.insert(b.end(), pixels.begin(), pixels.end());
        if (bytes % 2 != 0) b.push_back(0);
        x += count;
      } else {  // encoded run
        const int count = 1 + static_cast<int>(n.Below(static_cast<uint32_t>(
                                  left < 255 ? left : 255)));
        b.push_back(static_cast<uint8_t>(count));
        b.push_back(static_cast<uint8_t>(n.Next() >> 24));
        x += count;
      }
    }
    if (row + 1 < rows) b.insert(b.end(), {0, 0});
  }
  b.insert(b.end(), {0, 1});
  return b;
}

struct Picture {
  const char* name;
  Bytes bytes;
};

// Palette entries of `size` bytes each (4 for an info header, 3 for a core
// header), every byte telling its place.
Bytes Palette(uint32_t entries, uint32_t size, uint32_t seed) {
  Noise n{seed};
  return n.Take(size_t{entries} * size);
}

Picture Raw(const char* name, int32_t width, int32_t height, uint16_t bitCount,
            uint32_t colours, int32_t xPels, int32_t yPels, uint32_t seed) {
  BmpFields f;
  f.width = width;
  f.height = height;
  f.bitCount = bitCount;
  f.clrUsed = colours;
  f.xPelsPerMeter = xPels;
  f.yPelsPerMeter = yPels;
  const uint32_t entries = bitCount <= 8 ? (colours ? colours : 1u << bitCount) : 0;
  f.palette = Palette(entries, 4, seed);
  const int64_t rows = height < 0 ? -int64_t{height} : height;
  Noise n{seed * 7 + 1};
  f.pixels = n.Take(static_cast<size_t>(DibStride(width, bitCount) * rows));
  return {name, BuildBmp(f)};
}

Picture Rle(const char* name, int32_t width, int32_t height, bool nibbles,
            uint32_t seed) {
  BmpFields f;
  f.width = width;
  f.height = height;
  f.bitCount = nibbles ? 4 : 8;
  f.compression = nibbles ? 2 : 1;
  f.palette = Palette(nibbles ? 16 : 256, 4, seed);
  f.pixels = RleStream(width, height < 0 ? -height : height, nibbles, seed);
  f.sizeImage = static_cast<uint32_t>(f.pixels.size());
  f.xPelsPerMeter = f.yPelsPerMeter = 3780;
  return {name, BuildBmp(f)};
}

// An OS/2 1.x bitmap: 12-byte core header, three-byte palette entries; a
// negative height is stored as its 16 bits.
Picture Core(const char* name, int32_t width, int32_t height, uint16_t bitCount,
             uint32_t seed) {
  BmpFields f;
  f.headerSize = 12;
  f.width = width;
  f.height = height;
  f.bitCount = bitCount;
  f.palette = Palette(bitCount <= 8 ? 1u << bitCount : 0, 3, seed);
  const int64_t rows = height < 0 ? -int64_t{height} : height;
  Noise n{seed * 7 + 1};
  f.pixels = n.Take(static_cast<size_t>(DibStride(width, bitCount) * rows));
  return {name, BuildBmp(f)};
}

// Sizes from 7 x 5 to 401 x 350, colour tables from none to 256 entries and
// texts from none to two lines and a resolution: whatever one call might
// take from another would not fit it.
std::vector<Picture> Pictures() {
  std::vector<Picture> p;
  p.push_back(Raw("mono1", 333, 300, 1, 0, 2835, 2835, 11));
  p.push_back(Raw("pal4-topdown", 257, -280, 4, 0, 0, 0, 12));
  p.push_back(Raw("pal8", 300, 400, 8, 0, 3780, 2835, 13));
  p.push_back(Raw("pal8-small", 7, 5, 8, 16, 0, 0, 14));
  p.push_back(Raw("rgb24-topdown", 401, -350, 24, 0, 0, 0, 15));
  p.push_back(Raw("rgb32", 200, 500, 32, 0, 11811, 0, 16));
  p.push_back(Rle("rle8-topdown", 320, -300, false, 17));
  p.push_back(Rle("rle4", 250, 300, true, 18));
  p.push_back(Core("os2-pal8", 260, 300, 8, 19));
  p.push_back(Core("os2-rgb24-topdown", 180, -240, 24, 20));
  {
    // 16 bits with three masks after the header: rows as stored, the
    // compression line in the text.
    BmpFields f;
    f.width = 310;
    f.height = 260;
    f.bitCount = 16;
    f.compression = 3;
    f.palette = Hex("00 F8 00 00  E0 07 00 00  1F 00 00 00");
    Noise n{21};
    f.pixels = n.Take(size_t{DibStride(310, 16)} * 260);
    p.push_back({"bitfields16", BuildBmp(f)});
  }
  {
    // Not a bitmap: every export says so, and nothing is allocated.
    Picture bad = Raw("not-a-bitmap", 64, 64, 24, 0, 0, 0, 22);
    bad.bytes[0] = 'M';
    bad.bytes[1] = 'B';
    p.push_back(std::move(bad));
  }
  return p;
}

// ---------------- The calls

enum class Op { kIsSupported, kPictureInfo, kPicture, kPictureCancelled };
const char* OpName(Op op) {
  switch (op) {
    case Op::kIsSupported: return "IsSupported";
    case Op::kPictureInfo: return "GetPictureInfo";
    case Op::kPicture: return "GetPicture";
    case Op::kPictureCancelled: return "GetPicture (cancelled)";
  }
  return "?";
}

struct Call {
  size_t picture;
  bool inMemory;
  Op op;
};

// What one call gave: its result and everything it handed over.
struct Outcome {
  int32_t result = -99;
  Bytes record;      // GetPictureInfo: the record up to its text handle
  Bytes text;        // GetPictureInfo: the InfoText, up to its NUL
  Bytes info;        // GetPicture: the BITMAPINFO block
  Bytes pixels;      // GetPicture: the pixel block
  uint32_t progressCalls = 0;
  uint32_t progressSum = 0;  // a hash of every callback's two numbers, in order
};

// The progress callback's view of one call in progress; the host's value
// names the slot of the thread that made the call, so a callback that
// arrives with another call's value counts in the wrong slot.
struct Slot {
  uint32_t calls;
  uint32_t sum;
  uint32_t cancelAt;  // the callback call that answers "stop"; 0 never
};
Slot g_slots[kThreads + 1];  // one per thread, the last for the main thread

int32_t WINAPI Progress(int32_t a, int32_t b, int32_t slot) {
  if (slot < 0 || slot > kThreads) return 1;
  Slot& s = g_slots[slot];
  ++s.calls;
  s.sum = (s.sum * 31 + static_cast<uint32_t>(a)) * 31 + static_cast<uint32_t>(b);
  return s.cancelAt != 0 && s.calls == s.cancelAt ? 1 : 0;
}

struct Target {
  std::string path;       // the file, for calls by name
  const char* image;      // the memory image, for calls from memory
  int32_t size;           // its length, which the host gives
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
      Slot& s = g_slots[slot];
      s = Slot{0, 0, c.op == Op::kPictureCancelled ? 3u : 0u};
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
  const std::vector<Target>* targets;
  const std::vector<Call>* calls;
  const std::vector<Outcome>* expected;
  const std::vector<Picture>* pictures;
  HANDLE start;            // manual-reset event: all threads go at once
  volatile LONG stop;
};

struct Worker {
  Shared* shared;
  int slot;
  uint32_t calls = 0;
  uint32_t byOp[4] = {};
  uint32_t mismatches = 0;
  std::string firstMismatch;
};

std::string Describe(const Shared& s, const Call& c) {
  return std::string(OpName(c.op)) + " of " + (*s.pictures)[c.picture].name +
         (c.inMemory ? " from memory" : " by name");
}

// What differs between a call made in the crowd and the same call made
// alone; empty when nothing does.
std::string Difference(const Outcome& have, const Outcome& want) {
  if (have.result != want.result) {
    return "result " + std::to_string(have.result) + ", want " +
           std::to_string(want.result);
  }
  if (have.record != want.record) return "record " + Show(have.record) + ", want " + Show(want.record);
  if (have.text != want.text) return "text " + Show(have.text) + ", want " + Show(want.text);
  if (have.info != want.info) return "BITMAPINFO block " + Show(have.info) + ", want " + Show(want.info);
  if (have.pixels != want.pixels) {
    size_t at = 0;
    while (at < have.pixels.size() && at < want.pixels.size() &&
           have.pixels[at] == want.pixels[at]) {
      ++at;
    }
    return "pixel block of " + std::to_string(have.pixels.size()) + " bytes, want " +
           std::to_string(want.pixels.size()) + "; first difference at byte " +
           std::to_string(at);
  }
  if (have.progressCalls != want.progressCalls || have.progressSum != want.progressSum) {
    return "progress: " + std::to_string(have.progressCalls) + " callback calls, want " +
           std::to_string(want.progressCalls) + " (or other numbers)";
  }
  return {};
}

DWORD WINAPI Crowd(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  Shared& s = *w.shared;
  Noise pick{0x9E3779B9u * static_cast<uint32_t>(w.slot + 1)};
  WaitForSingleObject(s.start, INFINITE);
  while (InterlockedCompareExchange(&s.stop, 0, 0) == 0) {
    const size_t i = pick.Below(static_cast<uint32_t>(s.calls->size()));
    const Call& c = (*s.calls)[i];
    const Outcome have = MakeCall(*s.plugin, (*s.targets)[c.picture], c, w.slot);
    ++w.calls;
    ++w.byOp[static_cast<int>(c.op)];
    const std::string diff = Difference(have, (*s.expected)[i]);
    if (!diff.empty() && w.mismatches++ == 0) {
      w.firstMismatch = Describe(s, c) + ": " + diff;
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

  const std::vector<Picture> pictures = Pictures();
  std::vector<Target> targets;
  std::vector<GuardedImage*> images;
  for (const Picture& pic : pictures) {
    Target t;
    t.path = prefix + pic.name + ".bmp";
    WriteFileBytes(t.path, pic.bytes);
    images.push_back(new GuardedImage(pic.bytes));
    t.image = images.back()->data();
    t.size = static_cast<int32_t>(pic.bytes.size());
    targets.push_back(t);
  }

  // Every call, made alone first: what the crowd must give.
  std::vector<Call> calls;
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (bool inMemory : {false, true}) {
      for (Op op : {Op::kIsSupported, Op::kPictureInfo, Op::kPicture, Op::kPictureCancelled}) {
        calls.push_back({i, inMemory, op});
      }
    }
  }
  std::vector<Outcome> expected;
  for (const Call& c : calls) {
    expected.push_back(MakeCall(plugin, targets[c.picture], c, kThreads));
  }
  // The pictures are what they were built to be, so that the crowd works on
  // real pictures: all but the last one load, a cancel stops every one but
  // the run-length ones, and each call by name gives what it gives from
  // memory.
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    g_case = std::string(pictures[c.picture].name) + (c.inMemory ? " from memory" : " by name");
    const bool sound = c.picture + 1 < pictures.size();
    if (c.op == Op::kPicture) CHECK_EQ(expected[i].result, sound ? 0 : 2);
    if (c.op == Op::kPictureCancelled && sound) {
      const bool rle = std::string(pictures[c.picture].name).rfind("rle", 0) == 0;
      CHECK_EQ(expected[i].result, rle ? 0 : 1);
    }
    if (c.op == Op::kIsSupported) CHECK_EQ(expected[i].result, sound ? 1 : 0);
    if (c.inMemory) {
      const Outcome& byName = expected[i - 4];
      CHECK(Difference(expected[i], byName).empty());
    }
  }
  g_case.clear();

  std::printf("%zu distinct calls made alone; %d threads start\n", calls.size(), kThreads);
  const Usage before = Measure();

  Shared shared{&plugin, &targets, &calls, &expected, &pictures,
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
    std::fflush(stdout);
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
    // Each thread must have overlapped the others many times over.
    CHECK(w.calls >= 50);
  }
  std::printf("%u calls in %lu ms on %d threads\n", total,
              static_cast<unsigned long>(ran), kThreads);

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
