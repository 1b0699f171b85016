// spihost: loads an image-import plug-in and drives it the way an image
// viewer does, for trying the plug-in out and for tests.
//
// usage: spihost PLUGIN [options] FILE...
//        (spihost64 for x64 modules, spihost-arm64 for ARM64 ones)
//
//   PLUGIN            the import plug-in: a 32-bit module such as pelorin.spi
//                     for spihost.exe, an x64 one such as pelorin.sph for
//                     spihost64.exe, an ARM64 one such as pelorin.spha for
//                     spihost-arm64.exe
//   FILE...           pictures to read, one after another, in one process
//   --list LISTFILE   more pictures, one file name a line (# starts a comment),
//                     in UTF-8 (a list that is not valid UTF-8 is read in the
//                     ANSI code page)
//   --mode M          file | memory | both (default both): by name (flags 0,
//                     the buffer is the file name) or from memory (flags 1,
//                     the whole file in memory, argument 2 its length); "both"
//                     also checks that the two results are byte-identical
//   --out OUT.bmp     write the decoded picture as a BMP file (one FILE only)
//   --out-dir DIR     write each decoded picture to DIR\<its file name>
//   --cancel-at N     the progress callback answers "stop" at its N-th call
//   --no-callback     pass no progress callback at all
//   --ansi            use the ANSI exports even when the module has Unicode ones
//   --json            machine-readable: one JSON object per line on stdout, the
//                     plug-in's strings first, then one object per FILE
//   --quiet           print nothing but errors
//   --about           open the plug-in's about box (ConfigurationDlg 0) first
//   --settings        open the plug-in's settings (ConfigurationDlg 1) first;
//                     with either, FILE may be left out
//
// For each FILE it calls IsSupported (with a 2 KB head of the file in memory,
// and with the handle of the open file), GetPictureInfo and GetPicture (in
// each mode asked for) and GetPreview, and reports every result code in
// words. A picture of 1000 rows or more draws a progress bar on stderr.
// Memory images and the head buffer end at a page boundary with a page of no
// access behind them, so a plug-in that reads past what it was given faults
// here instead of reading a neighbour's bytes. The plug-in's text (code page
// 932) is shown in UTF-8.
//
// The same source builds both widths. A 64-bit module whose exports include
// IsSupportedW, GetPictureInfoW and GetPictureW is driven through those, with
// the file names in UTF-16 as the command line gave them, so that names which
// the ANSI code page cannot spell open too. The ANSI exports get the name in
// the ANSI code page, or the file's short name when that is the only
// spelling the code page has.
//
// For each picture it also says whether the DIB handed over is one of the
// forms that every viewer must show: 24-bit BI_RGB, or 1-, 4- or 8-bit
// BI_RGB with a colour table.
//
// Exit status: 0 when every GetPicture answered success (or "cancelled" when
// --cancel-at asked for it), the callback got the host's value back and the
// modes agreed; 1 when not; 2 for a usage error or a plug-in that does not
// load; 3 when the plug-in crashed. A dialog that answers anything but 0
// counts as a failure too.
#include "tools/spihost/host.h"

#include <cstdlib>
#include <cwchar>

namespace spihost {
namespace {

// ---------------- A crash in the plug-in

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  const void* where = e->ExceptionRecord->ExceptionAddress;
  Complain("the plug-in crashed in %s on %s: exception 0x%08lx at %p",
           g_currentCall.c_str(), g_currentFile.c_str(),
           static_cast<unsigned long>(code), where);
  std::string j = "{";
  JsonText(j, "file", g_currentFile);
  JsonText(j, "crash", g_currentCall);
  JsonInt(j, "exception", code);
  j += "}";
  EmitJson(j);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// ---------------- The command line

const char kUsage[] =
    "  --list LISTFILE   more pictures, one file name a line (UTF-8)\n"
    "  --mode M          file | memory | both (default both: also compares them)\n"
    "  --out OUT.bmp     write the decoded picture as a BMP file (one FILE only)\n"
    "  --out-dir DIR     write each decoded picture to DIR\\<its file name>\n"
    "  --cancel-at N     the progress callback answers \"stop\" at its N-th call\n"
    "  --no-callback     pass no progress callback\n"
    "  --ansi            use the ANSI exports even when there are Unicode ones\n"
    "  --json            one JSON object a line: the plug-in's strings, then each FILE\n"
    "  --quiet           print nothing but errors\n"
    "  --about           open the plug-in's about box first (FILE optional)\n"
    "  --settings        open the plug-in's settings dialog first (FILE optional)\n";

void PrintUsage() {
  WriteAll(STD_ERROR_HANDLE, std::string("usage: ") + kHostName +
                                 " PLUGIN [options] FILE...\n" + kUsage);
}

// One line of a list file as a name: UTF-8, or the ANSI code page when the
// line is not valid UTF-8 (lists written by older tools).
std::wstring ListLine(const std::string& line) {
  const std::wstring utf8 =
      ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), line.size());
  return !utf8.empty() ? utf8 : ToWide(CP_ACP, 0, line.data(), line.size());
}

bool ReadListFile(const wchar_t* path, std::vector<std::wstring>& files) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  std::string line;
  bytes.push_back('\n');
  for (uint8_t c : bytes) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') files.push_back(ListLine(line));
    line.clear();
  }
  return true;
}

bool ParseArguments(int argc, wchar_t** argv, Options& o) {
  for (int k = 1; k < argc; ++k) {
    const std::wstring a = argv[k];
    const bool hasValue = k + 1 < argc;
    if (a == L"--mode" && hasValue) {
      const std::wstring m = argv[++k];
      if (m == L"file") {
        o.modes = kFileMode;
      } else if (m == L"memory") {
        o.modes = kMemoryMode;
      } else if (m == L"both") {
        o.modes = kBothModes;
      } else {
        return false;
      }
    } else if (a == L"--out" && hasValue) {
      o.out = argv[++k];
    } else if (a == L"--out-dir" && hasValue) {
      o.outDir = argv[++k];
    } else if (a == L"--list" && hasValue) {
      if (!ReadListFile(argv[++k], o.files)) {
        Complain("the list %s does not open", Utf8(argv[k]).c_str());
        return false;
      }
    } else if (a == L"--cancel-at" && hasValue) {
      wchar_t* end = nullptr;
      const unsigned long n = std::wcstoul(argv[++k], &end, 10);
      if (end == argv[k] || *end != L'\0') return false;
      o.cancelAt = static_cast<uint32_t>(n);
    } else if (a == L"--no-callback") {
      o.callback = false;
    } else if (a == L"--ansi") {
      o.ansi = true;
    } else if (a == L"--json") {
      o.json = true;
    } else if (a == L"--quiet") {
      o.quiet = true;
    } else if (a == L"--about") {
      o.dialog = 0;
    } else if (a == L"--settings") {
      o.dialog = 1;
    } else if (a.size() > 1 && a[0] == L'-') {
      return false;
    } else if (o.plugin == nullptr) {
      o.plugin = argv[k];
    } else {
      o.files.push_back(a);
    }
  }
  if (o.plugin == nullptr) return false;
  if (o.out != nullptr && o.files.size() != 1) {
    Complain("--out takes one FILE; use --out-dir for several");
    return false;
  }
  return true;
}

// The plug-in's own dialog, as a viewer's settings button opens it: modal,
// here to no window, since a console host has none of its own.
bool OpenDialog(const Plugin& plugin) {
  const char* which = g_options.dialog == 0 ? "about" : "settings";
  std::string j = "{";
  JsonText(j, "dialog", which);
  if (plugin.ConfigurationDlg == nullptr) {
    Complain("%s exports no ConfigurationDlg: it has no dialogs",
             Utf8(g_options.plugin).c_str());
    JsonNull(j, "result");
    j += "}";
    EmitJson(j);
    return false;
  }
  g_currentCall = std::string("ConfigurationDlg (") + which + ")";
  const int32_t result = plugin.ConfigurationDlg(nullptr, g_options.dialog);
  Say("  ConfigurationDlg(%d), the %s dialog: %d %s\n", g_options.dialog, which, result,
      ResultWords(result).c_str());
  JsonInt(j, "result", result);
  JsonText(j, "result_text", ResultWords(result));
  j += "}";
  EmitJson(j);
  return result == 0;
}

}  // namespace
}  // namespace spihost

using namespace spihost;

// The arguments in UTF-16, as the command line holds them: file names that
// the ANSI code page cannot spell arrive whole.
int wmain(int argc, wchar_t** argv) {
  if (!ParseArguments(argc, argv, g_options)) {
    PrintUsage();
    return 2;
  }
  // A real console shows the UTF-8 text; pipes take the bytes as they are.
  const UINT consoleCp = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  SetUnhandledExceptionFilter(ReportCrash);

  Plugin plugin{};
  if (!LoadPlugin(g_options.plugin, plugin)) return 2;
  ReportPluginStrings(plugin);

  const bool dialogOk = g_options.dialog < 0 || OpenDialog(plugin);
  int failures = 0;
  for (const std::wstring& file : g_options.files) {
    if (!RunFile(plugin, file)) ++failures;
  }
  FreeLibrary(plugin.module);
  if (consoleCp != 0) SetConsoleOutputCP(consoleCp);
  if (!dialogOk) ++failures;
  if (failures > (dialogOk ? 0 : 1)) {
    Complain("%d of %u pictures did not load cleanly", failures - (dialogOk ? 0 : 1),
             static_cast<unsigned>(g_options.files.size()));
  }
  return failures > 0 ? 1 : 0;
}
