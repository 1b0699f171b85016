// ConfigurationDlg of the real module, driven as a user drives it: the test
// opens each dialog, finds its window, reads it, sets the choice and presses
// OK or Cancel, all from a timer that the dialog's own message loop runs on
// the test's thread. Then it looks at what was written where:
//   - the about box and the settings dialog open modal to the host's window
//     (or to none), in the language of the user's interface (argument 2:
//     "en" or "ja"), and close with 0; any other function number opens
//     nothing and gives -1;
//   - the settings dialog shows the setting as it stands; OK writes the
//     choice to pelorin.ini beside the module, or under %APPDATA%\pelorin
//     when that cannot be written, and Cancel writes nothing;
//   - the file, read afresh on every call: an absent, empty, unreadable or
//     garbled one gives the default, the one beside the module comes first,
//     and GetPicture honours it: with output=common every picture of the
//     sound set that loads is 8-bit with 256 colour entries or 24-bit, in
//     the colours of the default output; with output=native, byte for byte
//     the default output;
//   - USER32 is not loaded by loading the module or by a call that opens no
//     dialog: the module imports KERNEL32 alone and loads USER32 for a
//     dialog only.
//
// The module is copied into folders of the test's own, and the test's
// process points APPDATA at one of them, so that nothing it writes reaches
// another test. The test's own USER32 calls go through LoadLibrary as well,
// after the first check.
#include "plugin/version.h"
#include "tests/common/dib_colour.h"
#include "wine_test.h"

namespace {

// ---------------- USER32, for the test's side

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  FARPROC f = GetProcAddress(module, name);
  if (f == nullptr) {
    std::printf("USER32 has no %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(f));
}

struct Ui {
  BOOL(WINAPI* EnumThreadWindows)(DWORD, WNDENUMPROC, LPARAM);
  BOOL(WINAPI* EnumChildWindows)(HWND, WNDENUMPROC, LPARAM);
  int(WINAPI* GetClassNameW)(HWND, LPWSTR, int);
  int(WINAPI* GetWindowTextW)(HWND, LPWSTR, int);
  LONG(WINAPI* GetWindowLongW)(HWND, int);
  LRESULT(WINAPI* SendMessageW)(HWND, UINT, WPARAM, LPARAM);
  UINT_PTR(WINAPI* SetTimer)(HWND, UINT_PTR, UINT, TIMERPROC);
  BOOL(WINAPI* KillTimer)(HWND, UINT_PTR);
  HWND(WINAPI* GetWindow)(HWND, UINT);
  HWND(WINAPI* GetDlgItem)(HWND, int);
  BOOL(WINAPI* IsWindowVisible)(HWND);
  BOOL(WINAPI* IsWindowEnabled)(HWND);
  HWND(WINAPI* CreateWindowExW)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND,
                                HMENU, HINSTANCE, LPVOID);
  BOOL(WINAPI* DestroyWindow)(HWND);
};
Ui g_ui;

void LoadUi() {
  HMODULE m = LoadLibraryW(L"user32.dll");
  if (m == nullptr) {
    std::printf("cannot load USER32\n");
    std::exit(2);
  }
#define PELORIN_UI(name) g_ui.name = Lookup<decltype(g_ui.name)>(m, #name)
  PELORIN_UI(EnumThreadWindows);
  PELORIN_UI(EnumChildWindows);
  PELORIN_UI(GetClassNameW);
  PELORIN_UI(GetWindowTextW);
  PELORIN_UI(GetWindowLongW);
  PELORIN_UI(SendMessageW);
  PELORIN_UI(SetTimer);
  PELORIN_UI(KillTimer);
  PELORIN_UI(GetWindow);
  PELORIN_UI(GetDlgItem);
  PELORIN_UI(IsWindowVisible);
  PELORIN_UI(IsWindowEnabled);
  PELORIN_UI(CreateWindowExW);
  PELORIN_UI(DestroyWindow);
#undef PELORIN_UI
}

// UTF-16 to UTF-8, for the messages.
std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// ---------------- One dialog, seen and driven from a timer

struct Control {
  std::wstring className;
  std::wstring text;
  LONG style;
  HWND window;
};

struct Seen {
  bool found = false;
  std::wstring title;
  HWND owner = nullptr;
  bool ownerEnabled = true;  // while the dialog was up
  std::vector<Control> controls;
  std::vector<bool> radiosChecked;  // as the dialog opened
};

// What the timer does to the dialog: click the n-th choice (0: none), then
// press a button.
struct Script {
  int choose = 0;
  int press = IDCANCEL;
};

Script g_script;
Seen g_seen;
int g_ticks = 0;
HWND g_dialog = nullptr;

std::wstring TextOf(HWND w) {
  wchar_t text[512] = {};
  g_ui.GetWindowTextW(w, text, 512);
  return text;
}
std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  g_ui.GetClassNameW(w, name, 64);
  return name;
}

BOOL CALLBACK FindDialog(HWND w, LPARAM) {
  if (ClassOf(w) == L"#32770" && g_ui.IsWindowVisible(w)) {
    g_dialog = w;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK AddControl(HWND w, LPARAM) {
  g_seen.controls.push_back({ClassOf(w), TextOf(w), g_ui.GetWindowLongW(w, GWL_STYLE), w});
  return TRUE;
}

bool IsRadio(const Control& c) {
  return (c.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON || (c.style & BS_TYPEMASK) == BS_RADIOBUTTON;
}

std::vector<HWND> Radios() {
  std::vector<HWND> out;
  for (const Control& c : g_seen.controls) {
    if (ClassOf(c.window) == L"Button" && IsRadio(c)) out.push_back(c.window);
  }
  return out;
}

void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD) {
  g_dialog = nullptr;
  g_ui.EnumThreadWindows(GetCurrentThreadId(), FindDialog, 0);
  if (g_dialog == nullptr) {
    if (++g_ticks > 1000) g_ui.KillTimer(nullptr, timer);  // ten seconds: give up
    return;
  }
  g_ui.KillTimer(nullptr, timer);
  g_seen.found = true;
  g_seen.title = TextOf(g_dialog);
  g_seen.owner = g_ui.GetWindow(g_dialog, GW_OWNER);
  g_seen.ownerEnabled = g_seen.owner == nullptr || g_ui.IsWindowEnabled(g_seen.owner);
  g_ui.EnumChildWindows(g_dialog, AddControl, 0);
  const std::vector<HWND> radios = Radios();
  for (HWND r : radios) {
    g_seen.radiosChecked.push_back(g_ui.SendMessageW(r, BM_GETCHECK, 0, 0) == BST_CHECKED);
  }
  if (g_script.choose > 0 && static_cast<size_t>(g_script.choose) <= radios.size()) {
    g_ui.SendMessageW(radios[g_script.choose - 1], BM_CLICK, 0, 0);
  }
  HWND button = g_ui.GetDlgItem(g_dialog, g_script.press);
  if (button != nullptr) {
    g_ui.SendMessageW(button, BM_CLICK, 0, 0);
  } else {
    g_ui.SendMessageW(g_dialog, WM_COMMAND, static_cast<WPARAM>(g_script.press), 0);
  }
}

// Calls ConfigurationDlg with a timer that drives the dialog it opens.
int32_t RunDialog(const Plugin& plugin, HWND parent, int32_t fnc, Script script, Seen& seen) {
  g_script = script;
  g_seen = Seen{};
  g_ticks = 0;
  const UINT_PTR timer = g_ui.SetTimer(nullptr, 0, 10, Tick);
  const int32_t result = plugin.ConfigurationDlg(parent, fnc);
  g_ui.KillTimer(nullptr, timer);
  seen = g_seen;
  return result;
}

// ---------------- Files and folders of the test's own

std::wstring g_work;  // ends in a backslash

std::wstring Widen(const std::string& s) {
  return std::wstring(s.begin(), s.end());  // ASCII only
}

void MakeFolder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    std::printf("cannot make %s: error %lu\n", Narrow(path).c_str(), GetLastError());
    std::exit(2);
  }
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Remove(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

std::string FileText(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<none>";
  char buf[4096];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return std::string(buf, got);
}

// The folders: the module's own, and the application-data folder that the
// test's process names in APPDATA.
struct Places {
  std::wstring folder;   // the module's folder
  std::wstring module;   // the module's copy in it
  std::wstring besideIni;
  std::wstring appData;  // %APPDATA%
  std::wstring appDataFolder;
  std::wstring appDataIni;
};

Places g_places;

void ClearSettings() {
  Remove(g_places.besideIni);
  Remove(g_places.appDataIni);
  Remove(g_places.appDataFolder);
}

void CopyModule(const char* from) {
  if (!CopyFileW(Widen(from).c_str(), g_places.module.c_str(), FALSE)) {
    std::printf("cannot copy the module: error %lu\n", GetLastError());
    std::exit(2);
  }
}

bool UiLoaded() { return GetModuleHandleW(L"user32.dll") != nullptr; }

// ---------------- The texts of each language

struct Language {
  const wchar_t* aboutTitle;
  const wchar_t* settingsTitle;
  const wchar_t* cancel;
};
constexpr Language kEnglish = {L"About pelorin", L"pelorin settings", L"Cancel"};
constexpr Language kJapanese = {L"pelorin \u306B\u3064\u3044\u3066",  // について
                                L"pelorin \u306E\u8A2D\u5B9A",        // の設定
                                L"\u30AD\u30E3\u30F3\u30BB\u30EB"};   // キャンセル

bool AnyTextHas(const Seen& seen, const std::wstring& part) {
  for (const Control& c : seen.controls) {
    if (c.text.find(part) != std::wstring::npos) return true;
  }
  return false;
}

// ---------------- The cases

void CheckFunctionsWithoutDialog(const Plugin& plugin) {
  for (const int32_t fnc : {2, 3, -1, 255, 0x10000}) {
    g_case = "function " + std::to_string(fnc);
    Seen seen;
    CHECK_EQ(RunDialog(plugin, nullptr, fnc, Script{}, seen), -1);
    CHECK(!seen.found);
  }
  CHECK(!Exists(g_places.besideIni));
  CHECK(!Exists(g_places.appDataIni));
}

void CheckAbout(const Plugin& plugin, const Language& language) {
  g_case = "about box";
  Seen seen;
  CHECK_EQ(RunDialog(plugin, nullptr, 0, Script{0, IDOK}, seen), 0);
  if (!CHECK(seen.found)) return;
  CHECK_EQ(Narrow(seen.title), Narrow(language.aboutTitle));
  // The module's name and version, what it reads, the licence.
  CHECK(AnyTextHas(seen, Widen(std::string(kModuleName) + " " + PELORIN_VERSION_STRING)));
  CHECK(AnyTextHas(seen, L"BMP"));
  CHECK(AnyTextHas(seen, L"OS/2"));
  CHECK(AnyTextHas(seen, L"MIT"));
  CHECK(seen.owner == nullptr);
  CHECK(!Exists(g_places.besideIni));
  CHECK(!Exists(g_places.appDataFolder));
}

// Modal to the host's window: owned by it, and the window disabled while
// the dialog is up and enabled again after.
void CheckModalToParent(const Plugin& plugin) {
  HWND host = g_ui.CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   200, 100, nullptr, nullptr, nullptr, nullptr);
  if (!CHECK(host != nullptr)) return;
  for (const int32_t fnc : {0, 1}) {
    g_case = "modal to the host's window, function " + std::to_string(fnc);
    Seen seen;
    CHECK_EQ(RunDialog(plugin, host, fnc, Script{0, fnc == 0 ? IDOK : IDCANCEL}, seen), 0);
    CHECK(seen.found);
    CHECK(seen.owner == host);
    CHECK(!seen.ownerEnabled);
    CHECK(g_ui.IsWindowEnabled(host));
  }
  g_ui.DestroyWindow(host);
}

// Opens the settings and reads which choice it shows: 0 native, 1 common,
// -1 neither or both. Cancels.
int ShownChoice(const Plugin& plugin) {
  Seen seen;
  const int32_t result = RunDialog(plugin, nullptr, 1, Script{0, IDCANCEL}, seen);
  CHECK_EQ(result, 0);
  if (!CHECK(seen.found) || !CHECK_EQ(seen.radiosChecked.size(), 2u)) return -1;
  if (seen.radiosChecked[0] == seen.radiosChecked[1]) return -1;
  return seen.radiosChecked[0] ? 0 : 1;
}

void CheckSettingsDialog(const Plugin& plugin, const Language& language) {
  ClearSettings();
  g_case = "settings, first opened";
  Seen seen;
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{2, IDCANCEL}, seen), 0);
  if (!CHECK(seen.found)) return;
  CHECK_EQ(Narrow(seen.title), Narrow(language.settingsTitle));
  CHECK(AnyTextHas(seen, language.cancel));
  CHECK(AnyTextHas(seen, L"pelorin.ini"));
  CHECK_EQ(seen.radiosChecked.size(), 2u);
  CHECK(seen.radiosChecked == std::vector<bool>({true, false}));  // the default
  g_case = "settings, common chosen and cancelled";
  CHECK(!Exists(g_places.besideIni));
  CHECK(!Exists(g_places.appDataFolder));
  CHECK_EQ(ShownChoice(plugin), 0);

  g_case = "settings, common chosen and OK";
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{2, IDOK}, seen), 0);
  CHECK(FileText(g_places.besideIni).find("output=common") != std::string::npos);
  CHECK(!Exists(g_places.appDataFolder));
  CHECK_EQ(ShownChoice(plugin), 1);

  g_case = "settings, native chosen and cancelled";
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{1, IDCANCEL}, seen), 0);
  CHECK_EQ(ShownChoice(plugin), 1);

  g_case = "settings, native chosen and OK";
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{1, IDOK}, seen), 0);
  CHECK(FileText(g_places.besideIni).find("output=native") != std::string::npos);
  CHECK_EQ(ShownChoice(plugin), 0);
  ClearSettings();
}

// A module whose folder takes no pelorin.ini (here a folder of that name
// stands in the way, as a folder that the user may not write would) keeps
// the choice under %APPDATA%\pelorin, making that folder; with no APPDATA
// either, OK has nowhere to write and says so.
void CheckAppDataFallback(const Plugin& plugin) {
  ClearSettings();
  MakeFolder(g_places.besideIni);
  g_case = "settings where the module's folder takes none";
  Seen seen;
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{2, IDOK}, seen), 0);
  CHECK(FileText(g_places.appDataIni).find("output=common") != std::string::npos);
  CHECK_EQ(ShownChoice(plugin), 1);

  g_case = "settings with nowhere to write";
  ClearSettings();
  MakeFolder(g_places.besideIni);
  SetEnvironmentVariableW(L"APPDATA", nullptr);
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{2, IDOK}, seen), 8);
  CHECK(seen.found);
  // An APPDATA too long for any path the module builds, at the lengths
  // where its folder, then its file, no longer fits: nothing is written and
  // nothing overflows.
  for (const size_t length : {1000u, 1003u, 1004u, 1011u, 1012u, 1023u, 1024u, 1025u, 4000u}) {
    g_case = "settings with an APPDATA of " + std::to_string(length) + " characters";
    const std::wstring longName = L"C:\\" + std::wstring(length - 3, L'x');
    SetEnvironmentVariableW(L"APPDATA", longName.c_str());
    CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{2, IDOK}, seen), 8);
    CHECK_EQ(ShownChoice(plugin), 0);
  }
  SetEnvironmentVariableW(L"APPDATA", g_places.appData.c_str());
  CHECK(!Exists(g_places.appDataFolder));
  CHECK_EQ(ShownChoice(plugin), 0);
  ClearSettings();
}

// ---------------- What GetPicture hands over under each setting

struct Loaded {
  int32_t result = -100;
  Bytes info;
  Bytes pixels;
  Bytes record;  // GetPictureInfo's, before the text handle
  int32_t supported = -1;
};

Loaded Load(const Plugin& plugin, const Bytes& bmp) {
  Loaded out;
  const GuardedImage image(bmp);
  out.supported = plugin.IsSupported(nullptr, reinterpret_cast<uintptr_t>(image.data()));
  PictureInfo info{};
  if (plugin.GetPictureInfo(image.data(), static_cast<HostValue>(bmp.size()), 1, &info) == 0) {
    out.record.assign(reinterpret_cast<const uint8_t*>(&info),
                      reinterpret_cast<const uint8_t*>(&info) + kRecordBytes);
    if (info.hInfo != nullptr) GlobalFree(info.hInfo);
  }
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  out.result = plugin.GetPicture(image.data(), static_cast<HostValue>(bmp.size()), 1, &hInfo,
                                 &hBm, nullptr, 0);
  if (out.result == 0) TakeBlocks(hInfo, hBm, &out.info, &out.pixels);
  return out;
}

using bmpgen::Rgb;
using bmpgen::To5Bits;

// The colour of pixel (x, y) of a loaded DIB as a viewer shows it.
Rgb ColourAt(const Loaded& dib, int32_t x, int32_t y) {
  return bmpgen::DibColourAt(dib.info, dib.pixels, x, y);
}

uint32_t Off(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

bool IsCommonForm(const Loaded& l) {
  if (l.info.size() < 40 || Get32(l.info, 16) != 0 || static_cast<int32_t>(Get32(l.info, 8)) <= 0) {
    return false;
  }
  const uint32_t bits = Get16(l.info, 14);
  if (bits == 8) return Get32(l.info, 32) == 256 && l.info.size() == 44 + 4 * 256;
  // A 24-bit picture keeps the colour table that it declares, as by default.
  return bits == 24 && Get32(l.info, 32) <= 256 && l.info.size() == 44 + 4 * Get32(l.info, 32);
}

// The pictures of the project's sound set under output=common: each one
// that loads comes out as 8-bit with 256 colour entries or as 24-bit, each
// pixel of the colour that the default output shows, at that output's
// precision (5 bits a channel for its 16-bit pixels, of which a file
// channel of 7 or more bits may round to one step off); the picture's
// information as by default; depths that no such form holds refused, and
// not supported.
void CheckCommonPictures(const Plugin& plugin, const std::vector<Loaded>& defaults,
                         const std::vector<bmpgen::Sample>& samples) {
  for (size_t k = 0; k < samples.size(); ++k) {
    g_case = "common output: " + samples[k].name;
    const Loaded& was = defaults[k];
    const Loaded now = Load(plugin, samples[k].bytes);
    CHECK(now.record == was.record);
    // The file's depth: a core header's count is at +24, an info header's at +28.
    const bool core = Get32(samples[k].bytes, 14) == 12;
    const uint32_t bits = Get16(samples[k].bytes, core ? 24 : 28);
    const bool kept = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ||
                      bits == 24 || bits == 32;
    if (!kept) {
      CHECK_EQ(now.result, 2);
      CHECK_EQ(now.supported, 0);
      continue;
    }
    CHECK_EQ(now.result, was.result);
    CHECK_EQ(now.supported, was.supported);
    if (now.result != 0 || was.result != 0) continue;
    if (!CHECK(IsCommonForm(now))) continue;
    const auto width = static_cast<int32_t>(Get32(was.info, 4));
    const auto height = static_cast<int32_t>(Get32(was.info, 8));
    CHECK_EQ(static_cast<int32_t>(Get32(now.info, 4)), width);
    CHECK_EQ(static_cast<int32_t>(Get32(now.info, 8)), height);
    const uint32_t wasBits = Get16(was.info, 14);
    const uint32_t nowBits = Get16(now.info, 14);
    CHECK_EQ(nowBits, wasBits <= 8 ? 8u : 24u);
    CHECK_EQ(now.pixels.size(), RowStride(width, nowBits) * static_cast<uint64_t>(height));
    if (now.pixels.size() != RowStride(width, nowBits) * static_cast<uint64_t>(height)) continue;
    int wrong = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const Rgb a = ColourAt(was, x, y);
        Rgb b = ColourAt(now, x, y);
        bool same = a == b;
        if (wasBits == 16) {
          b = {To5Bits(b.r), To5Bits(b.g), To5Bits(b.b)};
          same = Off(a.r, b.r) <= 1 && Off(a.g, b.g) <= 1 && Off(a.b, b.b) <= 1;
        }
        if (!same && wrong++ == 0) {
          std::printf("  %s: pixel (%d, %d): %u %u %u by default, %u %u %u now\n",
                      samples[k].name.c_str(), x, y, a.r, a.g, a.b, b.r, b.g, b.b);
        }
      }
    }
    CHECK_EQ(wrong, 0);
    // Indices stay as they are: 8-bit rows are the default ones.
    if (wasBits == 8) CHECK(now.pixels == was.pixels);
    if (wasBits == 24) CHECK(now.info == was.info && now.pixels == was.pixels);
    // 16- and 32-bit pixels become 24-bit ones without a colour table.
    if (wasBits == 16 || wasBits == 32) CHECK_EQ(now.info.size(), 44u);
  }
}

// The setting chosen in the dialog is honoured by the next GetPicture; back
// at the default, every output is byte for byte the one without a file.
void CheckPicturesHonourTheSetting(const Plugin& plugin) {
  ClearSettings();
  const std::vector<bmpgen::Sample> samples = bmpgen::SoundSet();
  std::vector<Loaded> defaults;
  for (const bmpgen::Sample& s : samples) defaults.push_back(Load(plugin, s.bytes));

  Seen seen;
  g_case = "common chosen";
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{2, IDOK}, seen), 0);
  CheckCommonPictures(plugin, defaults, samples);

  g_case = "native chosen";
  CHECK_EQ(RunDialog(plugin, nullptr, 1, Script{1, IDOK}, seen), 0);
  CHECK(Exists(g_places.besideIni));
  for (size_t k = 0; k < samples.size(); ++k) {
    g_case = "native output: " + samples[k].name;
    const Loaded now = Load(plugin, samples[k].bytes);
    CHECK_EQ(now.result, defaults[k].result);
    CHECK_EQ(now.supported, defaults[k].supported);
    CHECK(now.info == defaults[k].info);
    CHECK(now.pixels == defaults[k].pixels);
  }
  ClearSettings();
}

// ---------------- What the files say

struct FileCase {
  const char* name;
  const char* beside;   // null: no file; "<dir>": a folder of that name
  const char* appData;  // null: no file
  bool utf16 = false;   // write `beside` as UTF-16 with its byte-order mark
  bool locked = false;  // hold `beside` open, shared with nobody
  int want = 0;         // 0 native, 1 common
};

const FileCase kFileCases[] = {
    {"no file", nullptr, nullptr},
    {"an empty file", "", nullptr},
    {"common", "[pelorin]\r\noutput=common\r\n", nullptr, false, false, 1},
    {"native", "[pelorin]\r\noutput=native\r\n", nullptr, false, false, 0},
    {"common in capitals, with spaces and a comment",
     "; set by hand\r\n[Pelorin]\r\n  OUTPUT = Common  \r\n", nullptr, false, false, 1},
    {"common with Unix line ends", "[pelorin]\noutput=common\n", nullptr, false, false, 1},
    {"a word it does not know", "[pelorin]\r\noutput=commonly\r\n", nullptr},
    {"a long value", "[pelorin]\r\noutput=common common common common common\r\n", nullptr},
    {"another section", "[other]\r\noutput=common\r\n", nullptr},
    {"no section", "output=common\r\n", nullptr},
    {"garbled bytes", "\x01\x02\xFE[pel\x7Forin]\r\n\x80\x81=\r\noutput\r\noutput:common\r\n",
     nullptr},
    {"UTF-16", "[pelorin]\r\noutput=common\r\n", nullptr, true, false, 1},
    {"unreadable: held open by another", "[pelorin]\r\noutput=common\r\n", nullptr, false, true,
     0},
    {"only under APPDATA", nullptr, "[pelorin]\r\noutput=common\r\n", false, false, 1},
    {"beside the module first", "[pelorin]\r\noutput=native\r\n",
     "[pelorin]\r\noutput=common\r\n"},
    {"an empty file beside the module first", "", "[pelorin]\r\noutput=common\r\n"},
    {"a folder beside the module is no file", "<dir>", "[pelorin]\r\noutput=common\r\n", false,
     false, 1},
};

void WriteText(const std::wstring& path, const std::string& text, bool utf16) {
  Bytes bytes;
  if (utf16) {
    bytes = {0xFF, 0xFE};
    for (char c : text) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(0);
    }
  } else {
    bytes.assign(text.begin(), text.end());
  }
  WriteFileBytes(path, bytes);
}

// Sets up the files of one case; returns the handle that holds the file
// open when the case asks for it.
HANDLE SetUpFiles(const FileCase& c) {
  ClearSettings();
  HANDLE held = INVALID_HANDLE_VALUE;
  if (c.beside != nullptr && std::string(c.beside) == "<dir>") {
    MakeFolder(g_places.besideIni);
  } else if (c.beside != nullptr) {
    WriteText(g_places.besideIni, c.beside, c.utf16);
    if (c.locked) {
      held = CreateFileW(g_places.besideIni.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      CHECK(held != INVALID_HANDLE_VALUE);
    }
  }
  if (c.appData != nullptr) {
    MakeFolder(g_places.appDataFolder);
    WriteText(g_places.appDataIni, c.appData, false);
  }
  return held;
}

void CheckFiles(const Plugin& plugin) {
  for (const FileCase& c : kFileCases) {
    g_case = std::string("file: ") + c.name;
    HANDLE held = SetUpFiles(c);
    CHECK_EQ(ShownChoice(plugin), c.want);
    // And GetPicture: a 32-bit picture at its depth, or as 24-bit.
    bmpgen::Layout layout;
    layout.width = 3;
    layout.height = 2;
    layout.bitCount = 32;
    const Loaded picture = Load(plugin, Build(layout));
    CHECK_EQ(picture.result, 0);
    CHECK_EQ(Get16(picture.info, 14), c.want == 1 ? 24u : 32u);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
  ClearSettings();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: %s path\\to\\%s en|ja\n", argv[0], kModuleName);
    return 2;
  }
  SetUnhandledExceptionFilter(ReportCrash);
  const Language& language = std::string(argv[2]) == "ja" ? kJapanese : kEnglish;

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  g_work = std::wstring(temp) + L"pelorin-dialog-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  MakeFolder(g_work);
  g_places.folder = g_work + L"module\\";
  g_places.module = g_places.folder + Widen(kModuleName);
  g_places.besideIni = g_places.folder + L"pelorin.ini";
  g_places.appData = g_work + L"appdata";
  g_places.appDataFolder = g_places.appData + L"\\pelorin";
  g_places.appDataIni = g_places.appDataFolder + L"\\pelorin.ini";
  MakeFolder(g_places.folder);
  MakeFolder(g_places.appData);
  SetEnvironmentVariableW(L"APPDATA", g_places.appData.c_str());
  CopyModule(argv[1]);

  g_case = "loading the module";
  HMODULE module = LoadLibraryW(g_places.module.c_str());
  if (!CHECK(module != nullptr)) return Finish("dialog_test");
  const Plugin plugin = PluginExports(module);
  CHECK(!UiLoaded());
  CHECK_EQ(plugin.ConfigurationDlg(nullptr, 2), -1);
  CHECK(!UiLoaded());

  LoadUi();
  CheckFunctionsWithoutDialog(plugin);
  CheckAbout(plugin, language);
  CheckModalToParent(plugin);
  CheckSettingsDialog(plugin, language);
  CheckAppDataFallback(plugin);
  CheckFiles(plugin);
  CheckPicturesHonourTheSetting(plugin);

  FreeLibrary(module);
  ClearSettings();
  Remove(g_places.module);
  Remove(g_places.folder);
  Remove(g_places.appData);
  Remove(g_work);
  return Finish("dialog_test");
}
