// The small exports: identification strings, the support test, and the
// preview that this plug-in does not provide.
#include <cstring>

#include "plugin/plugin.h"
#include "plugin/version.h"

namespace {

// Strings 0 to 3 of GetPluginInfo, in code page 932. String 3's dot between
// "Win" and "OS/2" is the half-width katakana middle dot, the byte 0xA5.
constexpr const char* kPluginStrings[] = {
    "00IN",
    "pelorin.spi " PELORIN_VERSION_STRING " - Windows/OS/2 BMP import filter, by the pelorin team",
    "*.BMP",
    "Win\xA5OS/2 BMP (*.BMP)",
};
constexpr uint32_t kPluginStringCount = 4;

}  // namespace

// A host that gives the image's length (in memory mode the interface's hosts
// pass it as `len`) bounds the image by it; a host that gives 0 or a negative
// value gives no length. Either way the image never reaches beyond what the
// process can read from its first byte, so no length can make a read fault.
ImageSource ChooseImageSource(const char* buf, HostValue len, uint32_t flag) {
  if ((flag & 7) == 0) return ImageSource{buf, ByteRange{nullptr, 0}};
  const auto* image = reinterpret_cast<const uint8_t*>(buf);
  const uint32_t limit =
      len > 0 && static_cast<uint64_t>(len) < UINT32_MAX
          ? static_cast<uint32_t>(len)
          : UINT32_MAX;
  return ImageSource{nullptr,
                     ByteRange{image, PlatformReadableExtent(image, limit)}};
}

extern "C" int32_t PELORIN_STDCALL GetPluginInfo(int32_t infono, char* buf,
                                                 int32_t buflen) {
  // A negative length has no room at all.
  const uint32_t room = buflen > 0 ? static_cast<uint32_t>(buflen) : 0;
  if (static_cast<uint32_t>(infono) >= kPluginStringCount) {
    if (buf != nullptr && room >= 1) buf[0] = '\0';
    return 0;
  }
  if (buf == nullptr) return 0;
  const char* text = kPluginStrings[infono];
  const auto length = static_cast<uint32_t>(std::strlen(text));
  // Like strncpy: the rest of the buffer is zero-filled, and a string that
  // fills the buffer gets no NUL.
  const uint32_t copied = length < room ? length : room;
  std::memcpy(buf, text, copied);
  std::memset(buf + copied, 0, room - copied);
  return static_cast<int32_t>(copied);
}

// A selector whose high 16 bits are 0 is the host's handle of the open file,
// which is left alone: the file is probed by name. Anything else points at the
// head of the file in memory.
extern "C" int32_t PELORIN_STDCALL IsSupported(const char* filename,
                                               uintptr_t dw) {
  ImageSource source{nullptr, ByteRange{nullptr, 0}};
  if ((dw & ~uintptr_t{0xFFFF}) == 0) {
    if (filename == nullptr) return 0;
    source.fileName = filename;
  } else {
    const auto* head = reinterpret_cast<const uint8_t*>(dw);
    source.image = ByteRange{head, PlatformReadableExtent(head, UINT32_MAX)};
  }
  BitmapState state{};  // the call's own: calls may overlap
  return ProbeBitmap(source, state) > 0 ? 1 : 0;
}

extern "C" int32_t PELORIN_STDCALL GetPreview(const char*, HostValue, uint32_t,
                                              PlatformBlock*, PlatformBlock*,
                                              ProgressCallback, HostValue) {
  return kSpiNotProvided;
}
