// What a host relies on beyond the bytes of a picture: the blocks it is
// handed are movable, unlocked, of the stated sizes, and its own to lock and
// free; the picture's text has the stated bytes in a 1024-byte global block;
// every file the module opens is closed again before the call returns, on
// every path; and the small exports answer as a host expects.
//
// The file checks patch the module's import slots for CreateFileA and
// CloseHandle, so that the test sees every open and close and can make the
// module's n-th open of a file fail. GetPicture opens a file once: the probe
// and the rows read it through the same handle, so a second open that
// would fail, as when the file vanishes after the probe, is never made.
#include <algorithm>
#include <set>

#include "tests/wine/loading.h"

namespace {

// ---------------- Import slots of the loaded module

void** FindImportSlot(HMODULE module, const char* dll, const char* function) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The headers and thunks of this process's width: a module loads only
  // into a process of its own.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

bool PatchImport(HMODULE module, const char* function, void* replacement) {
  void** slot = FindImportSlot(module, "KERNEL32.dll", function);
  if (slot == nullptr) return false;
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
  *slot = replacement;
  VirtualProtect(slot, sizeof *slot, old, &old);
  return true;
}

// Every file handle the module opened and not yet closed, and whatever went
// wrong with them.
struct FileLedger {
  int opens = 0;
  int failOpenAt = 0;  // the 1-based open that fails; 0 none
  std::set<HANDLE> open;
  int strayCloses = 0;    // a handle closed that the module did not open
  int writeAccess = 0;    // an open that asked for more than reading
  int unshared = 0;       // an open that does not let other readers in
};
FileLedger g_files;

HANDLE WINAPI LoggedCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                DWORD attributes, HANDLE templateFile) {
  FileLedger& f = g_files;
  if (++f.opens == f.failOpenAt) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if ((access & ~static_cast<DWORD>(GENERIC_READ)) != 0) ++f.writeAccess;
  if ((share & FILE_SHARE_READ) == 0) ++f.unshared;
  HANDLE h = CreateFileA(name, access, share, security, disposition, attributes,
                         templateFile);
  if (h != INVALID_HANDLE_VALUE) f.open.insert(h);
  return h;
}

BOOL WINAPI LoggedCloseHandle(HANDLE h) {
  if (g_files.open.erase(h) == 0) ++g_files.strayCloses;
  return CloseHandle(h);
}

// ---------------- Fixtures

const std::string kBmpFile = "host_contract_test.bmp";
const std::string kOtherFile = "host_contract_test.txt";
const std::string kMissingFile = "host_contract_test_missing.bmp";

// 8 bits per pixel, 5 x 3, 16 colours, 72 dpi both ways.
Layout SmallPicture() {
  Bytes palette, pixels;
  for (int i = 0; i < 16 * 4; ++i) palette.push_back(static_cast<uint8_t>(i * 3 + 1));
  for (int i = 0; i < 8 * 3; ++i) pixels.push_back(static_cast<uint8_t>(i % 16));
  return {.width = 5, .height = 3, .bitCount = 8, .xPels = 2835, .yPels = 2835,
          .clrUsed = 16, .palette = palette, .pixels = pixels};
}

// ---------------- Blocks handed over

// A movable local block, unlocked, of `size` bytes, that the host can lock
// and free. Returns its bytes.
Bytes CheckLocalBlock(HLOCAL h, uint32_t size) {
  if (!CHECK(h != nullptr)) return {};
  const UINT flags = LocalFlags(h);
  CHECK(flags != LMEM_INVALID_HANDLE);
  CHECK_EQ(flags & LMEM_LOCKCOUNT, 0u);
  CHECK_EQ(LocalSize(h), size);
  Bytes bytes(size);
  void* p = LocalLock(h);
  if (size > 0 && CHECK(p != nullptr)) {
    CHECK(p != static_cast<void*>(h));  // movable: the handle is no address
    std::memcpy(bytes.data(), p, size);
  }
  LocalUnlock(h);
  CHECK_EQ(LocalFlags(h) & LMEM_LOCKCOUNT, 0u);
  CHECK(LocalFree(h) == nullptr);
  return bytes;
}

void CheckPictureBlocks(const Plugin& plugin) {
  const Layout fields = SmallPicture();
  const Bytes bmp = Build(fields);
  GuardedImage image(bmp);
  Bytes wantInfo(44 + 16 * 4, 0);
  Poke32(wantInfo, 0, 40);
  Poke32(wantInfo, 4, 5);
  Poke32(wantInfo, 8, 3);
  Poke16(wantInfo, 12, 1);
  Poke16(wantInfo, 14, 8);
  Poke32(wantInfo, 20, 24);
  Poke32(wantInfo, 24, 2835);
  Poke32(wantInfo, 28, 2835);
  Poke32(wantInfo, 32, 16);
  std::memcpy(wantInfo.data() + 40, fields.palette->data(), 64);

  struct Source {
    const char* name;
    const char* buf;
    uint32_t flags;
  };
  for (const Source& s : {Source{"blocks from a file", kBmpFile.c_str(), 0},
                          Source{"blocks from memory", image.data(), 1}}) {
    g_case = s.name;
    HLOCAL hInfo = nullptr;
    HLOCAL hBm = nullptr;
    g_progress = ProgressLog{};
    CHECK_EQ(plugin.GetPicture(s.buf, 0, s.flags, &hInfo, &hBm, LogProgress, 0), 0);
    CHECK_EQ(g_progress.calls, 3);
    CHECK_EQ(CheckLocalBlock(hInfo, 44 + 4 * 16), wantInfo);
    CHECK_EQ(CheckLocalBlock(hBm, 8 * 3), *fields.pixels);
  }
}

// ---------------- The picture's text

void CheckInfoTexts(const Plugin& plugin) {
  const char* kCommon = "89 F0 91 9C 93 78 20";
  const char* kHorizontal = "90 85 95 BD 89 F0 91 9C 93 78 20";
  const char* kVertical = "90 82 92 BC 89 F0 91 9C 93 78 20";
  const std::string dpi = " 64 70 69";
  auto entry = [&](const char* label, const char* digits) {
    std::string s = std::string(label);
    for (const char* d = digits; *d; ++d) {
      char h[4];
      std::snprintf(h, sizeof h, " %02X", *d);
      s += h;
    }
    return s + dpi;
  };
  struct Case {
    const char* name;
    Layout fields;
    uint16_t wantX, wantY;
    std::string wantText;  // hex; empty: no text block at all
  };
  auto with = [](int32_t x, int32_t y) {
    return Layout{.width = 1, .height = 1, .bitCount = 24, .xPels = x, .yPels = y,
                  .palette = Bytes{}, .pixels = Bytes{}};
  };
  const Layout rle{.width = 1, .height = -2, .bitCount = 8, .compression = 1, .xPels = 3780,
                   .yPels = 3780, .palette = Bytes{}, .pixels = Hex("00 01")};
  const Layout os2{.headerSize = 12, .width = 1, .height = -2, .bitCount = 24,
                   .palette = Bytes{}, .pixels = Bytes{}};
  const std::vector<Case> cases = {
      {"no resolution", with(0, 0), 0, 0, ""},
      {"2835 both ways", with(2835, 2835), 72, 72, entry(kCommon, "72")},
      {"2835 and 3780", with(2835, 3780), 72, 96,
       entry(kHorizontal, "72") + " " + entry(kVertical, "96")},
      {"2500 and 7500", with(2500, 7500), 63, 190,
       entry(kHorizontal, "63") + " " + entry(kVertical, "190")},
      {"2147483647 across", with(2147483647, 0), 20102, 0, entry(kHorizontal, "54546054")},
      {"top-down RLE8 at 3780", rle, 96, 96,
       "8F E3 89 BA 94 BD 93 5D 0A 52 4C 45 88 B3 8F 6B 0A " + entry(kCommon, "96")},
      {"top-down OS/2", os2, 0, 0, "4F 53 2F 32 8C 60 8E AE 0A 8F E3 89 BA 94 BD 93 5D 0A"},
  };
  for (const Case& c : cases) {
    g_case = std::string("text: ") + c.name;
    const std::string name = "host_contract_test_info.bmp";
    WriteFileBytes(name, Build(c.fields));
    PictureInfo info;
    std::memset(&info, 0xEE, sizeof info);
    CHECK_EQ(plugin.GetPictureInfo(name.c_str(), 0, 0, &info), 0);
    CHECK_EQ(info.left, 0);
    CHECK_EQ(info.top, 0);
    CHECK_EQ(info.width, c.fields.width);
    CHECK_EQ(info.height, c.fields.height < 0 ? -c.fields.height : c.fields.height);
    CHECK_EQ(info.x_density, c.wantX);
    CHECK_EQ(info.y_density, c.wantY);
    CHECK_EQ(info.colorDepth, c.fields.bitCount);
    if (c.wantText.empty()) {
      CHECK(info.hInfo == nullptr);
      continue;
    }
    HGLOBAL h = info.hInfo;
    if (!CHECK(h != nullptr)) continue;
    CHECK_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    CHECK_EQ(GlobalSize(h), 1024u);
    const void* p = GlobalLock(h);
    CHECK(p != nullptr && p != static_cast<const void*>(h));
    GlobalUnlock(h);
    Bytes want = Hex(c.wantText.c_str());
    want.resize(1024, 0);  // the NUL and the zero fill after it
    CHECK_EQ(GlobalBytes(h), want);
    CHECK(GlobalFree(h) == nullptr);
    DeleteFileA(name.c_str());
  }

  g_case = "text: not a bitmap";
  PictureInfo info;
  std::memset(&info, 0xEE, sizeof info);
  CHECK_EQ(plugin.GetPictureInfo(kOtherFile.c_str(), 0, 0, &info), 2);
  Bytes untouched(sizeof info, 0xEE);
  CHECK_EQ(Bytes(reinterpret_cast<uint8_t*>(&info),
                 reinterpret_cast<uint8_t*>(&info) + sizeof info),
           untouched);
}

// ---------------- Files closed after every call

void CheckFilesClosed(const Plugin& plugin) {
  if (!CHECK(PatchImport(plugin.module, "CreateFileA",
                         reinterpret_cast<void*>(&LoggedCreateFileA))) ||
      !CHECK(PatchImport(plugin.module, "CloseHandle",
                         reinterpret_cast<void*>(&LoggedCloseHandle)))) {
    return;
  }
  HANDLE host = INVALID_HANDLE_VALUE;  // the host's own handle of the file
  struct Case {
    const char* name;
    std::string file;
    int call;  // 0 IsSupported, 1 GetPictureInfo, 2 GetPicture
    uintptr_t selector;
    int cancelAt;
    int failOpenAt;
    int32_t want;
  };
  const std::vector<Case> cases = {
      {"IsSupported, handle 0xFFFF", kBmpFile, 0, 0xFFFF, 0, 0, 1},
      {"IsSupported, the host's handle", kBmpFile, 0, 1, 0, 0, 1},
      {"IsSupported, not a bitmap", kOtherFile, 0, 0xFFFF, 0, 0, 0},
      {"GetPictureInfo", kBmpFile, 1, 0, 0, 0, 0},
      {"GetPictureInfo, not a bitmap", kOtherFile, 1, 0, 0, 0, 2},
      {"GetPicture", kBmpFile, 2, 0, 0, 0, 0},
      {"GetPicture, cancelled at the first row", kBmpFile, 2, 0, 1, 0, 1},
      {"GetPicture, cancelled at the last row", kBmpFile, 2, 0, 3, 0, 1},
      {"GetPicture, not a bitmap", kOtherFile, 2, 0, 0, 0, 2},
      {"GetPicture, a second open would fail", kBmpFile, 2, 0, 0, 2, 0},
      {"GetPicture, the first open fails", kBmpFile, 2, 0, 0, 1, 2},
  };
  for (const Case& c : cases) {
    g_case = std::string("files: ") + c.name;
    g_files = FileLedger{};
    g_files.failOpenAt = c.failOpenAt;
    uintptr_t selector = c.selector;
    if (selector == 1) {
      host = CreateFileA(c.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      SetFilePointer(host, 7, nullptr, FILE_BEGIN);
      selector = reinterpret_cast<uintptr_t>(host);
      CHECK_EQ(selector >> 16, 0u);  // a handle, as the module tells them apart
    }
    int32_t result = -100;
    HLOCAL hInfo = nullptr;
    HLOCAL hBm = nullptr;
    g_progress = ProgressLog{};
    g_progress.cancelAt = c.cancelAt;
    PictureInfo info{};
    switch (c.call) {
      case 0:
        result = plugin.IsSupported(c.file.c_str(), selector);
        break;
      case 1:
        result = plugin.GetPictureInfo(c.file.c_str(), 0, 0, &info);
        if (result == 0 && info.hInfo != nullptr) GlobalFree(info.hInfo);
        break;
      case 2:
        result = plugin.GetPicture(c.file.c_str(), 0, 0, &hInfo, &hBm,
                                   LogProgress, 0);
        if (result == 0) {
          LocalFree(hInfo);
          LocalFree(hBm);
        }
        break;
    }
    CHECK_EQ(result, c.want);
    if (c.cancelAt > 0) CHECK_EQ(g_progress.calls, c.cancelAt);
    CHECK(g_files.opens > 0);  // the module's opens come through the patch
    if (c.call != 0) CHECK_EQ(g_files.opens, 1);  // one open for the whole call
    CHECK(g_files.open.empty());
    CHECK_EQ(g_files.strayCloses, 0);
    CHECK_EQ(g_files.writeAccess, 0);
    CHECK_EQ(g_files.unshared, 0);
    if (host != INVALID_HANDLE_VALUE) {
      // The host's handle is neither moved nor closed.
      CHECK_EQ(SetFilePointer(host, 0, nullptr, FILE_CURRENT), 7u);
      CHECK(CloseHandle(host));
      host = INVALID_HANDLE_VALUE;
    }
    CHECK(OpensExclusively(c.file));
  }
}

// ---------------- The small exports

void CheckPluginInfo(const Plugin& plugin) {
  auto padded = [](const char* hex, size_t n) {
    Bytes b = Hex(hex);
    b.resize(n, 0);
    return b;
  };
  const char* kType = "30 30 49 4E";
  const char* kName = "57 69 6E A5 4F 53 2F 32 20 42 4D 50 20 28 2A 2E 42 4D 50 29";
  struct Row {
    int32_t number;
    int32_t length;
    int32_t want;
    Bytes wantStart;  // the buffer's first bytes afterwards
  };
  const std::vector<Row> rows = {
      {0, 256, 4, padded(kType, 256)},
      {3, 256, 20, padded(kName, 256)},
      {2, 3, 3, Hex("2A 2E 42")},
      {2, 5, 5, Hex("2A 2E 42 4D 50")},
      {2, 6, 5, Hex("2A 2E 42 4D 50 00")},
      {4, 8, 0, Hex("00")},
      {-1, 8, 0, Hex("00")},
      {0, 0, 0, Bytes{}},
      {3, -1, 0, Bytes{}},
  };
  for (const Row& r : rows) {
    g_case = "GetPluginInfo(" + std::to_string(r.number) + ", " +
             std::to_string(r.length) + ")";
    Bytes buf(300, 0xCC);
    CHECK_EQ(plugin.GetPluginInfo(r.number, reinterpret_cast<char*>(buf.data()),
                                  r.length),
             r.want);
    CHECK_EQ(Bytes(buf.begin(), buf.begin() + r.wantStart.size()), r.wantStart);
    // Nothing beyond the buffer's length.
    const size_t room = r.length > 0 ? static_cast<size_t>(r.length) : 0;
    CHECK_EQ(Bytes(buf.begin() + room, buf.end()), Bytes(300 - room, 0xCC));
  }

  // One line that starts with the module's own file name, the one that a
  // host of this width looks for.
  g_case = "GetPluginInfo: the title line";
  Bytes buf(256, 0xCC);
  const int32_t n = plugin.GetPluginInfo(1, reinterpret_cast<char*>(buf.data()), 256);
  CHECK(n > 0 && n < 256);
  if (n > 0 && n < 256) {
    CHECK_EQ(buf[n], 0u);
    for (int i = 0; i < n; ++i) {
      CHECK(buf[i] != 0 && buf[i] != '\n');
    }
    const std::string start = std::string(kModuleName) + " ";
    CHECK_EQ(std::string(buf.begin(), buf.begin() + std::min<size_t>(n, start.size())), start);
  }
  g_case = "GetPluginInfo: no buffer";
  for (int32_t number : {0, 1, 2, 3, 4, -1}) {
    CHECK_EQ(plugin.GetPluginInfo(number, nullptr, 256), 0);
  }
}

void CheckSmallExports(const Plugin& plugin) {
  g_case = "GetPreview";
  HLOCAL a = reinterpret_cast<HLOCAL>(0x1111);
  HLOCAL b = reinterpret_cast<HLOCAL>(0x2222);
  CHECK_EQ(plugin.GetPreview(kBmpFile.c_str(), 0, 0, &a, &b, LogProgress, 0), -1);
  CHECK_EQ(plugin.GetPreview(reinterpret_cast<const char*>(8), 1, 1,
                             reinterpret_cast<HLOCAL*>(12), reinterpret_cast<HLOCAL*>(16),
                             reinterpret_cast<ProgressFn>(20), 24),
           -1);
  CHECK(a == reinterpret_cast<HLOCAL>(0x1111) && b == reinterpret_cast<HLOCAL>(0x2222));

  const Bytes bmp = Build(SmallPicture());
  GuardedImage image(bmp);
  GuardedImage other(Hex("4D 42 36 00 00 00 00 00 00 00 36 00 00 00"));
  const auto at = [](const GuardedImage& g) { return reinterpret_cast<uintptr_t>(g.data()); };
  struct Case {
    const char* name;
    const char* file;
    uintptr_t selector;
    int32_t want;
  };
  const Case cases[] = {
      {"a missing file, handle 0xFFFF", kMissingFile.c_str(), 0xFFFF, 0},
      {"a missing file, handle 0", kMissingFile.c_str(), 0, 0},
      {"a bitmap file, handle 0", kBmpFile.c_str(), 0, 1},
      // In memory the name plays no part, not even as a pointer.
      {"memory, a name that is no pointer", reinterpret_cast<const char*>(1), at(image), 1},
      {"memory that is not a bitmap, a bitmap's name", kBmpFile.c_str(), at(other), 0},
  };
  for (const Case& c : cases) {
    g_case = std::string("IsSupported: ") + c.name;
    CHECK_EQ(plugin.IsSupported(c.file, c.selector), c.want);
  }

  // Only the low three bits of the flags choose the source, and argument 2
  // is never read.
  struct FlagCase {
    const char* buf;
    int32_t len;
    uint32_t flags;
    int32_t want;
  };
  const FlagCase flagCases[] = {
      {kBmpFile.c_str(), 0, 8, 0},        {kBmpFile.c_str(), 0, 0x10, 0},
      {kBmpFile.c_str(), -1, 0xFFFFFFF8u, 0},
      {image.data(), 0, 2, 0},            {image.data(), 0, 7, 0},
      {image.data(), 0x7FFFFFFF, 0x8001, 0},
      {kBmpFile.c_str(), 0, 1, 2},        // the name's bytes are no bitmap
      {image.data(), 0, 8, 2},            // the bitmap's bytes name no file
      {kMissingFile.c_str(), 0, 0, 2},
  };
  for (const FlagCase& c : flagCases) {
    g_case = "flags " + std::to_string(c.flags) + ", argument 2 " + std::to_string(c.len);
    PictureInfo info{};
    CHECK_EQ(plugin.GetPictureInfo(c.buf, c.len, c.flags, &info), c.want);
    if (info.hInfo != nullptr) GlobalFree(info.hInfo);
    HLOCAL hInfo = nullptr;
    HLOCAL hBm = nullptr;
    const int32_t result = plugin.GetPicture(c.buf, c.len, c.flags, &hInfo, &hBm, nullptr, 0);
    CHECK_EQ(result, c.want);
    if (result == 0) {
      CHECK_EQ(LocalSize(hInfo), 44u + 4 * 16);
      LocalFree(hInfo);
      LocalFree(hBm);
    } else {
      CHECK(hInfo == nullptr && hBm == nullptr);  // a failed probe writes nothing
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  WriteFileBytes(kBmpFile, Build(SmallPicture()));
  WriteFileBytes(kOtherFile, Hex("4D 42 36 00 00 00 00 00 00 00 36 00 00 00 28 00"));
  DeleteFileA(kMissingFile.c_str());

  CheckPictureBlocks(plugin);
  CheckInfoTexts(plugin);
  CheckPluginInfo(plugin);
  CheckSmallExports(plugin);
  CheckFilesClosed(plugin);  // last: it patches the module's imports

  DeleteFileA(kBmpFile.c_str());
  DeleteFileA(kOtherFile.c_str());
  return Finish("host_contract_test");
}
