// The Unicode exports of the 64-bit module: the same calls as the ANSI ones,
// with UTF-16 file names, so that a 64-bit host opens files whose names its
// ANSI code page cannot spell. The 32-bit module has none of them: its hosts
// know only the five ANSI exports. They take the same sources as their ANSI
// twins and share everything after that.
#include "plugin/plugin.h"

#if UINTPTR_MAX > 0xFFFFFFFFu


namespace {

// The four strings of GetPluginInfo in UTF-16. String 3's middle dot, the
// code-page-932 byte 0xA5, is U+FF65 HALFWIDTH KATAKANA MIDDLE DOT.
constexpr const char16_t* kPluginStringsW[] = {
    u"00IN",
    u"" PELORIN_TITLE_LINE,
    u"*.BMP",
    u"Win\uFF65OS/2 BMP (*.BMP)",
};
static_assert(sizeof kPluginStringsW / sizeof kPluginStringsW[0] ==
              kPluginStringCount);

}  // namespace

extern "C" int32_t GetPluginInfoW(int32_t infono, char16_t* buf,
                                  int32_t buflen) {
  const char16_t* text = static_cast<uint32_t>(infono) < kPluginStringCount
                             ? kPluginStringsW[infono]
                             : nullptr;
  return CopyPluginString(text, buf, buflen);
}

extern "C" int32_t IsSupportedW(const char16_t* filename, uintptr_t dw) {
  return ProbeForSupport(ChooseSupportSource(nullptr, filename, dw));
}

extern "C" int32_t GetPictureInfoW(const char16_t* buf, HostValue len,
                                   uint32_t flag, PictureInfo* lpInfo) {
  return ReadPictureInfo(ChooseImageSourceW(buf, len, flag), lpInfo);
}

extern "C" int32_t GetPictureW(const char16_t* buf, HostValue len,
                               uint32_t flag, PlatformBlock* pHBInfo,
                               PlatformBlock* pHBm, ProgressCallback progress,
                               HostValue lData) {
  return LoadPicture(ChooseImageSourceW(buf, len, flag), pHBInfo, pHBm,
                     progress, lData);
}

extern "C" int32_t GetPreviewW(const char16_t*, HostValue, uint32_t,
                               PlatformBlock*, PlatformBlock*, ProgressCallback,
                               HostValue) {
  return kSpiNotProvided;
}

#endif
