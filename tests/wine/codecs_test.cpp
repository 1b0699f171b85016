// The system codecs' door for JPEG and PNG streams inside bitmaps
// (platform/codecs_win32.cpp), linked into this program directly and run
// over wine's own Windows Imaging Component, on streams that Pillow wrote
// (codec_fixtures.py), against Pillow's own pixels of the same files: PNG
// exactly, JPEG within the tolerance that the manifest gives, since two JPEG
// decoders may round apart.
//
// Beside the pictures: the facts each stream gives; the rows bottom-up with
// their padding untouched; both depths out of every stream; streams of
// another size than the one asked for, of the other kind, and cut short,
// all refused with nothing written past the block or read past the stream
// (each lies just before a no-access page); threads that decode at once
// from the first call on, while the codecs load; and threads that come with
// a single-threaded apartment, the multithreaded one, or none, each of
// which leaves with what it brought.
//
// Usage: codecs_test FOLDER, the folder that codec_fixtures.py wrote.
#include <algorithm>
#include <tuple>

#include "platform/codecs.h"
#include "wine_test.h"

#include <objbase.h>

namespace {

// ---------------- The streams and Pillow's pixels of them

struct Fixture {
  std::string name;
  EmbeddedKind kind;
  uint32_t width;
  uint32_t height;
  bool alpha;
  int tolerance;
  Bytes stream;
  Bytes pixels;  // top row first; blue, green, red, alpha
};

Bytes ReadAll(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::printf("cannot open %s\n", path.c_str());
    std::exit(2);
  }
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return out;
}

std::vector<Fixture> LoadFixtures(const std::string& dir) {
  std::vector<Fixture> out;
  FILE* f = std::fopen((dir + "/manifest.txt").c_str(), "r");
  if (f == nullptr) {
    std::printf("cannot open %s/manifest.txt\n", dir.c_str());
    std::exit(2);
  }
  char name[128];
  unsigned kind, width, height, alpha;
  int tolerance;
  while (std::fscanf(f, "%127s %u %u %u %u %d", name, &kind, &width, &height, &alpha,
                     &tolerance) == 6) {
    Fixture x{name, static_cast<EmbeddedKind>(kind), width, height, alpha != 0, tolerance,
              ReadAll(dir + "/" + name + ".stream"), ReadAll(dir + "/" + name + ".pixels")};
    if (x.pixels.size() != size_t{width} * height * 4) {
      std::printf("%s: the pixels file does not match its size\n", name);
      std::exit(2);
    }
    out.push_back(std::move(x));
  }
  std::fclose(f);
  if (out.empty()) {
    std::printf("no fixtures in %s\n", dir.c_str());
    std::exit(2);
  }
  return out;
}

const Fixture& Named(const std::vector<Fixture>& all, const char* name) {
  for (const Fixture& f : all) {
    if (f.name == name) return f;
  }
  std::printf("no fixture %s\n", name);
  std::exit(2);
}

// ---------------- Where the codec reads and writes

constexpr uint8_t kUntouched = 0xA5;

// A writable block of `size` bytes, filled with kUntouched, whose last byte
// lies just before a no-access page: a write past it faults.
class GuardedBlock {
 public:
  explicit GuardedBlock(uint32_t size) : size_(size) {
    const size_t page = 4096;
    const size_t dataPages = (size_t{size} + page - 1) / page + 1;
    span_ = (dataPages + 1) * page;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ == nullptr ||
        !VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old)) {
      std::printf("cannot set up a no-access page: error %lu\n", GetLastError());
      std::exit(2);
    }
    data_ = base_ + dataPages * page - size;
    std::memset(data_, kUntouched, size);
  }
  ~GuardedBlock() { VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  bool Untouched() const {
    for (uint32_t i = 0; i < size_; ++i) {
      if (data_[i] != kUntouched) return false;
    }
    return true;
  }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t span_ = 0;
  uint32_t size_;
};

uint32_t Stride(uint32_t width, uint16_t bitCount) {
  return static_cast<uint32_t>((uint64_t{width} * bitCount + 31) / 32 * 4);
}

const uint8_t* At(const GuardedImage& image) {
  return reinterpret_cast<const uint8_t*>(image.data());
}

// What a decoded block holds against Pillow's pixels: the largest distance
// of a sample, and the first thing that is no matter of rounding (alpha
// invented or lost, padding written), empty when there is none.
struct Comparison {
  int worst = 0;
  std::string fault;
};

Comparison Compare(const Fixture& f, const uint8_t* block, uint16_t bitCount) {
  Comparison c;
  const uint32_t stride = Stride(f.width, bitCount);
  const uint32_t channels = bitCount / 8u;
  for (uint32_t y = 0; y < f.height && c.fault.empty(); ++y) {
    const uint8_t* row = block + size_t{f.height - 1 - y} * stride;
    for (uint32_t x = 0; x < f.width; ++x) {
      const uint8_t* want = f.pixels.data() + (size_t{y} * f.width + x) * 4;
      for (uint32_t ch = 0; ch < channels; ++ch) {
        const int d = std::abs(int{row[x * channels + ch]} - int{want[ch]});
        // Alpha is no matter of rounding: it is the stream's or 255.
        if (ch == 3 && d != 0) {
          c.fault = "alpha at (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                    std::to_string(row[x * channels + ch]) + ", want " +
                    std::to_string(want[ch]);
          return c;
        }
        c.worst = std::max(c.worst, d);
      }
    }
    for (uint32_t i = f.width * channels; i < stride; ++i) {
      if (row[i] != kUntouched) {
        c.fault = "padding of row " + std::to_string(y) + " written";
        break;
      }
    }
  }
  return c;
}

// One decode of the fixture's whole stream at its own size, into a block of
// exactly the rows' size.
struct Decoded {
  bool ok;
  Comparison comparison;
};

Decoded DecodeWhole(const Fixture& f, uint16_t bitCount) {
  const GuardedImage image(f.stream);
  GuardedBlock block(Stride(f.width, bitCount) * f.height);
  const bool ok = PlatformDecodeEmbedded(At(image), static_cast<uint32_t>(f.stream.size()),
                                         f.kind, block.data(), block.size(), f.width,
                                         f.height, bitCount);
  return {ok, ok ? Compare(f, block.data(), bitCount) : Comparison{}};
}

// ---------------- COM as the host's threads have it

using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
using CoUninitializeFn = void(WINAPI*)();
// APTTYPE and APTTYPEQUALIFIER, as ints.
using CoGetApartmentTypeFn = HRESULT(WINAPI*)(int*, int*);
constexpr int kAptSta = 0, kAptMta = 1, kAptMainSta = 3;
constexpr int kQualifierImplicitMta = 1;

struct Ole {
  CoInitializeExFn initialize;
  CoUninitializeFn uninitialize;
  CoGetApartmentTypeFn apartmentType;  // null where the system has none
};
Ole g_ole;

void LoadOle() {
  HMODULE ole32 = LoadLibraryW(L"ole32.dll");
  if (ole32 == nullptr) {
    std::printf("cannot load ole32.dll\n");
    std::exit(2);
  }
  g_ole.initialize = reinterpret_cast<CoInitializeExFn>(
      reinterpret_cast<void*>(GetProcAddress(ole32, "CoInitializeEx")));
  g_ole.uninitialize = reinterpret_cast<CoUninitializeFn>(
      reinterpret_cast<void*>(GetProcAddress(ole32, "CoUninitialize")));
  g_ole.apartmentType = reinterpret_cast<CoGetApartmentTypeFn>(
      reinterpret_cast<void*>(GetProcAddress(ole32, "CoGetApartmentType")));
  if (g_ole.initialize == nullptr || g_ole.uninitialize == nullptr) {
    std::printf("ole32.dll lacks CoInitializeEx or CoUninitialize\n");
    std::exit(2);
  }
}

// ---------------- Cases

// Each stream's facts, and its pixels at both depths: its alpha where it
// has one and 255 where it has none at 32 bits, the colours alone at 24.
void TestPictures(const std::vector<Fixture>& all) {
  for (const Fixture& f : all) {
    g_case = f.name;
    EmbeddedFacts facts{0xDEAD, 0xBEEF, !f.alpha};
    const GuardedImage image(f.stream);
    CHECK(PlatformReadEmbeddedFacts(At(image), static_cast<uint32_t>(f.stream.size()),
                                    f.kind, &facts));
    CHECK_EQ(facts.width, f.width);
    CHECK_EQ(facts.height, f.height);
    CHECK_EQ(facts.hasAlpha, f.alpha);
    for (uint16_t bitCount : {uint16_t{24}, uint16_t{32}}) {
      g_case = f.name + " at " + std::to_string(bitCount) + " bits";
      const Decoded d = DecodeWhole(f, bitCount);
      CHECK(d.ok);
      CHECK_EQ(d.comparison.fault, std::string());
      CHECK(d.comparison.worst <= f.tolerance);
      if (f.tolerance > 0) {
        std::printf("%s: largest distance from Pillow's samples %d (tolerance %d)\n",
                    g_case.c_str(), d.comparison.worst, f.tolerance);
      }
    }
  }
  g_case.clear();
}

// Calls that must fail before anything is written: another size than the
// stream's, a depth that is neither 24 nor 32, a block too small by a byte
// or sizes whose rows no 32-bit block holds, no stream, another kind.
void TestRefusals(const std::vector<Fixture>& all) {
  const Fixture& png = Named(all, "png_rgb");
  const Fixture& jpeg = Named(all, "jpeg_444");
  struct Case {
    const char* what;
    const Fixture* f;
    EmbeddedKind kind;
    uint32_t width;
    uint32_t height;
    uint16_t bitCount;
    int64_t blockShort;  // bytes fewer than the rows need
  };
  const auto kPng = EmbeddedKind::kPng;
  const auto kJpeg = EmbeddedKind::kJpeg;
  const uint32_t pw = png.width, ph = png.height, jw = jpeg.width, jh = jpeg.height;
  const Case cases[] = {
      {"PNG one column wider", &png, kPng, pw + 1, ph, 24, 0},
      {"PNG one column narrower", &png, kPng, pw - 1, ph, 24, 0},
      {"PNG one row taller", &png, kPng, pw, ph + 1, 32, 0},
      {"PNG one row shorter", &png, kPng, pw, ph - 1, 32, 0},
      {"JPEG one column wider", &jpeg, kJpeg, jw + 1, jh, 24, 0},
      {"JPEG one row shorter", &jpeg, kJpeg, jw, jh - 1, 24, 0},
      {"JPEG width and height swapped", &jpeg, kJpeg, jh, jw, 24, 0},
      {"PNG labelled JPEG", &png, kJpeg, pw, ph, 24, 0},
      {"JPEG labelled PNG", &jpeg, kPng, jw, jh, 24, 0},
      {"an unknown kind", &png, static_cast<EmbeddedKind>(3), pw, ph, 24, 0},
      {"8 bits", &png, kPng, pw, ph, 8, 0},
      {"16 bits", &png, kPng, pw, ph, 16, 0},
      {"0 bits", &png, kPng, pw, ph, 0, 0},
      {"64 bits", &png, kPng, pw, ph, 64, 0},
      {"a block one byte short, 24 bits", &png, kPng, pw, ph, 24, 1},
      {"a block one byte short, 32 bits", &jpeg, kJpeg, jw, jh, 32, 1},
      {"width 0", &png, kPng, 0, ph, 24, 0},
      {"height 0", &png, kPng, pw, 0, 24, 0},
  };
  for (const Case& c : cases) {
    g_case = c.what;
    const GuardedImage image(c.f->stream);
    const uint32_t size = static_cast<uint32_t>(c.f->stream.size());
    const uint64_t need = uint64_t{Stride(c.width, c.bitCount == 0 ? 24 : c.bitCount)} *
                          (c.height == 0 ? 1 : c.height);
    GuardedBlock block(static_cast<uint32_t>(need - static_cast<uint64_t>(c.blockShort)));
    CHECK(!PlatformDecodeEmbedded(At(image), size, c.kind, block.data(), block.size(),
                                  c.width, c.height, c.bitCount));
    CHECK(block.Untouched());
  }

  // Rows that no 32-bit block holds: each product must be checked, not
  // formed; a block of 64 bytes stands for any real one.
  struct Huge {
    uint32_t width;
    uint32_t height;
    uint16_t bitCount;
  };
  const Huge huge[] = {{0x7FFFFFFF, 0x7FFFFFFF, 32}, {0x40000000, 1, 32},
                       {0x10000, 0x10000, 32},       {0x80000000u, 1, 24},
                       {1, 0x80000000u, 24},         {0xFFFFFFFFu, 0xFFFFFFFFu, 24}};
  for (const Huge& h : huge) {
    g_case = "rows of " + std::to_string(h.width) + " by " + std::to_string(h.height);
    const GuardedImage image(png.stream);
    GuardedBlock block(64);
    CHECK(!PlatformDecodeEmbedded(At(image), static_cast<uint32_t>(png.stream.size()),
                                  EmbeddedKind::kPng, block.data(), 0xFFFFFFFFu, h.width,
                                  h.height, h.bitCount));
    CHECK(block.Untouched());
  }

  g_case = "no stream";
  {
    GuardedBlock block(Stride(pw, 24) * ph);
    EmbeddedFacts facts{};
    CHECK(!PlatformReadEmbeddedFacts(nullptr, 100, kPng, &facts));
    CHECK(!PlatformDecodeEmbedded(nullptr, 100, kPng, block.data(), block.size(), pw, ph, 24));
    const GuardedImage image(png.stream);
    CHECK(!PlatformReadEmbeddedFacts(At(image), 0, kPng, &facts));
    CHECK(!PlatformDecodeEmbedded(At(image), 0, kPng, block.data(), block.size(), pw, ph, 24));
    CHECK(!PlatformDecodeEmbedded(At(image), static_cast<uint32_t>(png.stream.size()), kPng,
                                  nullptr, block.size(), pw, ph, 24));
    CHECK(block.Untouched());
  }

  for (const auto& [what, f, kind] :
       {std::tuple{"PNG labelled JPEG", &png, kJpeg},
        std::tuple{"JPEG labelled PNG", &jpeg, kPng}}) {
    g_case = std::string(what) + ", facts";
    const GuardedImage image(f->stream);
    EmbeddedFacts facts{1, 2, true};
    CHECK(!PlatformReadEmbeddedFacts(At(image), static_cast<uint32_t>(f->stream.size()), kind,
                                     &facts));
    CHECK_EQ(facts.width, 1u);
  }
  g_case.clear();
}

// Where a stream's image data ends: the end of the last IDAT chunk of a PNG
// stream, the end-of-image marker of a JPEG one. A cut before it loses rows.
uint32_t ImageDataEnd(const Fixture& f) {
  const Bytes& b = f.stream;
  if (f.kind == EmbeddedKind::kJpeg) {
    for (size_t i = b.size() - 1; i > 0; --i) {
      if (b[i - 1] == 0xFF && b[i] == 0xD9) return static_cast<uint32_t>(i - 1);
    }
    return static_cast<uint32_t>(b.size());
  }
  uint32_t end = 8;
  for (size_t at = 8; at + 8 <= b.size();) {
    const uint32_t length = uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 |
                            uint32_t{b[at + 2]} << 8 | b[at + 3];
    const size_t next = at + 12 + length;
    if (std::memcmp(&b[at + 4], "IDAT", 4) == 0) end = static_cast<uint32_t>(next);
    at = next;
  }
  return end;
}

// Streams cut short, each ending just before a no-access page: every cut
// that loses image data fails the decode; no cut reads past the stream or
// writes past the block. A cut after the image data (the end chunk or
// marker lost) may decode or not.
void TestCutStreams(const std::vector<Fixture>& all) {
  for (const Fixture& f : all) {
    const uint32_t dataEnd = ImageDataEnd(f);
    std::vector<uint32_t> cuts = {1, 2, 3, 7, 8, 16, 33};
    for (uint32_t k = 1; k < 16; ++k) cuts.push_back(dataEnd * k / 16);
    cuts.push_back(dataEnd - 1);
    for (uint32_t k = dataEnd; k < f.stream.size(); k += 3) cuts.push_back(k);
    int acceptedAfterData = 0;
    for (uint32_t cut : cuts) {
      if (cut >= f.stream.size()) continue;
      g_case = f.name + " cut to " + std::to_string(cut) + " of " +
               std::to_string(f.stream.size()) + " bytes";
      const Bytes part(f.stream.begin(), f.stream.begin() + cut);
      const GuardedImage image(part);
      EmbeddedFacts facts{};
      PlatformReadEmbeddedFacts(At(image), cut, f.kind, &facts);
      const uint16_t bitCount = f.alpha ? 32 : 24;
      GuardedBlock block(Stride(f.width, bitCount) * f.height);
      const bool ok = PlatformDecodeEmbedded(At(image), cut, f.kind, block.data(),
                                             block.size(), f.width, f.height, bitCount);
      // The zlib stream's last bytes are its checksum, which a decoder
      // that has all the rows may not read.
      if (cut + 8 < dataEnd) {
        CHECK(!ok);
      } else if (ok) {
        ++acceptedAfterData;
        CHECK_EQ(Compare(f, block.data(), bitCount).fault, std::string());
      }
    }
    std::printf("%s: %d cut(s) at or after the image data's end decoded\n", f.name.c_str(),
                acceptedAfterData);
  }
  g_case.clear();
}

// ---------------- What calls leave behind

// Calls that succeed and calls that fail at each step (the kind, the size,
// a cut stream) leave no handle and no heap block behind: every interface
// is released on every path. The codecs' and COM's caches fill on the first
// calls, which come before the count; a leak per call would be hundreds of
// blocks here. The cut stream is a JPEG one: wine's PNG decoder leaks its
// table of row pointers (4 bytes a row) whenever a stream breaks inside its
// image data, whatever its caller releases.
void TestNothingLeft(const std::vector<Fixture>& all) {
  g_case = "what calls leave behind";
  const Fixture& png = Named(all, "png_rgba");
  const Fixture& jpeg = Named(all, "jpeg_444");
  auto round = [&] {
    for (const Fixture* f : {&png, &jpeg}) {
      const uint32_t size = static_cast<uint32_t>(f->stream.size());
      const GuardedImage image(f->stream);
      GuardedBlock block(Stride(f->width, 32) * f->height);
      EmbeddedFacts facts{};
      const EmbeddedKind other =
          f->kind == EmbeddedKind::kPng ? EmbeddedKind::kJpeg : EmbeddedKind::kPng;
      PlatformReadEmbeddedFacts(At(image), size, f->kind, &facts);
      PlatformDecodeEmbedded(At(image), size, f->kind, block.data(), block.size(), f->width,
                             f->height, 32);
      PlatformDecodeEmbedded(At(image), size, f->kind, block.data(), block.size(), f->width,
                             f->height, 24);
      PlatformDecodeEmbedded(At(image), size, other, block.data(), block.size(), f->width,
                             f->height, 32);
      PlatformDecodeEmbedded(At(image), size, f->kind, block.data(), block.size(),
                             f->width - 1, f->height, 32);
      if (f->kind == EmbeddedKind::kJpeg) {
        PlatformDecodeEmbedded(At(image), size * 3 / 4, f->kind, block.data(), block.size(),
                               f->width, f->height, 32);
      }
    }
  };
  for (int i = 0; i < 3; ++i) round();
  const DWORD handles = HandleCount();
  const HeapUse heap = HeapsInUse();
  constexpr int kCountedRounds = 40;
  for (int i = 0; i < kCountedRounds; ++i) round();
  const DWORD handlesAfter = HandleCount();
  const HeapUse heapAfter = HeapsInUse();
  CHECK(handlesAfter <= handles + 2);
  CHECK(heapAfter.blocks <= heap.blocks + 16);
  std::printf("%d rounds of 11 calls: handles %lu -> %lu, heap blocks %zu -> %zu\n",
              kCountedRounds, static_cast<unsigned long>(handles),
              static_cast<unsigned long>(handlesAfter),
              static_cast<size_t>(heap.blocks), static_cast<size_t>(heapAfter.blocks));
  g_case.clear();
}

// ---------------- Threads at once

constexpr int kCrowd = 6;
constexpr int kRounds = 8;

struct Crowd {
  const std::vector<Fixture>* all;
  HANDLE start;
  int failures = 0;
  std::string first;
};

DWORD WINAPI CrowdWorker(void* arg) {
  auto* c = static_cast<Crowd*>(arg);
  WaitForSingleObject(c->start, INFINITE);
  for (int round = 0; round < kRounds; ++round) {
    for (const Fixture& f : *c->all) {
      const uint16_t bitCount = (round & 1) ? 32 : 24;
      EmbeddedFacts facts{};
      const GuardedImage image(f.stream);
      const bool factsOk = PlatformReadEmbeddedFacts(
          At(image), static_cast<uint32_t>(f.stream.size()), f.kind, &facts);
      const Decoded d = DecodeWhole(f, bitCount);
      if (!factsOk || facts.width != f.width || !d.ok || !d.comparison.fault.empty() ||
          d.comparison.worst > f.tolerance) {
        if (c->failures++ == 0) c->first = f.name + " in round " + std::to_string(round);
      }
    }
  }
  return 0;
}

// Threads with no COM of their own, all let go at once before this process
// has decoded anything: they race to load the codecs, then decode side by
// side, and each gets every picture right.
void TestCrowd(const std::vector<Fixture>& all) {
  g_case = "threads at once";
  const HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Crowd crowds[kCrowd];
  HANDLE threads[kCrowd];
  for (int t = 0; t < kCrowd; ++t) {
    crowds[t].all = &all;
    crowds[t].start = start;
    threads[t] = CreateThread(nullptr, 0, CrowdWorker, &crowds[t], 0, nullptr);
    if (threads[t] == nullptr) {
      std::printf("CreateThread failed: error %lu\n", GetLastError());
      std::exit(2);
    }
  }
  SetEvent(start);
  CHECK_EQ(WaitForMultipleObjects(kCrowd, threads, TRUE, 120000), WAIT_OBJECT_0);
  for (int t = 0; t < kCrowd; ++t) {
    CloseHandle(threads[t]);
    if (!CHECK_EQ(crowds[t].failures, 0)) std::printf("  first: %s\n", crowds[t].first.c_str());
  }
  CloseHandle(start);
  g_case.clear();
}

// ---------------- The host's apartments

enum class Apartment { kNone, kSingle, kMulti };

struct ApartmentRun {
  Apartment apartment;
  const Fixture* f;
  std::vector<std::string> problems;
};

void Expect(ApartmentRun& r, bool ok, const std::string& what) {
  if (!ok) r.problems.push_back(what);
}

DWORD WINAPI ApartmentWorker(void* arg) {
  auto* r = static_cast<ApartmentRun*>(arg);
  if (r->apartment != Apartment::kNone) {
    const DWORD model =
        r->apartment == Apartment::kSingle ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    Expect(*r, g_ole.initialize(nullptr, model) == S_OK, "the host's CoInitializeEx");
  }
  const uint16_t bitCount = r->f->alpha ? 32 : 24;
  const Decoded d = DecodeWhole(*r->f, bitCount);
  Expect(*r, d.ok && d.comparison.fault.empty() && d.comparison.worst <= r->f->tolerance,
         "the picture decodes right");

  int type = -1, qualifier = -1;
  const HRESULT typeResult =
      g_ole.apartmentType ? g_ole.apartmentType(&type, &qualifier) : E_NOTIMPL;
  switch (r->apartment) {
    case Apartment::kNone:
      // Nothing is left behind: the thread may still choose either model.
      if (g_ole.apartmentType) {
        Expect(*r, typeResult == CO_E_NOTINITIALIZED ||
                       (typeResult == S_OK && qualifier == kQualifierImplicitMta),
               "no apartment of its own afterwards (CoGetApartmentType " +
                   std::to_string(static_cast<uint32_t>(typeResult)) + ")");
      }
      Expect(*r, g_ole.initialize(nullptr, COINIT_APARTMENTTHREADED) == S_OK,
             "a single-threaded apartment still to be had");
      g_ole.uninitialize();
      break;
    case Apartment::kSingle:
      if (g_ole.apartmentType) {
        Expect(*r, typeResult == S_OK && (type == kAptSta || type == kAptMainSta),
               "still single-threaded afterwards");
      }
      Expect(*r, g_ole.initialize(nullptr, COINIT_MULTITHREADED) == RPC_E_CHANGED_MODE,
             "the multithreaded model refused afterwards");
      // One CoUninitialize, the host's, ends the apartment: the module
      // added no reference and took none away.
      g_ole.uninitialize();
      Expect(*r, g_ole.initialize(nullptr, COINIT_MULTITHREADED) == S_OK,
             "no apartment after the host's one CoUninitialize");
      g_ole.uninitialize();
      break;
    case Apartment::kMulti:
      if (g_ole.apartmentType) {
        Expect(*r, typeResult == S_OK && type == kAptMta && qualifier != kQualifierImplicitMta,
               "still in the multithreaded apartment afterwards");
      }
      Expect(*r, g_ole.initialize(nullptr, COINIT_APARTMENTTHREADED) == RPC_E_CHANGED_MODE,
             "the single-threaded model refused afterwards");
      g_ole.uninitialize();
      Expect(*r, g_ole.initialize(nullptr, COINIT_APARTMENTTHREADED) == S_OK,
             "no apartment after the host's one CoUninitialize");
      g_ole.uninitialize();
      break;
  }
  return 0;
}

// Each thread alone, so that no other thread's multithreaded apartment
// stands around it.
void TestApartments(const std::vector<Fixture>& all) {
  if (g_ole.apartmentType == nullptr) {
    std::printf("CoGetApartmentType missing: apartments told by CoInitializeEx alone\n");
  }
  const struct {
    const char* what;
    Apartment apartment;
  } kinds[] = {{"a thread without COM", Apartment::kNone},
               {"a single-threaded apartment", Apartment::kSingle},
               {"the multithreaded apartment", Apartment::kMulti}};
  for (const auto& k : kinds) {
    for (const char* name : {"png_rgba", "jpeg_444"}) {
      g_case = std::string(k.what) + ", " + name;
      ApartmentRun run{k.apartment, &Named(all, name), {}};
      HANDLE t = CreateThread(nullptr, 0, ApartmentWorker, &run, 0, nullptr);
      CHECK_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
      CloseHandle(t);
      for (const std::string& p : run.problems) {
        ++g_failures;
        std::printf("%s: %s\n", g_case.c_str(), p.c_str());
      }
    }
  }
  g_case.clear();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  SetUnhandledExceptionFilter(ReportCrash);
  if (argc < 2) {
    std::printf("usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::vector<Fixture> all = LoadFixtures(argv[1]);
  LoadOle();
  // First, while the codecs are not yet loaded.
  TestCrowd(all);
  TestPictures(all);
  TestRefusals(all);
  TestCutStreams(all);
  TestApartments(all);
  TestNothingLeft(all);
  return Finish("codecs_test");
}
