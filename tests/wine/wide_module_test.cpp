// What only the 64-bit module has, through the real pelorin.sph in a 64-bit
// process; the checks that both modules share are the other programs'.
//
//   - The host's record of 32 bytes: two padding bytes after colorDepth,
//     written as zero, the 8-byte text handle at +24, and nothing written
//     beyond the record (the bytes after it hold a marker that must stay).
//   - The host's values at full width: a callback value above 2^32 reaches
//     the callback whole; a memory image's length is read in 64 bits, so
//     that 2^32 + 5 is no five-byte image.
//   - Memory images above the 4 GB line of the address space, and one that
//     runs across it, each ending just before a no-access page: they give
//     what the same bytes give in low memory, and IsSupported takes a head
//     whose address has bits only above the low 16 and the 32 for the
//     pointer it is, not for a handle.
//   - The Unicode exports: files whose names code page 1252 cannot spell
//     (an emoji, CJK, Greek and Polish letters, in a folder of such a name
//     too) load through GetPictureW with the blocks that the same bytes give
//     from memory, GetPictureInfoW and IsSupportedW agree with them (with a
//     handle-like selector, the host's own handle, and a pointer),
//     GetPreviewW answers -1, and GetPluginInfoW gives the four strings in
//     UTF-16 by the same copying rules as the ANSI strings in code page 932.
//     Every file opened by name is closed again after every call.
//
// A crash names the case it happened in and fails the program.
#include "tests/wine/loading.h"

static_assert(kWide, "the 64-bit module's own checks: built in the 64-bit tree only");

namespace {

Plugin g_plugin;

// ---------------- The callback

// The progress log of tests/wine/loading.h: it counts the calls, checks
// every host value that arrives, and cancels at a given call.

// The host's value of most calls: bits in both halves.
constexpr HostValue kLData = 0x123456789ABCDEF0;

// ---------------- Sources and what they give

// Where a call's bitmap comes from, and through which family of exports.
struct Source {
  std::string what;
  bool wide;         // the Unicode exports
  const void* buf;   // file name (char or wchar_t) or memory image
  uint32_t flags;    // 0 by name, 1 in memory
  HostValue len = 0;
};

Source Ansi(const std::string& what, const char* buf, uint32_t flags, HostValue len = 0) {
  return {what, false, buf, flags, len};
}
Source Wide(const std::string& what, const void* buf, uint32_t flags, HostValue len = 0) {
  return {what, true, buf, flags, len};
}

int32_t CallInfo(const Source& s, void* record) {
  auto* info = static_cast<PictureInfo*>(record);
  return s.wide ? g_plugin.GetPictureInfoW(static_cast<const wchar_t*>(s.buf), s.len, s.flags, info)
                : g_plugin.GetPictureInfo(static_cast<const char*>(s.buf), s.len, s.flags, info);
}

int32_t CallPicture(const Source& s, HLOCAL* hInfo, HLOCAL* hBm, HostValue lData) {
  return s.wide ? g_plugin.GetPictureW(static_cast<const wchar_t*>(s.buf), s.len, s.flags, hInfo,
                                     hBm, LogProgress, lData)
                : g_plugin.GetPicture(static_cast<const char*>(s.buf), s.len, s.flags, hInfo,
                                      hBm, LogProgress, lData);
}

// Everything a host receives from GetPictureInfo and GetPicture (the record
// is its 24 bytes before the text handle), and whether a text came at all.
struct Outcome : Received {
  bool hasText = false;

  bool operator==(const Outcome&) const = default;
};

void Print(const char* label, const Outcome& o) {
  std::printf("  %s: GetPictureInfo %d, record %s, text %s,\n"
              "    GetPicture %d, %d calls, info %s,\n    pixels %s\n",
              label, o.infoResult, Show(o.record).c_str(), Show(o.text).c_str(),
              o.pictureResult, o.calls, Show(o.infoBlock).c_str(), Show(o.pixelBlock).c_str());
}

// The record lies in a larger buffer of marker bytes: a successful call
// writes the 32 bytes of the record, its padding as zero, and no byte
// beyond; a failed one writes nothing at all.
constexpr size_t kRecordRoom = 64;
constexpr uint8_t kMarker = 0xA5;

Outcome Take(const Source& s, HostValue lData = kLData, int cancelAt = 0) {
  Outcome o;
  uint8_t room[kRecordRoom];
  std::memset(room, kMarker, sizeof room);
  o.infoResult = CallInfo(s, room);
  if (o.infoResult == 0) {
    o.record.assign(room, room + kRecordBytes);
    CHECK_EQ(room[22], 0u);
    CHECK_EQ(room[23], 0u);
    HGLOBAL text = nullptr;
    std::memcpy(&text, room + 24, sizeof text);  // all 8 bytes of the handle
    o.hasText = text != nullptr;
    if (text != nullptr) {
      CHECK_EQ(GlobalSize(text), 1024u);
      o.text = InfoText(text);
      CHECK(GlobalFree(text) == nullptr);
    }
    CHECK_EQ(Bytes(room + sizeof(PictureInfo), room + sizeof room),
             Bytes(sizeof room - sizeof(PictureInfo), kMarker));
  } else {
    CHECK_EQ(Bytes(room, room + sizeof room), Bytes(sizeof room, kMarker));
  }

  g_progress = ProgressLog{};
  g_progress.want = lData;
  g_progress.cancelAt = cancelAt;
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  o.pictureResult = CallPicture(s, &hInfo, &hBm, lData);
  o.calls = g_progress.calls;
  if (!CHECK_EQ(g_progress.wrong, 0)) {
    std::printf("  the callback got %s, want %s\n", Show(int64_t{g_progress.firstWrong}).c_str(),
                Show(int64_t{lData}).c_str());
  }
  if (o.pictureResult == 0) {
    o.infoBlock = LocalBytes(hInfo);
    o.pixelBlock = LocalBytes(hBm);
    CHECK(LocalFree(hInfo) == nullptr);
    CHECK(LocalFree(hBm) == nullptr);
  } else if (o.pictureResult == 2) {
    CHECK(hInfo == nullptr && hBm == nullptr);
  }
  return o;
}

// `have` must be what `want` is; a difference prints both.
void ExpectSame(const Outcome& have, const Outcome& want) {
  if (have == want) return;
  ++g_failures;
  std::printf("%s: differs from the same bytes in low memory by the ANSI exports\n",
              g_case.c_str());
  Print("have", have);
  Print("want", want);
}

// ---------------- Fixtures

struct Fixture {
  const char* name;
  Bytes bmp;
  bool hasText;
  bool encoded;      // run-length: no progress calls, no cancel
  Bytes wantPixels;  // the pixel block
};

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> out;

  {
    // 5 x 3, 16 colours, 72 dpi: a text.
    Bytes palette, pixels;
    for (int i = 0; i < 16 * 4; ++i) palette.push_back(static_cast<uint8_t>(i * 3 + 1));
    for (int i = 0; i < 8 * 3; ++i) pixels.push_back(static_cast<uint8_t>(i % 16));
    out.push_back({"8-bit at 72 dpi",
                   Build({.width = 5, .height = 3, .bitCount = 8, .xPels = 2835,
                          .yPels = 2835, .clrUsed = 16, .palette = palette, .pixels = pixels}),
                   true, false, pixels});
  }
  {
    // 3 x 5, no resolution: no text, so a null handle.
    Bytes pixels;
    for (int i = 0; i < 12 * 5; ++i) pixels.push_back(static_cast<uint8_t>(i * 7 + 3));
    out.push_back({"24-bit without text",
                   Build({.width = 3, .height = 5, .bitCount = 24, .palette = Bytes{},
                          .pixels = pixels}),
                   false, false, pixels});
  }
  {
    // Top-down RLE4 with a delta to an odd column.
    const Bytes stream = Hex("01 50 00 02 02 01 01 60 00 00 01 70 00 01");
    out.push_back({"top-down RLE4",
                   Build({.width = 8, .height = -3, .bitCount = 4, .compression = 2,
                          .sizeImage = static_cast<uint32_t>(stream.size()), .clrUsed = 2,
                          .palette = Hex("00 00 00 00 FF FF FF 00"), .pixels = stream}),
                   true, true, Hex("70 00 00 00 00 06 00 00 50 00 00 00")});
  }
  return out;
}

// The same bytes in ordinary memory through the ANSI exports: what every
// other source must give. Checked against the fixture itself first.
Outcome Reference(const Fixture& f) {
  const GuardedImage image(f.bmp);
  const Outcome o = Take(Ansi("reference", image.data(), 1));
  CHECK_EQ(o.infoResult, 0);
  CHECK_EQ(o.hasText, f.hasText);
  CHECK_EQ(o.pictureResult, 0);
  CHECK_EQ(o.pixelBlock, f.wantPixels);
  return o;
}

// ---------------- Files with wide names

// True when code page 1252 cannot spell `name`: the ANSI exports could not
// be handed it in a Western European host.
bool Outside1252(const std::wstring& name) {
  BOOL usedDefault = FALSE;
  char out[512];
  WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, out, sizeof out, nullptr,
                      &usedDefault);
  return usedDefault != FALSE;
}

// ---------------- The record and the host's values

void CheckRecordAndValues(const std::vector<Fixture>& fixtures) {
  const std::string file = "wide_module_test.bmp";
  const std::wstring wideFile = L"wide_module_test.bmp";
  for (const Fixture& f : fixtures) {
    g_case = std::string(f.name) + ": reference";
    const Outcome want = Reference(f);
    WriteFileBytes(file, f.bmp);
    const GuardedImage image(f.bmp);
    const auto size = static_cast<HostValue>(f.bmp.size());

    // Every source and family, the record in its marker buffer.
    const Source sources[] = {
        Ansi("ANSI by name", file.c_str(), 0),
        Ansi("ANSI in memory with its length", image.data(), 1, size),
        Wide("Unicode by name", wideFile.c_str(), 0),
        Wide("Unicode in memory", image.data(), 1),
        Wide("Unicode in memory with its length", image.data(), 1, size),
    };
    for (const Source& s : sources) {
      g_case = std::string(f.name) + ": " + s.what;
      ExpectSame(Take(s), want);
      CHECK(OpensExclusively(file));
    }

    // Host values that need all 64 bits, at the callback.
    for (const HostValue lData : {kLData, HostValue{-1}, HostValue{INT64_MIN},
                                  HostValue{0x100000000}, HostValue{0x7FFFFFFFFFFFFFFF}}) {
      for (const Source& s : {Ansi("ANSI in memory", image.data(), 1),
                              Wide("Unicode by name", wideFile.c_str(), 0)}) {
        g_case = std::string(f.name) + ": " + s.what + ", host value " + Show(int64_t{lData});
        ExpectSame(Take(s, lData), want);
      }
    }

    // Lengths read in 64 bits. Each of these leaves the whole image: the
    // host's length where it is at least the image's, and no length where
    // it is not positive. 2^32 + 5 read as 32 bits would be a 5-byte image.
    const HostValue wholeLengths[] = {
        HostValue{0x100000005},          HostValue{0x100000000} + size,
        HostValue{0x100000000},          HostValue{0xFFFFFFFF},
        HostValue{0x80000000},           HostValue{INT64_MAX},
        HostValue{-1},                   HostValue{INT64_MIN},
        HostValue{INT64_MIN} + size,     size + 1,
    };
    for (const HostValue len : wholeLengths) {
      for (bool wide : {false, true}) {
        const Source s = wide ? Wide("Unicode", image.data(), 1, len)
                              : Ansi("ANSI", image.data(), 1, len);
        g_case = std::string(f.name) + ": " + s.what + " in memory, length " +
                 Show(int64_t{len});
        ExpectSame(Take(s), want);
      }
    }
    // What 5 bytes give, which those lengths must not: a file header cut
    // inside its size field has no pixel offset.
    g_case = std::string(f.name) + ": length 5";
    CHECK_EQ(Take(Ansi("ANSI", image.data(), 1, 5)).infoResult, 2);
    CHECK_EQ(Take(Wide("Unicode", image.data(), 1, 5)).infoResult, 2);

    // The callback's answer stops the load, in either family.
    if (!f.encoded) {
      for (const Source& s : {Ansi("ANSI in memory", image.data(), 1),
                              Wide("Unicode by name", wideFile.c_str(), 0)}) {
        g_case = std::string(f.name) + ": " + s.what + ", cancelled at the second row";
        const Outcome o = Take(s, kLData, 2);
        CHECK_EQ(o.pictureResult, 1);
        CHECK_EQ(o.calls, 2);
        CHECK(OpensExclusively(file));
      }
    }
  }

  // Not a bitmap, and no such file: nothing written into the record.
  g_case = "not a bitmap";
  const GuardedImage other(Hex("4D 42 36 00 00 00 00 00 00 00 36 00 00 00"));
  for (const Source& s : {Ansi("ANSI", other.data(), 1), Wide("Unicode", other.data(), 1),
                          Wide("Unicode, no such file", L"wide_module_test_missing.bmp", 0)}) {
    g_case = "not a bitmap: " + s.what;
    const Outcome o = Take(s);
    CHECK_EQ(o.infoResult, 2);
    CHECK_EQ(o.pictureResult, 2);
  }
  DeleteFileA(file.c_str());
}

// ---------------- Memory above the 4 GB line

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// A copy of `bytes` at a chosen place in the address space, ending just
// before a no-access page, so that a read past it faults. The region starts
// at `base` (0: as high as the system gives). `runsAcross` starts it below
// `base` instead and ends the image half its size, in whole pages, above
// `base`: an image of more than two pages then runs across that address,
// and a smaller one lies just above it.
class PlacedImage {
 public:
  PlacedImage(const Bytes& bytes, uintptr_t base, bool runsAcross) {
    const size_t page = 4096;
    size_t below = 0;  // bytes of the region below `base`
    size_t end = 0;    // the image's end, from the region's start
    if (runsAcross) {
      below = RoundUp(bytes.size(), 0x10000);
      end = below + RoundUp(bytes.size() / 2 + 1, page);
    } else {
      end = RoundUp(bytes.size(), page) + page;
    }
    size_ = end + page;
    void* want = reinterpret_cast<void*>(base - below);
    const DWORD type = MEM_RESERVE | MEM_COMMIT | (base == 0 ? MEM_TOP_DOWN : 0);
    base_ = static_cast<uint8_t*>(VirtualAlloc(want, size_, type, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ == nullptr || (base != 0 && base_ != want) ||
        !VirtualProtect(base_ + end, page, PAGE_NOACCESS, &old)) {
      std::printf("cannot place an image at %p: error %lu\n", want, GetLastError());
      std::exit(2);
    }
    data_ = base_ + end - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~PlacedImage() { VirtualFree(base_, 0, MEM_RELEASE); }
  PlacedImage(const PlacedImage&) = delete;
  PlacedImage& operator=(const PlacedImage&) = delete;

  const char* data() const { return reinterpret_cast<const char*>(data_); }
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(data_); }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

void CheckHighMemory(const std::vector<Fixture>& fixtures) {
  struct Place {
    const char* name;
    uintptr_t base;
    bool runsAcross;
  };
  const Place places[] = {
      {"at 0x200000000", 0x200000000, false},
      {"at 0x7FF000000000", 0x7FF000000000, false},
      {"at the top of the address space", 0, false},
      {"across the 4 GB line", 0x100000000, true},
  };
  // A picture large enough that its rows run across the 4 GB line too.
  Bytes rows;
  for (int i = 0; i < 600 * 110; ++i) rows.push_back(static_cast<uint8_t>(i * 13 + i / 600));
  std::vector<Fixture> all = fixtures;
  all.push_back({"24-bit, 200 x 110",
                 Build({.width = 200, .height = 110, .bitCount = 24, .palette = Bytes{},
                        .pixels = rows}),
                 false, false, rows});

  for (const Fixture& f : all) {
    g_case = std::string(f.name) + ": reference";
    const Outcome want = Reference(f);
    const auto size = static_cast<HostValue>(f.bmp.size());
    for (const Place& p : places) {
      const PlacedImage image(f.bmp, p.base, p.runsAcross);
      const std::string where = std::string(f.name) + " " + p.name + ": ";
      g_case = where + "placed";
      CHECK(image.address() + f.bmp.size() > 0x100000000u);
      if (p.runsAcross && f.bmp.size() > 2 * 4096) CHECK(image.address() < 0x100000000u);
      for (const Source& s : {Ansi("ANSI", image.data(), 1), Ansi("ANSI", image.data(), 1, size),
                              Wide("Unicode", image.data(), 1),
                              Wide("Unicode", image.data(), 1, size)}) {
        g_case = where + s.what + (s.len != 0 ? " with its length" : "");
        ExpectSame(Take(s), want);
      }
      // The head in memory: a selector with bits above the low 16 is a
      // pointer however its low 32 bits look (at 0x200000000 and
      // 0x7FF000000000 they are those of a handle). By name the missing
      // file would give 0.
      g_case = where + "IsSupported";
      CHECK_EQ(g_plugin.IsSupported("wide_module_test_missing.bmp", image.address()), 1);
      CHECK_EQ(g_plugin.IsSupportedW(L"wide_module_test_missing.bmp", image.address()), 1);
    }
  }

  // A head that is no bitmap, up there: 0, and no read past its end.
  for (const Place& p : places) {
    g_case = std::string("not a bitmap ") + p.name;
    const PlacedImage other(Hex("4D 42 36 00 00 00 00 00 00 00 36 00 00 00"), p.base,
                            p.runsAcross);
    CHECK_EQ(g_plugin.IsSupported("", other.address()), 0);
    CHECK_EQ(g_plugin.IsSupportedW(L"", other.address()), 0);
    const Outcome o = Take(Wide("Unicode", other.data(), 1));
    CHECK_EQ(o.infoResult, 2);
    CHECK_EQ(o.pictureResult, 2);
  }
}

// ---------------- Unicode names

void CheckUnicodeNames(const std::vector<Fixture>& fixtures) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + L"pelorin-wide-" +
                           std::to_wstring(GetCurrentProcessId()) + L"-\u76EE\u5F55-\u0416";
  if (!CreateDirectoryW(dir.c_str(), nullptr)) {
    std::printf("cannot make a folder with a wide name: error %lu\n", GetLastError());
    std::exit(2);
  }
  struct Name {
    const char* what;
    std::wstring name;
  };
  const Name names[] = {
      {"caf\xC3\xA9-\xF0\x9F\x98\x80.bmp", L"caf\u00E9-\U0001F600.bmp"},
      {"CJK", L"\u753B\u50CF-\u30C6\u30B9\u30C8.bmp"},
      {"Greek and Polish", L"\u03A9\u03BC\u03AD\u03B3\u03B1-\u0141\u00F3d\u017A.bmp"},
      {"a pictograph with its variation selector", L"\U0001F5BC\uFE0F-\u00FC.BMP"},
  };
  const std::wstring missing = dir + L"\\\U0001F600-missing.bmp";
  const std::wstring notBitmap = dir + L"\\\u975E-bmp.bmp";
  WriteFileBytes(notBitmap, Hex("4D 42 36 00 00 00 00 00 00 00 36 00 00 00 28 00"));

  for (const Name& n : names) {
    // Each in the folder of a wide name too, by its full path.
    const std::wstring path = dir + L"\\" + n.name;
    g_case = std::string(n.what) + ": the name";
    CHECK(Outside1252(n.name));
    for (const Fixture& f : fixtures) {
      g_case = std::string(n.what) + ", " + f.name + ": reference";
      const Outcome want = Reference(f);
      WriteFileBytes(path, f.bmp);
      const std::string where = std::string(n.what) + ", " + f.name + ": ";

      g_case = where + "GetPictureW by name";
      ExpectSame(Take(Wide("by name", path.c_str(), 0)), want);
      CHECK(OpensExclusively(path));
      // Only the low three bits of the flags choose.
      g_case = where + "GetPictureW by name, flags 0x18";
      ExpectSame(Take(Wide("by name", path.c_str(), 0x18)), want);
      CHECK(OpensExclusively(path));

      // While the host holds the file open for reading, as a host that has
      // just asked IsSupported with its handle does, the module's opens
      // for reading still succeed, and the host's handle keeps its place.
      HANDLE host = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (CHECK(host != INVALID_HANDLE_VALUE)) {
        SetFilePointer(host, 7, nullptr, FILE_BEGIN);
        const auto handle = reinterpret_cast<uintptr_t>(host);
        g_case = where + "IsSupportedW with the host's handle";
        CHECK_EQ(handle >> 16, 0u);  // a handle, as the module tells them apart
        CHECK_EQ(g_plugin.IsSupportedW(path.c_str(), handle), 1);
        g_case = where + "GetPictureW by name, the host holding the file";
        ExpectSame(Take(Wide("by name", path.c_str(), 0)), want);
        CHECK_EQ(SetFilePointer(host, 0, nullptr, FILE_CURRENT), 7u);
        CHECK(CloseHandle(host));
      }

      g_case = where + "IsSupportedW";
      const GuardedImage head(f.bmp);
      const GuardedImage otherHead(Hex("4D 42 36 00 00 00 00 00 00 00 36 00 00 00"));
      CHECK_EQ(g_plugin.IsSupportedW(path.c_str(), 0xFFFF), 1);
      CHECK_EQ(g_plugin.IsSupportedW(path.c_str(), 0), 1);
      CHECK_EQ(g_plugin.IsSupportedW(missing.c_str(), reinterpret_cast<uintptr_t>(head.data())), 1);
      CHECK_EQ(g_plugin.IsSupportedW(path.c_str(), reinterpret_cast<uintptr_t>(otherHead.data())),
               0);
      CHECK(OpensExclusively(path));

      g_case = where + "GetPreviewW";
      HLOCAL a = reinterpret_cast<HLOCAL>(0x1111);
      HLOCAL b = reinterpret_cast<HLOCAL>(0x2222);
      CHECK_EQ(g_plugin.GetPreviewW(path.c_str(), 0, 0, &a, &b, LogProgress, kLData), -1);
      CHECK(a == reinterpret_cast<HLOCAL>(0x1111) && b == reinterpret_cast<HLOCAL>(0x2222));
      CHECK(OpensExclusively(path));
    }
    CHECK(DeleteFileW(path.c_str()));
  }

  // The first name in the current folder, by its name alone.
  g_case = std::string(names[0].what) + " in the current folder";
  const Outcome want = Reference(fixtures[0]);
  WriteFileBytes(names[0].name, fixtures[0].bmp);
  ExpectSame(Take(Wide("by name", names[0].name.c_str(), 0)), want);
  CHECK_EQ(g_plugin.IsSupportedW(names[0].name.c_str(), 0x1234), 1);
  CHECK(OpensExclusively(names[0].name));
  CHECK(DeleteFileW(names[0].name.c_str()));

  // Wide names that give nothing: no such file, and a file that is no bitmap.
  for (const std::wstring* name : {&missing, &notBitmap}) {
    g_case = name == &missing ? "no such file, a wide name" : "not a bitmap, a wide name";
    CHECK_EQ(g_plugin.IsSupportedW(name->c_str(), 0xFFFF), 0);
    const Outcome o = Take(Wide("by name", name->c_str(), 0));
    CHECK_EQ(o.infoResult, 2);
    CHECK_EQ(o.pictureResult, 2);
  }
  g_case = "GetPreviewW, no argument read";
  CHECK_EQ(g_plugin.GetPreviewW(reinterpret_cast<const wchar_t*>(8), 1, 1,
                              reinterpret_cast<HLOCAL*>(12), reinterpret_cast<HLOCAL*>(16),
                              reinterpret_cast<ProgressFn>(20), 24),
           -1);
  CHECK(OpensExclusively(notBitmap));
  CHECK(DeleteFileW(notBitmap.c_str()));
  CHECK(RemoveDirectoryW(dir.c_str()));
}

// ---------------- GetPluginInfoW

using Units = std::vector<uint16_t>;

Units U16(const wchar_t* s, size_t pad = 0) {
  Units u;
  for (; *s != 0; ++s) u.push_back(static_cast<uint16_t>(*s));
  if (u.size() < pad) u.resize(pad, 0);
  return u;
}

std::string ShowUnits(const Units& u) {
  std::string s = "[" + std::to_string(u.size()) + "]";
  for (size_t i = 0; i < u.size() && i < 48; ++i) {
    char h[8];
    std::snprintf(h, sizeof h, " %04X", u[i]);
    s += h;
  }
  return s;
}

void CheckPluginInfoW() {
  struct Row {
    int32_t number;
    int32_t length;
    int32_t want;
    Units wantStart;  // the buffer's first units afterwards
  };
  const wchar_t* kName = L"Win\uFF65OS/2 BMP (*.BMP)";
  const Row rows[] = {
      {0, 256, 4, U16(L"00IN", 256)},
      {3, 256, 20, U16(kName, 256)},
      {2, 256, 5, U16(L"*.BMP", 256)},
      {2, 3, 3, U16(L"*.B")},
      {2, 5, 5, U16(L"*.BMP")},
      {2, 6, 5, U16(L"*.BMP", 6)},
      {3, 20, 20, U16(kName)},
      {4, 8, 0, Units{0}},
      {-1, 8, 0, Units{0}},
      {0, 0, 0, Units{}},
      {3, -1, 0, Units{}},
  };
  for (const Row& r : rows) {
    g_case = "GetPluginInfoW(" + std::to_string(r.number) + ", " + std::to_string(r.length) + ")";
    std::vector<wchar_t> buf(300, static_cast<wchar_t>(0xCCCC));
    CHECK_EQ(g_plugin.GetPluginInfoW(r.number, buf.data(), r.length), r.want);
    Units start(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.wantStart.size()));
    if (start != r.wantStart) {
      ++g_failures;
      std::printf("%s: have %s, want %s\n", g_case.c_str(), ShowUnits(start).c_str(),
                  ShowUnits(r.wantStart).c_str());
    }
    // Nothing beyond the buffer's length.
    const size_t room = r.length > 0 ? static_cast<size_t>(r.length) : 0;
    for (size_t i = room; i < buf.size(); ++i) {
      if (!CHECK_EQ(static_cast<uint16_t>(buf[i]), 0xCCCCu)) break;
    }
  }

  g_case = "GetPluginInfoW: no buffer";
  for (int32_t number : {0, 1, 2, 3, 4, -1}) {
    CHECK_EQ(g_plugin.GetPluginInfoW(number, nullptr, 256), 0);
  }

  // Each string is its ANSI twin read as code page 932, unit for unit; the
  // title line starts with the module's file name and is one line.
  for (int32_t number = 0; number < 4; ++number) {
    g_case = "GetPluginInfoW(" + std::to_string(number) + ") and its ANSI twin";
    char ansi[256] = {};
    wchar_t wide[256] = {};
    const int32_t bytes = g_plugin.GetPluginInfo(number, ansi, sizeof ansi);
    const int32_t units = g_plugin.GetPluginInfoW(number, wide, 256);
    wchar_t converted[256] = {};
    const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, ansi, bytes, converted, 256);
    CHECK(bytes > 0);
    CHECK_EQ(units, n);
    if (U16(wide) != U16(converted)) {
      ++g_failures;
      std::printf("%s: have %s, want %s\n", g_case.c_str(), ShowUnits(U16(wide)).c_str(),
                  ShowUnits(U16(converted)).c_str());
    }
    if (number == 1) {
      const std::wstring name(kModuleName, kModuleName + sizeof kModuleName - 1);
      CHECK(std::wstring(wide).rfind(name + L" ", 0) == 0);
      CHECK(std::wstring(wide).find(L'\n') == std::wstring::npos);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so that a crash loses nothing that was printed before it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  g_plugin = LoadPlugin(argc, argv);
  SetUnhandledExceptionFilter(ReportCrash);

  const std::vector<Fixture> fixtures = Fixtures();
  CheckRecordAndValues(fixtures);
  CheckHighMemory(fixtures);
  CheckUnicodeNames(fixtures);
  CheckPluginInfoW();
  g_case.clear();
  return Finish("wide_module_test");
}
