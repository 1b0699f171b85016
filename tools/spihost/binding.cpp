// Loading a module and binding its exports, as a viewer does: by name, the
// optional ones left null when missing.
#include "tools/spihost/host.h"

namespace spihost {

// ---------------- One plug-in, one picture

// The machine a module is built for, from its PE header; 0 when the file does
// not read as one.
WORD ModuleMachine(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return 0;
  const uint32_t pe = U32(bytes, 0x3C);
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z' ||
      pe > bytes.size() - 6 || U32(bytes, pe) != 0x00004550) {  // "PE\0\0"
    return 0;
  }
  return U16(bytes, pe + 4);
}

// Why a module did not load, in words: a module of the other width says
// which host it needs.
void ComplainNoLoad(const wchar_t* path, DWORD error) {
  const std::string name = Utf8(path);
  if (error == ERROR_BAD_EXE_FORMAT) {
    const WORD machine = ModuleMachine(path);
    if (machine == IMAGE_FILE_MACHINE_AMD64 && kHostBits == 32) {
      Complain("%s is a 64-bit module: it needs the 64-bit host, spihost64.exe",
               name.c_str());
      return;
    }
    if (machine == IMAGE_FILE_MACHINE_I386 && kHostBits == 64) {
      Complain("%s is a 32-bit module: it needs the 32-bit host, spihost.exe",
               name.c_str());
      return;
    }
    Complain("%s does not load (error %lu: not a module for this %d-bit host)",
             name.c_str(), error, kHostBits);
    return;
  }
  Complain("%s does not load (error %lu)", name.c_str(), error);
}

bool LoadPlugin(const wchar_t* path, Plugin& plugin) {
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
  plugin.module = LoadLibraryW(n > 0 && n < MAX_PATH ? full : path);
  if (plugin.module == nullptr) {
    ComplainNoLoad(path, GetLastError());
    return false;
  }
  auto get = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(plugin.module, name));
  };
  plugin.GetPluginInfo = reinterpret_cast<GetPluginInfoFn>(get("GetPluginInfo"));
  plugin.IsSupported = reinterpret_cast<IsSupportedFn>(get("IsSupported"));
  plugin.GetPictureInfo = reinterpret_cast<GetPictureInfoFn>(get("GetPictureInfo"));
  plugin.GetPicture = reinterpret_cast<GetPictureFn>(get("GetPicture"));
  plugin.GetPreview = reinterpret_cast<GetPictureFn>(get("GetPreview"));
  plugin.ConfigurationDlg = reinterpret_cast<ConfigurationDlgFn>(get("ConfigurationDlg"));
  const char* missing = plugin.GetPluginInfo == nullptr    ? "GetPluginInfo"
                        : plugin.IsSupported == nullptr    ? "IsSupported"
                        : plugin.GetPictureInfo == nullptr ? "GetPictureInfo"
                        : plugin.GetPicture == nullptr     ? "GetPicture"
                                                           : nullptr;
  if (missing != nullptr) {
    Complain("%s exports no %s", Utf8(path).c_str(), missing);
    return false;
  }
  // The 32-bit interface has no Unicode exports: only 64-bit hosts look.
  if (kHostBits == 64) {
    plugin.GetPluginInfoW = reinterpret_cast<GetPluginInfoWFn>(get("GetPluginInfoW"));
    plugin.IsSupportedW = reinterpret_cast<IsSupportedWFn>(get("IsSupportedW"));
    plugin.GetPictureInfoW = reinterpret_cast<GetPictureInfoWFn>(get("GetPictureInfoW"));
    plugin.GetPictureW = reinterpret_cast<GetPictureWFn>(get("GetPictureW"));
    plugin.GetPreviewW = reinterpret_cast<GetPictureWFn>(get("GetPreviewW"));
  }
  plugin.hasUnicode = plugin.IsSupportedW != nullptr &&
                      plugin.GetPictureInfoW != nullptr &&
                      plugin.GetPictureW != nullptr;
  plugin.unicode = plugin.hasUnicode && !g_options.ansi;
  return true;
}

}  // namespace spihost
