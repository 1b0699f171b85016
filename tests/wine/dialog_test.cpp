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
//   - the file, read on the first call, again after a save, and again when
//     it was written by hand, from a second after: an absent, empty,
//     unreadable or garbled one gives the default, the one beside the
//     module comes first, and GetPicture honours it: with output=common
//     every picture of the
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
//
// This file holds the dialogs' own cases and the program; the driver, the
// folders, the pictures and the settings files are in the files named in
// dialog_test.h.
#include "plugin/version.h"
#include "tests/wine/dialog_test.h"

namespace {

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
  Plugin reloaded = plugin;
  CheckFiles(module, reloaded);
  CheckHandEdits(module, reloaded);
  CheckPicturesHonourTheSetting(reloaded);

  FreeLibrary(module);
  ClearSettings();
  Remove(g_places.module);
  Remove(g_places.folder);
  Remove(g_places.appData);
  Remove(g_work);
  return Finish("dialog_test");
}
