// The module file as a host's loader sees it: a DLL of the process's width
// that bears its own file name in its export directory (pelorin.spi, a
// 32-bit PE; pelorin.sph, a 64-bit PE32+ for x86-64; pelorin.spha, the
// same for ARM64), exactly its exports under their
// plain names with the numbers hosts expect (the five of the interface, in
// the 64-bit module their five Unicode twins after them, and then the
// dialogs' ConfigurationDlg), imports from
// KERNEL32 alone, a Japanese version resource (language 0x0411, code page
// 932) that names the file, and what the loader can harden: relocations for
// ASLR, DEP, high-entropy ASLR in the 64-bit module and no SEH handlers in
// the 32-bit one, and no section that is both written and run.
//
// The export and import directories are read from the file's bytes, so that
// nothing the loader adds or hides can stand in for them; the loader and the
// version calls then confirm the same facts from the host's side.
#include <map>

#include "wine_test.h"

namespace {

Bytes ReadWholeFile(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("cannot open %s\n", name);
    std::exit(2);
  }
  Bytes b(GetFileSize(h, nullptr));
  DWORD got = 0;
  ReadFile(h, b.data(), static_cast<DWORD>(b.size()), &got, nullptr);
  CloseHandle(h);
  b.resize(got);
  return b;
}

// A PE image read from its file: section table and RVA lookups, every read
// bounded by the file's size (a read outside it is a failed check, not a
// crash).
class PeFile {
 public:
  explicit PeFile(Bytes bytes) : b_(std::move(bytes)) {
    if (!Has(0, 64) || U16(0) != 0x5A4D) { Fail("no MZ header"); return; }
    nt_ = U32(0x3C);
    if (!Has(nt_, 24 + 2) || U32(nt_) != 0x00004550) { Fail("no PE header"); return; }
    machine_ = U16(nt_ + 4);
    const uint32_t sections = U16(nt_ + 6);
    characteristics_ = U16(nt_ + 22);
    const uint32_t optional = nt_ + 24;
    const uint32_t optionalSize = U16(nt_ + 20);
    magic_ = U16(optional);
    // PE32+ widens the image base and the stack and heap sizes to 64 bits,
    // which moves the data directories 16 bytes on.
    const bool plus = magic_ == 0x020B;
    const uint32_t directoryCountAt = plus ? 108 : 92;
    if (optionalSize < directoryCountAt + 4 || !Has(optional, optionalSize)) {
      Fail("optional header cut short");
      return;
    }
    imageBase_ = plus ? U32(optional + 24) | uint64_t{U32(optional + 28)} << 32
                      : U32(optional + 28);
    imageSize_ = U32(optional + 56);
    dllCharacteristics_ = U16(optional + 70);
    directoryCount_ = U32(optional + directoryCountAt);
    directories_ = optional + directoryCountAt + 4;
    sectionTable_ = optional + optionalSize;
    sectionCount_ = sections;
    if (!Has(sectionTable_, sectionCount_ * 40)) { Fail("section table cut short"); return; }
    ok_ = true;
  }

  bool ok() const { return ok_; }
  uint16_t machine() const { return machine_; }
  uint16_t magic() const { return magic_; }
  uint16_t characteristics() const { return characteristics_; }
  uint16_t dllCharacteristics() const { return dllCharacteristics_; }
  uint64_t imageBase() const { return imageBase_; }
  uint32_t imageSize() const { return imageSize_; }

  struct Section {
    std::string name;
    uint32_t characteristics;
    uint32_t virtualSize;
    uint32_t rawSize;  // bytes stored in the file
  };
  std::vector<Section> Sections() const {
    std::vector<Section> out;
    for (uint32_t s = 0; s < sectionCount_; ++s) {
      const uint32_t at = sectionTable_ + 40 * s;
      std::string name(reinterpret_cast<const char*>(b_.data() + at), 8);
      name.resize(std::strlen(name.c_str()));
      out.push_back({name, U32(at + 36), U32(at + 8), U32(at + 16)});
    }
    return out;
  }

  // Data directory i: {rva, size}, or {0, 0} when absent.
  std::pair<uint32_t, uint32_t> Directory(uint32_t i) const {
    if (i >= directoryCount_ || !Has(directories_ + 8 * i, 8)) return {0, 0};
    return {U32(directories_ + 8 * i), U32(directories_ + 8 * i + 4)};
  }

  // File offset of an RVA, or UINT32_MAX when no section holds it.
  uint32_t Offset(uint32_t rva) const {
    for (uint32_t s = 0; s < sectionCount_; ++s) {
      const uint32_t at = sectionTable_ + 40 * s;
      const uint32_t va = U32(at + 12);
      const uint32_t rawSize = U32(at + 16);
      const uint32_t raw = U32(at + 20);
      if (rva >= va && rva - va < rawSize) return raw + (rva - va);
    }
    return UINT32_MAX;
  }

  uint32_t RvaU32(uint32_t rva) const {
    const uint32_t at = Offset(rva);
    return Has(at, 4) ? U32(at) : 0;
  }
  uint16_t RvaU16(uint32_t rva) const {
    const uint32_t at = Offset(rva);
    return Has(at, 2) ? U16(at) : 0;
  }
  std::string RvaString(uint32_t rva) const {
    std::string s;
    for (uint32_t at = Offset(rva); Has(at, 1) && b_[at] != 0 && s.size() < 256; ++at) {
      s += static_cast<char>(b_[at]);
    }
    return s;
  }

 private:
  bool Has(uint64_t at, uint64_t n) const { return at <= b_.size() && b_.size() - at >= n; }
  uint16_t U16(uint32_t at) const { return static_cast<uint16_t>(Get16(b_, at)); }
  uint32_t U32(uint32_t at) const { return Get32(b_, at); }
  void Fail(const char* why) {
    std::printf("not a PE file: %s\n", why);
    ++g_failures;
  }

  Bytes b_;
  bool ok_ = false;
  uint32_t nt_ = 0;
  uint16_t machine_ = 0;
  uint16_t magic_ = 0;
  uint16_t characteristics_ = 0;
  uint16_t dllCharacteristics_ = 0;
  uint64_t imageBase_ = 0;
  uint32_t imageSize_ = 0;
  uint32_t directoryCount_ = 0;
  uint32_t directories_ = 0;
  uint32_t sectionTable_ = 0;
  uint32_t sectionCount_ = 0;
};

constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kRelocationDirectory = 5;

struct Export {
  const char* name;
  uint32_t ordinal;  // 0: not exported by the module of this width
};
// The five of the interface in both modules; the Unicode twins, numbered
// after them, in the 64-bit module only; ConfigurationDlg, the dialogs'
// export, at the next number in each.
constexpr Export kAllExports[] = {
    {"GetPicture", 1},
    {"GetPreview", 2},
    {"GetPictureInfo", 3},
    {"GetPluginInfo", 4},
    {"IsSupported", 5},
    {"GetPictureW", kWide ? 6u : 0u},
    {"GetPreviewW", kWide ? 7u : 0u},
    {"GetPictureInfoW", kWide ? 8u : 0u},
    {"GetPluginInfoW", kWide ? 9u : 0u},
    {"IsSupportedW", kWide ? 10u : 0u},
    {"ConfigurationDlg", kWide ? 11u : 6u},
};
constexpr uint32_t kExportCount = kWide ? 11 : 6;

void CheckExportDirectory(const PeFile& pe) {
  g_case = "export directory";
  const auto [rva, size] = pe.Directory(kExportDirectory);
  if (!CHECK(rva != 0)) return;
  CHECK_EQ(pe.RvaString(pe.RvaU32(rva + 12)), kModuleName);
  const uint32_t base = pe.RvaU32(rva + 16);
  const uint32_t functions = pe.RvaU32(rva + 20);
  const uint32_t names = pe.RvaU32(rva + 24);
  const uint32_t addressTable = pe.RvaU32(rva + 28);
  const uint32_t nameTable = pe.RvaU32(rva + 32);
  const uint32_t ordinalTable = pe.RvaU32(rva + 36);
  CHECK_EQ(base, 1u);
  CHECK_EQ(functions, kExportCount);
  CHECK_EQ(names, kExportCount);

  // Every name, the number it carries, and its code: inside the image, not
  // a forwarder (a forwarder's RVA points back into the export directory).
  std::map<std::string, uint32_t> found;
  for (uint32_t i = 0; i < names && i < 64; ++i) {
    const std::string name = pe.RvaString(pe.RvaU32(nameTable + 4 * i));
    const uint32_t index = pe.RvaU16(ordinalTable + 2 * i);
    found[name] = base + index;
    const uint32_t code = pe.RvaU32(addressTable + 4 * index);
    g_case = "export " + name;
    CHECK(code != 0);
    CHECK(code < rva || code >= rva + size);
  }
  g_case = "export directory";
  std::map<std::string, uint32_t> want;
  for (const Export& e : kAllExports) {
    if (e.ordinal != 0) want[e.name] = e.ordinal;
  }
  if (found != want) {
    ++g_failures;
    std::printf("%s:%d: exports differ:\n", __FILE__, __LINE__);
    for (const auto& [n, o] : found) std::printf("  have %s @%u\n", n.c_str(), o);
    for (const auto& [n, o] : want) std::printf("  want %s @%u\n", n.c_str(), o);
  }
}

void CheckImportDirectory(const PeFile& pe) {
  g_case = "import directory";
  const auto [rva, size] = pe.Directory(kImportDirectory);
  if (!CHECK(rva != 0)) return;
  std::vector<std::string> dlls;
  for (uint32_t at = rva; dlls.size() < 16; at += 20) {
    const uint32_t nameRva = pe.RvaU32(at + 12);
    if (nameRva == 0 && pe.RvaU32(at + 16) == 0) break;  // the closing entry
    dlls.push_back(pe.RvaString(nameRva));
  }
  CHECK_EQ(dlls.size(), 1u);
  for (const std::string& dll : dlls) CHECK_EQ(dll, "KERNEL32.dll");
  (void)size;
}

// The resource tree: type RT_VERSION (16), then one name, then language
// 0x0411 under it.
void CheckVersionResourceInFile(const PeFile& pe) {
  g_case = "resource directory";
  // A plain copy of the directory's start: lambdas cannot capture a
  // structured binding before C++20 in every compiler (clang 14).
  const auto [rootRva, size] = pe.Directory(kResourceDirectory);
  const uint32_t root = rootRva;
  if (!CHECK(root != 0)) return;
  (void)size;
  // Entries of the directory at `dir` (an offset from the root): {id, entry}.
  auto entries = [&](uint32_t dir) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t count = pe.RvaU16(root + dir + 12) + pe.RvaU16(root + dir + 14);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      out.push_back({pe.RvaU32(root + dir + 16 + 8 * i),
                     pe.RvaU32(root + dir + 16 + 8 * i + 4)});
    }
    return out;
  };
  bool version = false;
  bool japanese = false;
  for (const auto& [type, typeEntry] : entries(0)) {
    if (type != 16 || (typeEntry & 0x80000000u) == 0) continue;
    version = true;
    for (const auto& [name, nameEntry] : entries(typeEntry & 0x7FFFFFFFu)) {
      (void)name;
      if ((nameEntry & 0x80000000u) == 0) continue;
      for (const auto& [language, dataEntry] : entries(nameEntry & 0x7FFFFFFFu)) {
        (void)dataEntry;
        if (language == 0x0411) japanese = true;
      }
    }
  }
  CHECK(version);
  CHECK(japanese);
}

// The version resource through the calls a host would make.
void CheckVersionInfo(const char* path) {
  g_case = "version information";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (!CHECK(size != 0)) return;
  Bytes data(size);
  if (!CHECK(GetFileVersionInfoA(path, 0, size, data.data()))) return;

  void* value = nullptr;
  UINT length = 0;
  if (CHECK(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length))) {
    CHECK_EQ(length, 4u);
    const auto* pair = static_cast<const uint16_t*>(value);
    CHECK_EQ(pair[0], 0x0411u);
    CHECK_EQ(pair[1], 932u);
  }
  if (CHECK(VerQueryValueA(data.data(), "\\", &value, &length))) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    CHECK_EQ(fixed->dwSignature, 0xFEEF04BDu);
    CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  }
  // The texts are the module's own; the string block must be the Japanese
  // one and say something.
  value = nullptr;
  length = 0;
  CHECK(VerQueryValueA(data.data(), "\\StringFileInfo\\041103A4\\FileDescription",
                       &value, &length));
  CHECK(length > 1);
  value = nullptr;
  if (CHECK(VerQueryValueA(data.data(), "\\StringFileInfo\\041103A4\\OriginalFilename",
                           &value, &length))) {
    CHECK_EQ(std::string(static_cast<const char*>(value)), kModuleName);
  }
}

// The loader's view: the same names resolve, each to the code its number
// resolves to; the Unicode names only in the 64-bit module; and no
// decorated name and no further number exists.
void CheckLoaderView(const char* path) {
  g_case = "loader";
  HMODULE m = LoadLibraryA(path);
  if (!CHECK(m != nullptr)) return;
  for (const Export& e : kAllExports) {
    g_case = std::string("loader: ") + e.name;
    FARPROC byName = GetProcAddress(m, e.name);
    if (e.ordinal != 0) {
      FARPROC byNumber = GetProcAddress(m, MAKEINTRESOURCEA(e.ordinal));
      CHECK(byName != nullptr);
      CHECK_EQ(reinterpret_cast<uintptr_t>(byNumber), reinterpret_cast<uintptr_t>(byName));
    } else {
      CHECK(byName == nullptr);
    }
  }
  g_case = "loader";
  for (const char* decorated : {"GetPicture@28", "_GetPicture@28", "_IsSupported@8",
                                "IsSupported@8", "DllEntry@12", "_DllEntry@12", "DllEntry",
                                "GetPictureA", "IsSupportedA", "ConfigurationDlg@8",
                                "_ConfigurationDlg@8", "ConfigurationDlgW"}) {
    CHECK_EQ(reinterpret_cast<uintptr_t>(GetProcAddress(m, decorated)), 0u);
  }
  CHECK_EQ(reinterpret_cast<uintptr_t>(GetProcAddress(m, MAKEINTRESOURCEA(kExportCount + 1))),
           0u);
  CHECK(FreeLibrary(m));
}

// What the loader hardens, from the optional header and the section table:
// ASLR (DYNAMIC_BASE, with relocations to move by) and DEP (NX_COMPAT) in
// both widths; in the 64-bit module high-entropy ASLR (HIGH_ENTROPY_VA),
// which lets the loader place it anywhere in the 64-bit space; in the 32-bit
// one NO_SEH: it registers no exception handlers, so no handler record
// overwritten on the stack can point into it. No section may be both
// writable and executable.
void CheckHardening(const PeFile& pe) {
  g_case = "hardening";
  const uint16_t bits = pe.dllCharacteristics();
  CHECK_EQ(bits & 0x0040, 0x0040);  // DYNAMIC_BASE
  CHECK_EQ(bits & 0x0100, 0x0100);  // NX_COMPAT
  if (kWide) {
    CHECK_EQ(bits & 0x0020, 0x0020);  // HIGH_ENTROPY_VA
  } else {
    CHECK_EQ(bits & 0x0400, 0x0400);  // NO_SEH
  }
  CHECK_EQ(pe.characteristics() & 0x0001, 0);  // relocations not stripped
  CHECK(pe.Directory(kRelocationDirectory).second > 0);
  for (const PeFile::Section& section : pe.Sections()) {
    g_case = "hardening: section " + section.name;
    const uint32_t writeAndRun = 0x80000000u | 0x20000000u;  // MEM_WRITE, MEM_EXECUTE
    CHECK((section.characteristics & writeAndRun) != writeAndRun);
    // Hosts call the module from several threads at once, and each call
    // works on its own stack: the only data the module keeps is the user's
    // setting as it last read it, a few atomic words that start as zeros
    // (.bss, which lld names .data: nothing of it stored in the file). The
    // other writable sections are the ones the loader fills (the import
    // table) and the resources.
    if ((section.characteristics & 0x80000000u) != 0 && section.name != ".idata" &&
        section.name != ".rsrc") {
      CHECK(section.name == ".bss" || section.name == ".data");
      CHECK(section.virtualSize <= 64);
      CHECK_EQ(section.rawSize, 0u);
    }
  }
}

// A host may already use the address the module prefers, and the loader
// then moves it: its relocations must make every address inside it right
// again. The string table of GetPluginInfo and the code that reads a bitmap
// hold such addresses.
void CheckRelocatedLoad(const char* path, const PeFile& pe) {
  g_case = "relocated load";
  void* taken = VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(pe.imageBase())),
                             pe.imageSize(), MEM_RESERVE, PAGE_NOACCESS);
  if (!CHECK(taken != nullptr)) return;
  HMODULE m = LoadLibraryA(path);
  if (CHECK(m != nullptr)) {
    CHECK(reinterpret_cast<uintptr_t>(m) != pe.imageBase());
    const Plugin plugin = PluginExports(m);
    char text[16] = {};
    CHECK_EQ(plugin.GetPluginInfo(2, text, sizeof text), 5);
    CHECK_EQ(std::string(text), "*.BMP");
    const Bytes pixels(16, 0x42);
    const Bytes bmp = Build({.width = 2, .height = 2, .bitCount = 24, .palette = Bytes{},
                             .pixels = pixels});
    CHECK_EQ(plugin.IsSupported(nullptr, reinterpret_cast<uintptr_t>(bmp.data())), 1);
    HLOCAL hInfo = nullptr;
    HLOCAL hBm = nullptr;
    CHECK_EQ(plugin.GetPicture(reinterpret_cast<const char*>(bmp.data()), 0, 1, &hInfo, &hBm,
                     nullptr, 0), 0);
    CHECK_EQ(LocalBytes(hBm), pixels);
    LocalFree(hInfo);
    LocalFree(hBm);
    CHECK(FreeLibrary(m));
  }
  VirtualFree(taken, 0, MEM_RELEASE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s path\\to\\%s\n", argv[0], kModuleName);
    return 2;
  }
  const char* path = argv[1];
  PeFile pe(ReadWholeFile(path));
  if (pe.ok()) {
    g_case = "PE header";
    CHECK_EQ(pe.machine(), kMachine);
    CHECK_EQ(pe.magic(), kWide ? 0x020Bu : 0x010Bu);    // PE32+ or PE32
    CHECK((pe.characteristics() & 0x2000) != 0);  // IMAGE_FILE_DLL
    CheckExportDirectory(pe);
    CheckHardening(pe);
    CheckImportDirectory(pe);
    CheckVersionResourceInFile(pe);
  }
  CheckVersionInfo(path);
  CheckLoaderView(path);
  if (pe.ok()) CheckRelocatedLoad(path, pe);
  return Finish("module_layout_test");
}
