// The dialog test's settings files: each shape of pelorin.ini beside the
// module and under APPDATA (absent, empty, unreadable, garbled, UTF-16, a
// folder of its name) and the choice that the dialog and GetPicture take
// from it.
#include "tests/wine/dialog_test.h"

namespace {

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

// The module loaded afresh, which reads the setting on its first call: the
// cases below edit the files by hand, which a module that was loaded before
// would see only from its next look at them, a second later.
void Reload(HMODULE& module, Plugin& plugin) {
  FreeLibrary(module);
  module = LoadLibraryW(g_places.module.c_str());
  if (module == nullptr) {
    std::printf("cannot load the module again: error %lu\n", GetLastError());
    std::exit(2);
  }
  plugin = PluginExports(module);
}

}  // namespace

void CheckFiles(HMODULE& module, Plugin& plugin) {
  for (const FileCase& c : kFileCases) {
    g_case = std::string("file: ") + c.name;
    HANDLE held = SetUpFiles(c);
    Reload(module, plugin);
    CHECK_EQ(ShownChoice(plugin), c.want);
    // And GetPicture: a 32-bit picture at its depth, or as 24-bit.
    bmpgen::Layout layout;
    layout.width = 3;
    layout.height = 2;
    layout.bitCount = 32;
    const Viewed picture = View(plugin, Build(layout));
    CHECK_EQ(picture.result, 0);
    CHECK_EQ(Get16(picture.info, 14), c.want == 1 ? 24u : 32u);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
  ClearSettings();
  Reload(module, plugin);
}

// Edits by hand in a module that has read the setting: each counts once the
// module's second between looks at the files has run out. The file beside
// the module written anew, removed, and made where only the one under
// APPDATA was; each in GetPicture and in the dialog.
void CheckHandEdits(HMODULE& module, Plugin& plugin) {
  struct Edit {
    const char* name;
    const char* beside;   // null: none
    const char* appData;  // null: none
    int want;
  };
  const Edit edits[] = {
      {"common written beside the module", "[pelorin]\r\noutput=common\r\n", nullptr, 1},
      {"native written over it", "[pelorin]\r\noutput=native\r\n", nullptr, 0},
      {"common under APPDATA, native beside the module", "[pelorin]\r\noutput=native\r\n",
       "[pelorin]\r\noutput=common\r\n", 0},
      {"the file beside the module removed", nullptr, "[pelorin]\r\noutput=common\r\n", 1},
      {"native beside the module again", "[pelorin]\r\noutput=native\r\n",
       "[pelorin]\r\noutput=common\r\n", 0},
      {"both removed", nullptr, nullptr, 0},
  };
  ClearSettings();
  Reload(module, plugin);
  bmpgen::Layout layout;
  layout.width = 3;
  layout.height = 2;
  layout.bitCount = 32;
  const Bytes picture = Build(layout);
  CHECK_EQ(Get16(View(plugin, picture).info, 14), 32u);
  for (const Edit& e : edits) {
    g_case = std::string("edited by hand: ") + e.name;
    if (e.beside != nullptr) {
      WriteText(g_places.besideIni, e.beside, false);
    } else {
      Remove(g_places.besideIni);
    }
    if (e.appData != nullptr) {
      MakeFolder(g_places.appDataFolder);
      WriteText(g_places.appDataIni, e.appData, false);
    } else {
      Remove(g_places.appDataIni);
      Remove(g_places.appDataFolder);
    }
    Sleep(1100);
    CHECK_EQ(Get16(View(plugin, picture).info, 14), e.want == 1 ? 24u : 32u);
    CHECK_EQ(ShownChoice(plugin), e.want);
  }
  ClearSettings();
}
