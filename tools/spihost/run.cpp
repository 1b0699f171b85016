// One picture through every call a viewer makes, by name and from memory.
#include "tools/spihost/host.h"

namespace spihost {

// IsSupported as a viewer asks it: the file's first 2 KB in memory, and the
// handle of the open file (small on Windows: its high 16 bits are 0).
constexpr size_t kHeadBytes = 2048;

// The value dw is passed on untouched, and it is either the address of the head buffer or a file
// handle. The plug-in gets no flag saying which, so the caller must have made sure that its value
// reads as the right kind.
int32_t AskSupported(const Plugin& plugin, const std::string& ansi,
                     const std::wstring& wide, uintptr_t dw) {
  return plugin.unicode ? plugin.IsSupportedW(wide.c_str(), dw)
                        : plugin.IsSupported(ansi.c_str(), dw);
}

int32_t AskSupportedInMemory(const Plugin& plugin, const std::string& ansi,
                             const std::wstring& wide,
                             const std::vector<uint8_t>& bytes) {
  GuardedImage head = MakeGuardedImage(bytes, kHeadBytes);
  if (head.data == nullptr) return -2;
  // Set before the plug-in runs, because ReportCrash prints this text and has no other way to tell
  // which call was under way.
  g_currentCall = "IsSupported (memory)";
  const int32_t answer =
      AskSupported(plugin, ansi, wide, reinterpret_cast<uintptr_t>(head.data));
  // The plug-in reads the head through its address, so the buffer is released after the answer is
  // in.
  FreeGuardedImage(head);
  return answer;
}

// Gives the plug-in's answer, or a host code when the plug-in was not asked: -2 or -3, which
// SupportedWords spells out. handleOut is filled in on those paths too, but the handle is closed
// or invalid on return, so the caller may print it and not use it.
int32_t AskSupportedByHandle(const Plugin& plugin, const std::string& ansi,
                             const std::wstring& wide, uintptr_t* handleOut) {
  HANDLE h = OpenForReading(wide);
  *handleOut = reinterpret_cast<uintptr_t>(h);
  if (h == INVALID_HANDLE_VALUE) return -2;
  int32_t answer = -3;
  // A handle of 0x1A4 shifts to 0 and is asked about. One of 0x10000 shifts to 1 and gives -3,
  // since the plug-in could take it for a memory address.
  if ((reinterpret_cast<uintptr_t>(h) >> 16) == 0) {
    g_currentCall = "IsSupported (file)";
    answer = AskSupported(plugin, ansi, wide, reinterpret_cast<uintptr_t>(h));
  }
  CloseHandle(h);
  return answer;
}

std::string SupportedWords(int32_t answer) {
  if (answer == -2) return "not asked: the file does not open";
  if (answer == -3) return "not asked: the file handle is above 0xFFFF";
  return std::to_string(answer) + (answer == 1 ? " (supported)" : answer == 0 ? " (not supported)" : " (unexpected)");
}

// An explicit output file wins over the output directory. An empty string means that nothing is to
// be written.
std::wstring OutputPath(const std::wstring& file) {
  if (g_options.out != nullptr) return g_options.out;
  if (g_options.outDir != nullptr) {
    return std::wstring(g_options.outDir) + L"\\" + BaseName(file);
  }
  return std::wstring();
}

// Wrong callback data fails the picture whatever the result code says. Result 0 also needs
// blocksOk. Result 1 passes only if a cancel was requested: with cancelAt 3 it is acceptable, with
// cancelAt 0 it is a failure.
bool Acceptable(const PictureResult& r) {
  if (r.progress.wrongData > 0) return false;
  if (r.result == 0) return r.blocksOk;
  return r.result == 1 && g_options.cancelAt != 0;
}

// Runs one picture through the plug-in; false when something went wrong.
bool RunFile(const Plugin& plugin, const std::wstring& name) {
  const std::string utf8 = WideToUtf8(name);
  g_currentFile = utf8;
  std::string j = "{";
  JsonText(j, "file", utf8);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, bytes)) {
    Complain("%s does not open", utf8.c_str());
    JsonText(j, "error", "the file does not open");
    j += "}";
    EmitJson(j);
    return false;
  }
  Say("%s (%u bytes)\n", utf8.c_str(), static_cast<unsigned>(bytes.size()));
  JsonInt(j, "size", static_cast<int64_t>(bytes.size()));
  JsonBool(j, "unicode", plugin.unicode);

  bool byName = (g_options.modes & kFileMode) != 0;
  const bool inMemory = (g_options.modes & kMemoryMode) != 0;
  bool ok = true;

  // The ANSI exports need a spelling of the name in the ANSI code page.
  AnsiName ansi;
  if (plugin.unicode) {
    // The wide name is used here, so no ANSI spelling is needed; ok is still set because the
    // preview step below tests it.
    ansi.ok = true;
  } else {
    ansi = AnsiNameOf(name);
    if (byName && !ansi.ok) {
      Complain("%s: the ANSI code page spells neither its name nor a short "
               "name, so the ANSI exports cannot open it",
               utf8.c_str());
      JsonText(j, "error", "no ANSI spelling of the name");
      // Only file mode is dropped. Memory mode still runs if it was asked for, but the file counts
      // as failed because ok stays false from here on.
      byName = false;
      ok = false;
    } else if (ansi.shortName) {
      const std::string shown = ToUtf8(CP_ACP, ansi.text.data(), ansi.text.size());
      Say("  by its short name %s for the ANSI exports\n", shown.c_str());
      JsonText(j, "ansi_name", shown);
    }
  }

  JsonKey(j, "supported");
  j += "{";
  if (inMemory) {
    const int32_t answer = AskSupportedInMemory(plugin, ansi.text, name, bytes);
    Say("  IsSupported (2 KB head in memory): %s\n", SupportedWords(answer).c_str());
    JsonInt(j, "memory", answer);
  }
  if (byName) {
    uintptr_t handle = 0;
    const int32_t answer = AskSupportedByHandle(plugin, ansi.text, name, &handle);
    Say("  IsSupported (file handle 0x%x): %s\n", static_cast<unsigned>(handle),
        SupportedWords(answer).c_str());
    JsonInt(j, "file", answer);
  }
  j += "}";

  // Declared outside the branch because InMemory and FreeGuardedImage below use it in file mode
  // too, where it is still a default image.
  GuardedImage image;
  if (inMemory) {
    image = MakeGuardedImage(bytes, bytes.size());
    if (image.data == nullptr) {
      Complain("no memory for the image of %s", utf8.c_str());
      return false;
    }
  }
  const Source file = ByName(ansi.text, name);
  const Source memory = InMemory(image.data, bytes.size());

  InfoResult fileInfo, memoryInfo;
  JsonKey(j, "info");
  j += "{";
  if (byName) {
    g_currentCall = "GetPictureInfo (file)";
    fileInfo = CallGetPictureInfo(plugin, file);
    SayInfo("file", fileInfo);
    JsonInfo(j, "file", fileInfo);
  }
  if (inMemory) {
    g_currentCall = "GetPictureInfo (memory)";
    memoryInfo = CallGetPictureInfo(plugin, memory);
    SayInfo("memory", memoryInfo);
    JsonInfo(j, "memory", memoryInfo);
  }
  j += "}";

  PictureResult filePicture, memoryPicture;
  JsonKey(j, "picture");
  j += "{";
  if (byName) {
    g_currentCall = "GetPicture (file)";
    filePicture = CallGetPicture(plugin, kGetPicture, file);
    SayPicture("file", filePicture);
    JsonPicture(j, "file", filePicture);
  }
  if (inMemory) {
    g_currentCall = "GetPicture (memory)";
    memoryPicture = CallGetPicture(plugin, kGetPicture, memory);
    SayPicture("memory", memoryPicture);
    JsonPicture(j, "memory", memoryPicture);
  }
  j += "}";
  // The last call that takes the memory source is done. The comparison and the BMP output below
  // work from the results, not from this image.
  FreeGuardedImage(image);

  // A mode that did not run is left out of the verdict, since its PictureResult was never filled
  // in.
  ok = ok && (!byName || Acceptable(filePicture)) &&
       (!inMemory || Acceptable(memoryPicture));

  if (byName && inMemory) {
    const std::string diff =
        CompareModes(fileInfo, memoryInfo, filePicture, memoryPicture);
    if (diff.empty()) {
      Say("  file and memory mode: identical\n");
    } else {
      Say("  file and memory mode DIFFER: %s\n", diff.c_str());
      Complain("%s: file and memory mode differ in the %s", utf8.c_str(),
               diff.c_str());
      ok = false;
    }
    JsonBool(j, "identical", diff.empty());
    if (!diff.empty()) JsonText(j, "difference", diff);
  }

  const bool hasPreview = plugin.unicode ? plugin.GetPreviewW != nullptr
                                         : plugin.GetPreview != nullptr;
  // This depends on a usable name and not on byName, so the preview is also tried in memory mode.
  // Its result is reported but does not change ok.
  if (hasPreview && ansi.ok) {
    g_currentCall = "GetPreview (file)";
    PictureResult preview = CallGetPicture(plugin, kGetPreview, file);
    Say("  GetPreview (file): %d %s\n", preview.result,
        ResultWords(preview.result).c_str());
    JsonInt(j, "preview", preview.result);
  }

  const std::wstring out = OutputPath(name);
  // With both modes the file result is the one written. The test for a mode that ran keeps an
  // unfilled result from being written, and a cancelled picture, with result 1, is skipped.
  const PictureResult& written = byName ? filePicture : memoryPicture;
  if (!out.empty() && (byName || inMemory) && written.result == 0) {
    if (WriteBmpFile(out, written)) {
      Say("  wrote %s\n", WideToUtf8(out).c_str());
      JsonText(j, "out", WideToUtf8(out));
    } else {
      Complain("%s cannot be written", WideToUtf8(out).c_str());
      ok = false;
    }
  }
  JsonBool(j, "ok", ok);
  j += "}";
  EmitJson(j);
  return ok;
}

}  // namespace spihost
