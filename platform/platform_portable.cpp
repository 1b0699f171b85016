// The portable twin of the platform layer, for native builds: POSIX files and
// heap blocks behind handles, with the controls of portable_control.h so that
// tests reach every failure path and see every leak.
//
// Hosts call the module from several threads at once, so this layer is safe
// for that too: one mutex guards every table and counter. The controls are
// process-wide, not per thread: "the n-th allocation from now on fails" means
// the n-th one of the process, whichever thread makes it, which is what a
// single-threaded fault test wants and what a threaded test can still use.
// Every call into the platform is counted by its kind.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/codecs.h"
#include "platform/platform.h"
#include "platform/portable_control.h"
#include "platform/setting_store.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_ASAN 1
#endif
#if PELORIN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

enum class Kind : uint32_t { kLocal, kGlobal, kBuffer };

struct Block {
  Kind kind;
  uint32_t size;
  uint32_t locks;
  uint8_t* bytes;
  bool mapped;  // from MapBlock
};

constexpr auto kOps = static_cast<uint32_t>(PortableOp::kCount);
// The clock's start: its first second of steps crosses the wrap.
constexpr uint32_t kFirstTick = 0xFFFFFF00u;

struct Controls {
  uint32_t calls[kOps] = {};
  uint32_t failAt[kOps] = {};
  uint64_t allocLimit = kThirtyTwoBitHostLimit;
  uint32_t openFiles = 0;
  uint64_t liveBytes = 0;
  uint64_t peakBytes = 0;
  std::set<Block*> blocks;
  std::map<void*, Block*> buffers;
  std::map<const void*, uint32_t> images;
  OutputForm outputForm = OutputForm::kNative;
  uint64_t settingWritten = 1;  // the settings file's last-write time
  uint32_t ticks = kFirstTick;
  uint32_t saves = 0;
  PortableDialogAnswer answer = PortableDialogAnswer::kCancel;
  uint32_t dialogs = 0;
  PortableCodecAnswer codec = PortableCodecAnswer::kNone;
  EmbeddedFacts codecFacts = {};
  PortableEmbeddedCalls codecCalls = {};
};

Controls& Ctl() {
  static Controls controls;
  return controls;
}

// Every function below that touches Controls holds this lock; the helpers in
// this namespace expect their caller to hold it.
std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}
using Guard = std::lock_guard<std::mutex>;

// Counts a call of `op` and tells whether it is the one that must fail.
bool Fails(PortableOp op) {
  Controls& c = Ctl();
  const auto i = static_cast<uint32_t>(op);
  ++c.calls[i];
  return c.failAt[i] != 0 && c.calls[i] == c.failAt[i];
}

void Count(PortableOp op) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(op)];
}

// The settings file written anew with `form`.
void WriteSetting(OutputForm form) {
  Ctl().outputForm = form;
  ++Ctl().settingWritten;
}

struct File {
  int fd;
};

// Blocks larger than this come from a mapping of their own, which reserves
// the address space and commits a page only where it is written, as the
// blocks of a 64-bit host behave: a header may ask for gigabytes of which
// the stream fills a few bytes, and the tests and fuzzers must meet such
// pictures at their real size without paying for it. A no-access page
// follows the mapping, and the bytes between the block's end and that page
// are poisoned for AddressSanitizer, so that no byte past the block goes
// unseen. Smaller blocks stay on the heap, where the sanitizer sees them
// to the byte.
constexpr uint32_t kMappedBlockBytes = 16u << 20;
constexpr uint64_t kPageBytes = 4096;

uint64_t MappedSpan(uint32_t size) {
  return (uint64_t{size} + kPageBytes - 1) / kPageBytes * kPageBytes;
}

uint8_t* MapBlock(uint32_t size) {
  const uint64_t span = MappedSpan(size);
  void* p = ::mmap(nullptr, span + kPageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* bytes = static_cast<uint8_t*>(p);
  if (::mprotect(bytes + span, kPageBytes, PROT_NONE) != 0) {
    ::munmap(p, span + kPageBytes);
    return nullptr;
  }
#if PELORIN_ASAN
  ASAN_POISON_MEMORY_REGION(bytes + size, span - size);
#endif
  return bytes;
}

void UnmapBlock(uint8_t* bytes, uint32_t size) {
  const uint64_t span = MappedSpan(size);
#if PELORIN_ASAN
  ASAN_UNPOISON_MEMORY_REGION(bytes + size, span - size);
#endif
  ::munmap(bytes, span + kPageBytes);
}

Block* NewBlock(Kind kind, uint32_t size, PortableOp op) {
  if (Fails(op) || size > Ctl().allocLimit) return nullptr;
  const bool mapped = size > kMappedBlockBytes;
  // calloc of 0 bytes may give null; keep one byte so every block is real.
  auto* bytes = mapped ? MapBlock(size)
                       : static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  if (bytes == nullptr) return nullptr;
  auto* b = new Block{kind, size, 0, bytes, mapped};
  Controls& c = Ctl();
  c.blocks.insert(b);
  c.liveBytes += size;
  if (c.liveBytes > c.peakBytes) c.peakBytes = c.liveBytes;
  return b;
}

Block* Live(void* handle, Kind kind) {
  auto* b = static_cast<Block*>(handle);
  if (b == nullptr || Ctl().blocks.count(b) == 0 || b->kind != kind) {
    std::abort();  // a handle that is not ours, or freed: a bug in the caller
  }
  return b;
}

void FreeBlock(void* handle, Kind kind) {
  Block* b = Live(handle, kind);
  Ctl().blocks.erase(b);
  Ctl().liveBytes -= b->size;
  if (b->mapped) {
    UnmapBlock(b->bytes, b->size);
  } else {
    std::free(b->bytes);
  }
  delete b;
}

void* LockBlock(void* handle, Kind kind, PortableOp op) {
  Block* b = Live(handle, kind);
  if (Fails(op)) return nullptr;
  ++b->locks;
  return b->bytes;
}

void UnlockBlock(void* handle, Kind kind) {
  Block* b = Live(handle, kind);
  if (b->locks > 0) --b->locks;
}

}  // namespace

// ---------------- Files

PlatformFile PlatformOpenRead(const char* name) {
  const Guard guard(Mu());
  if (Fails(PortableOp::kOpen)) return kNoFile;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  ++Ctl().openFiles;
  return new File{fd};
}

// POSIX names are bytes; a UTF-16 name opens as its UTF-8 form. A lone
// surrogate has no such form and opens nothing, as Windows finds no file
// whose name differs from it.
PlatformFile PlatformOpenReadWide(const char16_t* name) {
  std::string utf8;
  for (const char16_t* p = name; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return kNoFile;
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | c >> 12);
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | c >> 18);
      utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return PlatformOpenRead(utf8.c_str());
}

uint32_t PlatformRead(PlatformFile file, void* dst, uint32_t n) {
  Count(PortableOp::kRead);
  auto* f = static_cast<File*>(file);
  for (;;) {
    const ssize_t got = ::read(f->fd, dst, n);
    if (got >= 0) return static_cast<uint32_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool PlatformSeek(PlatformFile file, uint64_t pos) {
  Count(PortableOp::kSeek);
  auto* f = static_cast<File*>(file);
  if (pos > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::lseek(f->fd, static_cast<off_t>(pos), SEEK_SET) >= 0;
}

uint64_t PlatformFileSize(PlatformFile file) {
  Count(PortableOp::kFileSize);
  auto* f = static_cast<File*>(file);
  struct stat st;
  if (::fstat(f->fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void PlatformClose(PlatformFile file) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kClose)];
  auto* f = static_cast<File*>(file);
  ::close(f->fd);
  delete f;
  --Ctl().openFiles;
}

// ---------------- Blocks

PlatformBlock PlatformLocalAlloc(uint32_t size) {
  const Guard guard(Mu());
  return NewBlock(Kind::kLocal, size, PortableOp::kLocalAlloc);
}
void* PlatformLocalLock(PlatformBlock block) {
  const Guard guard(Mu());
  return LockBlock(block, Kind::kLocal, PortableOp::kLocalLock);
}
void PlatformLocalUnlock(PlatformBlock block) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kLocalUnlock)];
  UnlockBlock(block, Kind::kLocal);
}
void PlatformLocalFree(PlatformBlock block) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kLocalFree)];
  FreeBlock(block, Kind::kLocal);
}

PlatformBlock PlatformGlobalAlloc(uint32_t size) {
  const Guard guard(Mu());
  return NewBlock(Kind::kGlobal, size, PortableOp::kGlobalAlloc);
}
void* PlatformGlobalLock(PlatformBlock block) {
  const Guard guard(Mu());
  return LockBlock(block, Kind::kGlobal, PortableOp::kGlobalLock);
}
void PlatformGlobalUnlock(PlatformBlock block) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kGlobalUnlock)];
  UnlockBlock(block, Kind::kGlobal);
}
void PlatformGlobalFree(PlatformBlock block) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kGlobalFree)];
  FreeBlock(block, Kind::kGlobal);
}

// A fixed block is its own address, so the buffer's bytes lead to its Block.
void* PlatformBufferAlloc(uint32_t size) {
  const Guard guard(Mu());
  Block* b = NewBlock(Kind::kBuffer, size, PortableOp::kBufferAlloc);
  if (b == nullptr) return nullptr;
  Ctl().buffers[b->bytes] = b;
  return b->bytes;
}

void PlatformBufferFree(void* buffer) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kBufferFree)];
  auto& buffers = Ctl().buffers;
  const auto it = buffers.find(buffer);
  if (it == buffers.end()) std::abort();
  Block* b = it->second;
  buffers.erase(it);
  FreeBlock(b, Kind::kBuffer);
}

// The same touches as on Windows, so that the decoders' faults ahead reach
// the same bytes here, where the sanitizers and the tests' no-access pages
// see them.
void PlatformFaultInPages(uint8_t* first, uint32_t n) {
  for (uint32_t at = 0; at < n; at += 4096) {
    __atomic_fetch_or(first + at, uint8_t{0}, __ATOMIC_RELAXED);
  }
}

uint32_t PlatformReadableExtent(const void* start, uint32_t limit) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kExtent)];
  const auto& images = Ctl().images;
  const auto it = images.find(start);
  const uint32_t extent = it == images.end() ? 0 : it->second;
  return extent < limit ? extent : limit;
}

// ---------------- Test controls

void PortableRegisterImage(const void* start, uint32_t size) {
  const Guard guard(Mu());
  Ctl().images[start] = size;
}
void PortableForgetImages() {
  const Guard guard(Mu()); Ctl().images.clear(); }

void PortableFailNth(PortableOp op, uint32_t n) {
  const Guard guard(Mu());
  Controls& c = Ctl();
  const auto i = static_cast<uint32_t>(op);
  c.failAt[i] = n == 0 ? 0 : c.calls[i] + n;
}

uint32_t PortableCallCount(PortableOp op) {
  const Guard guard(Mu());
  return Ctl().calls[static_cast<uint32_t>(op)];
}

void PortableSetAllocLimit(uint64_t bytes) {
  const Guard guard(Mu()); Ctl().allocLimit = bytes; }

uint32_t PortableOpenFiles() {
  const Guard guard(Mu()); return Ctl().openFiles; }
uint32_t PortableLiveBlocks() {
  const Guard guard(Mu());
  return static_cast<uint32_t>(Ctl().blocks.size());
}

uint32_t PortableLockCount(void* block) {
  const Guard guard(Mu());
  auto* b = static_cast<Block*>(block);
  return Ctl().blocks.count(b) ? b->locks : 0;
}
uint32_t PortableBlockSize(void* block) {
  const Guard guard(Mu());
  auto* b = static_cast<Block*>(block);
  return Ctl().blocks.count(b) ? b->size : 0;
}
bool PortableIsLocalBlock(void* block) {
  const Guard guard(Mu());
  auto* b = static_cast<Block*>(block);
  return Ctl().blocks.count(b) && b->kind == Kind::kLocal;
}
bool PortableIsGlobalBlock(void* block) {
  const Guard guard(Mu());
  auto* b = static_cast<Block*>(block);
  return Ctl().blocks.count(b) && b->kind == Kind::kGlobal;
}

uint64_t PortablePeakBytes() {
  const Guard guard(Mu()); return Ctl().peakBytes; }
void PortableResetPeakBytes() {
  const Guard guard(Mu()); Ctl().peakBytes = Ctl().liveBytes; }

void PortableReset() {
  const Guard guard(Mu());
  Controls& c = Ctl();
  std::memset(c.calls, 0, sizeof c.calls);
  std::memset(c.failAt, 0, sizeof c.failAt);
  c.allocLimit = kThirtyTwoBitHostLimit;
  WriteSetting(OutputForm::kNative);
  c.ticks += 1000;
  c.saves = 0;
  c.answer = PortableDialogAnswer::kCancel;
  c.dialogs = 0;
  c.codec = PortableCodecAnswer::kNone;
  c.codecFacts = {};
  c.codecCalls = {};
}

// ---------------- The settings file and the clock: the controls' values.
// One place decides, always.

SettingStamp SettingLook() {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kSettingLook)];
  return SettingStamp{1, Ctl().settingWritten};
}

OutputForm SettingRead(SettingStamp* stamp) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kSettingRead)];
  *stamp = SettingStamp{1, Ctl().settingWritten};
  return Ctl().outputForm;
}

bool SettingWrite(OutputForm form) {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kSettingWrite)];
  WriteSetting(form);
  ++Ctl().saves;
  return true;
}

uint32_t SettingTicks() {
  const Guard guard(Mu());
  ++Ctl().calls[static_cast<uint32_t>(PortableOp::kTicks)];
  return Ctl().ticks;
}

void PortableEditSetting(OutputForm form) {
  const Guard guard(Mu()); WriteSetting(form); }
void PortableSetOutputForm(OutputForm form) {
  const Guard guard(Mu());
  WriteSetting(form);
  Ctl().ticks += 1000;
}
void PortableAdvanceTicks(uint32_t milliseconds) {
  const Guard guard(Mu()); Ctl().ticks += milliseconds; }
uint32_t PortableSaveCount() {
  const Guard guard(Mu()); return Ctl().saves; }

// ---------------- Dialogs: none on this side; each one answers as told.

bool PlatformUserSpeaksJapanese() { return false; }

DialogResult PlatformShowAbout(void*, const AboutTexts&) {
  const Guard guard(Mu());
  ++Ctl().dialogs;
  return Ctl().answer == PortableDialogAnswer::kNotShown ? DialogResult::kNotShown
                                                         : DialogResult::kAccepted;
}

DialogResult PlatformAskOutputForm(void*, const SettingsTexts&, OutputForm* form) {
  const Guard guard(Mu());
  ++Ctl().dialogs;
  switch (Ctl().answer) {
    case PortableDialogAnswer::kCancel: return DialogResult::kCancelled;
    case PortableDialogAnswer::kChooseNative: *form = OutputForm::kNative; break;
    case PortableDialogAnswer::kChooseCommon: *form = OutputForm::kCommon; break;
    case PortableDialogAnswer::kNotShown: return DialogResult::kNotShown;
  }
  return DialogResult::kAccepted;
}

void PortableSetDialogAnswer(PortableDialogAnswer answer) {
  const Guard guard(Mu()); Ctl().answer = answer; }
uint32_t PortableDialogCount() {
  const Guard guard(Mu()); return Ctl().dialogs; }

// ---------------- Codecs: none of its own; the stream's facts as told.

namespace {

// Counts the call, reads every byte of the stream (a range beyond the
// caller's bytes faults under AddressSanitizer here) and gives the answer
// and facts in force.
PortableCodecAnswer CodecCall(const uint8_t* stream, uint32_t size, EmbeddedKind kind,
                              bool decode, EmbeddedFacts* facts) {
  uint32_t sum = 0;
  for (uint32_t i = 0; stream != nullptr && i < size; ++i) sum += stream[i];
  volatile uint32_t keep = sum;
  static_cast<void>(keep);
  const Guard guard(Mu());
  Controls& c = Ctl();
  ++(decode ? c.codecCalls.decodes : c.codecCalls.facts);
  c.codecCalls.stream = stream;
  c.codecCalls.size = size;
  c.codecCalls.kind = kind;
  *facts = c.codecFacts;
  return stream == nullptr ? PortableCodecAnswer::kNone : c.codec;
}

}  // namespace

void PortableSetEmbeddedCodec(PortableCodecAnswer answer, EmbeddedFacts facts) {
  const Guard guard(Mu());
  Ctl().codec = answer;
  Ctl().codecFacts = facts;
}

PortableEmbeddedCalls PortableEmbeddedCallsSoFar() {
  const Guard guard(Mu()); return Ctl().codecCalls; }

uint8_t PortableEmbeddedSample(uint32_t x, uint32_t y, uint32_t channel, bool hasAlpha) {
  if (channel == 3 && !hasAlpha) return 255;
  return static_cast<uint8_t>(x * 31 + y * 17 + channel * 85 + 1);
}

bool PlatformReadEmbeddedFacts(const uint8_t* stream, uint32_t size, EmbeddedKind kind,
                               EmbeddedFacts* facts) {
  EmbeddedFacts told;
  if (CodecCall(stream, size, kind, false, &told) == PortableCodecAnswer::kNone ||
      facts == nullptr) {
    return false;
  }
  *facts = told;
  return true;
}

// The checks and their order are the Windows codec's, so that what the
// caller gets wrong fails here the same.
bool PlatformDecodeEmbedded(const uint8_t* stream, uint32_t size, EmbeddedKind kind,
                            uint8_t* block, uint32_t blockSize, uint32_t width,
                            uint32_t height, uint16_t bitCount) {
  EmbeddedFacts told;
  const PortableCodecAnswer answer = CodecCall(stream, size, kind, true, &told);
  if (block == nullptr || (bitCount != 24 && bitCount != 32)) return false;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  const uint64_t stride = (uint64_t{width} * bitCount + 31) / 32 * 4;
  if (stride > blockSize / height) return false;
  if (answer == PortableCodecAnswer::kNone) return false;
  if (told.width != width || told.height != height) return false;
  const uint32_t channels = bitCount / 8u;
  const uint32_t rows = answer == PortableCodecAnswer::kDecodes ? height : height / 2;
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* to = block + (height - 1 - y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t ch = 0; ch < channels; ++ch) {
        *to++ = PortableEmbeddedSample(x, y, ch, told.hasAlpha);
      }
    }
  }
  return answer == PortableCodecAnswer::kDecodes;
}
