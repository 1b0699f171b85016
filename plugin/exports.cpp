// The small exports: identification strings, the support test, and the
// preview that this plug-in does not provide.

#include "plugin/plugin.h"

namespace {

// Strings 0 to 3 of GetPluginInfo, in code page 932. String 3's dot between
// "Win" and "OS/2" is the half-width katakana middle dot, the byte 0xA5.
constexpr const char* kPluginStrings[] = {
    "00IN",
    PELORIN_TITLE_LINE,
    "*.BMP",
    "Win\xA5OS/2 BMP (*.BMP)",
};
static_assert(sizeof kPluginStrings / sizeof kPluginStrings[0] ==
              kPluginStringCount);

// A host that gives the image's length (in memory mode the interface's hosts
// pass it as `len`) bounds the image by it; a host that gives 0 or a negative
// value gives no length. Either way the image never reaches beyond what the
// process can read from its first byte, so no length can make a read fault.
ImageSource MemoryImage(const void* buf, HostValue len) {
  const auto* image = static_cast<const uint8_t*>(buf);
  const uint32_t limit =
      len > 0 && static_cast<uint64_t>(len) < UINT32_MAX
          ? static_cast<uint32_t>(len)
          : UINT32_MAX;
  return ImageSource{nullptr,
                     ByteRange{image, PlatformReadableExtent(image, limit)}};
}

}  // namespace

ImageSource ChooseImageSource(const char* buf, HostValue len, uint32_t flag) {
  if ((flag & 7) == 0) return ImageSource{buf, ByteRange{nullptr, 0}};
  return MemoryImage(buf, len);
}

ImageSource ChooseImageSourceW(const char16_t* buf, HostValue len,
                               uint32_t flag) {
  if ((flag & 7) == 0) return ImageSource{nullptr, ByteRange{nullptr, 0}, buf};
  return MemoryImage(buf, len);
}

// IsSupported's answer rests on the file header and the 56 header bytes
// after it (the signature, bfOffBits and the depth): the colour table that
// the probe reads after them plays no part, and bytes that are not there
// count as zero in both modes.
constexpr uint32_t kSupportHeadBytes = 14 + 56;

// IsSupported gets no length: the head of the file reaches as far as the
// process can read it, but no further than the answer needs, so that one
// look at the host's memory tells it.
ImageSource ChooseSupportSource(const char* name, const char16_t* wideName,
                                uintptr_t dw) {
  if ((dw & ~uintptr_t{0xFFFF}) == 0) {
    return ImageSource{name, ByteRange{nullptr, 0}, wideName};
  }
  const auto* head = reinterpret_cast<const uint8_t*>(dw);
  return ImageSource{nullptr,
                     ByteRange{head, PlatformReadableExtent(head, kSupportHeadBytes)}};
}

namespace {

// The file's head in one read: a read of a file delivers what it asks for
// unless the file ends first, which leaves the rest zero, as a probe by name
// takes it.
int32_t ProbeFileHead(const ImageSource& source, BitmapState& state) {
  const PlatformFile file = OpenImageFile(source);
  if (file == kNoFile) return 0;
  uint8_t head[kSupportHeadBytes];
  const uint32_t got = PlatformRead(file, head, kSupportHeadBytes);
  PlatformClose(file);
  return ProbeBitmap(ImageSource{nullptr, ByteRange{head, got}}, state);
}

}  // namespace

int32_t ProbeForSupport(const ImageSource& source) {
  // A handle with no name to go with it names no file.
  if (source.image.data == nullptr && !IsFileMode(source)) return 0;
  BitmapState state{};  // the call's own: calls may overlap
  const int32_t offset =
      IsFileMode(source) ? ProbeFileHead(source, state) : ProbeBitmap(source, state);
  if (offset <= 0) return 0;
  // A picture that GetPicture would refuse in the form the user chose is
  // left to another plug-in. Only depths that the common forms do not hold
  // depend on the choice; the others need no look at the setting.
  OutputPlan plan;
  if (PlanOutput(state, OutputForm::kCommon, &plan)) return 1;
  return PlanOutput(state, PlatformOutputForm(), &plan) ? 1 : 0;
}

extern "C" int32_t PELORIN_STDCALL GetPluginInfo(int32_t infono, char* buf,
                                                 int32_t buflen) {
  const char* text = static_cast<uint32_t>(infono) < kPluginStringCount
                         ? kPluginStrings[infono]
                         : nullptr;
  return CopyPluginString(text, buf, buflen);
}

// A selector whose high bits are 0 is the host's handle of the open file,
// which is left alone: the file is probed by name.
extern "C" int32_t PELORIN_STDCALL IsSupported(const char* filename,
                                               uintptr_t dw) {
  return ProbeForSupport(ChooseSupportSource(filename, nullptr, dw));
}

extern "C" int32_t PELORIN_STDCALL GetPreview(const char*, HostValue, uint32_t,
                                              PlatformBlock*, PlatformBlock*,
                                              ProgressCallback, HostValue) {
  return kSpiNotProvided;
}
