// JPEG and PNG streams inside bitmap files, decoded by the Windows Imaging
// Component.
//
// A host that never opens such a file must not pay for COM or the codecs,
// and the module imports from KERNEL32 alone: OLE32 and WINDOWSCODECS are
// loaded the first time a stream comes, and kept for the life of the
// process; their functions are looked up by name on every call. Every call
// makes its own factory, stream, decoder and converter and releases them
// before it returns, so host threads may decode at once with nothing
// shared but the loaded libraries, and the module keeps no data.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincodec.h>

#include "platform/codecs.h"

namespace {

// ---------------- The identifiers that the calls name
//
// Defined here rather than taken from an import library: the ARM64 build
// has none but KERNEL32's, and the values are fixed by the interfaces.

constexpr GUID kClsidImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr GUID kIidImagingFactory = {
    0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
constexpr GUID kContainerPng = {
    0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
constexpr GUID kContainerJpeg = {
    0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};

// Most pixel formats share all but the last byte.
constexpr GUID WicFormat(uint8_t last) {
  return {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, last}};
}
constexpr GUID kFormat32bppBGRA = WicFormat(0x0f);

// The formats that carry alpha, as decoders report them.
constexpr GUID kAlphaFormats[] = {
    WicFormat(0x0f),  // 32bppBGRA
    WicFormat(0x10),  // 32bppPBGRA
    WicFormat(0x16),  // 64bppRGBA
    WicFormat(0x17),  // 64bppPRGBA
    WicFormat(0x19),  // 128bppRGBAFloat
    WicFormat(0x1a),  // 128bppPRGBAFloat
    WicFormat(0x1d),  // 64bppRGBAFixedPoint
    WicFormat(0x3a),  // 64bppRGBAHalf
    {0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}},  // 32bppRGBA
    {0x3cc4a650, 0xa527, 0x4d37, {0xa9, 0x16, 0x31, 0x42, 0xc7, 0xeb, 0xed, 0xba}},  // 32bppPRGBA
    {0x1562ff7c, 0xd352, 0x46f9, {0x97, 0x9e, 0x42, 0x97, 0x6b, 0x79, 0x22, 0x46}},  // 64bppBGRA
    {0x8c518e8e, 0xa4ec, 0x468b, {0xae, 0x70, 0xc9, 0xa3, 0x5a, 0x9c, 0x55, 0x30}},  // 64bppPBGRA
    // 16bppBGRA5551
    {0x05ec7c2b, 0xf1e6, 0x4961, {0xad, 0x46, 0xe1, 0xcc, 0x81, 0x0a, 0x87, 0xd2}},
};
// The indexed formats, whose palette may hold transparent entries.
constexpr GUID kIndexedFormats[] = {WicFormat(0x01), WicFormat(0x02), WicFormat(0x03),
                                    WicFormat(0x04)};

bool Same(const GUID& a, const GUID& b) {
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  for (unsigned i = 0; i < sizeof(GUID); ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

template <unsigned N>
bool OneOf(const GUID& format, const GUID (&list)[N]) {
  for (const GUID& g : list) {
    if (Same(format, g)) return true;
  }
  return false;
}

// ---------------- COM, by name

using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
using CoUninitializeFn = void(WINAPI*)();
using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**);

struct Com {
  HMODULE ole32;
  HMODULE codecs;
  CoInitializeExFn initialize;
  CoUninitializeFn uninitialize;
  CoCreateInstanceFn createInstance;
};

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A library for this call, pinned so that it stays loaded for the life of
// the process once it has come: COM leaves threads and hooks behind that
// run its code after the last CoUninitialize, and the codecs then load once,
// not once a call. The loader keeps the count and the pin, so the module
// writes no data of its own and threads that come at once need no lock of
// ours; the module never loads a library from its entry point, under the
// loader's lock.
HMODULE LoadPinned(const wchar_t* name) {
  HMODULE module = LoadLibraryW(name);
  HMODULE pinned = nullptr;
  if (module != nullptr) GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &pinned);
  return module;
}

// OLE32 and its functions, held for one call. WINDOWSCODECS is loaded here
// too, though the factory comes through COM, so that a system without the
// codecs answers at once and the codecs stay loaded between calls.
class ComLibraries {
 public:
  ComLibraries() {
    com_.ole32 = LoadPinned(L"ole32.dll");
    if (com_.ole32 == nullptr) return;
    com_.codecs = LoadPinned(L"windowscodecs.dll");
    com_.initialize = Lookup<CoInitializeExFn>(com_.ole32, "CoInitializeEx");
    com_.uninitialize = Lookup<CoUninitializeFn>(com_.ole32, "CoUninitialize");
    com_.createInstance = Lookup<CoCreateInstanceFn>(com_.ole32, "CoCreateInstance");
  }
  ~ComLibraries() {
    if (com_.codecs != nullptr) FreeLibrary(com_.codecs);
    if (com_.ole32 != nullptr) FreeLibrary(com_.ole32);
  }
  ComLibraries(const ComLibraries&) = delete;
  ComLibraries& operator=(const ComLibraries&) = delete;

  // The functions, or null when they are not all there.
  const Com* get() const {
    return com_.codecs != nullptr && com_.initialize != nullptr &&
                   com_.uninitialize != nullptr && com_.createInstance != nullptr
               ? &com_
               : nullptr;
  }

 private:
  Com com_{};
};

// COM on this thread for one call. A thread that has none gets the
// multithreaded apartment until the call ends; one already in the
// multithreaded apartment gets one more reference, given back at the end;
// one in a single-threaded apartment (the host's window thread) decodes in
// it as it is. Either way the thread leaves as it came.
class ComCall {
 public:
  explicit ComCall(const Com& com) : com_(com) {
    const HRESULT hr = com_.initialize(nullptr, COINIT_MULTITHREADED);
    release_ = SUCCEEDED(hr);
    ready_ = release_ || hr == RPC_E_CHANGED_MODE;
  }
  ~ComCall() {
    if (release_) com_.uninitialize();
  }
  ComCall(const ComCall&) = delete;
  ComCall& operator=(const ComCall&) = delete;

  bool ready() const { return ready_; }

 private:
  const Com& com_;
  bool release_;
  bool ready_;
};

// An interface pointer released when its holder leaves scope, on every
// path.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// ---------------- One stream, decoded

// The stream must open as its kind says: checked by its own first bytes as
// well as by the decoder of that kind, so that no lenient decoder takes a
// stream of the other kind.
bool LooksLike(const uint8_t* stream, uint32_t size, EmbeddedKind kind) {
  if (stream == nullptr) return false;
  if (kind == EmbeddedKind::kPng) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < sizeof kSignature) return false;
    for (unsigned i = 0; i < sizeof kSignature; ++i) {
      if (stream[i] != kSignature[i]) return false;
    }
    return true;
  }
  if (kind == EmbeddedKind::kJpeg) {
    return size >= 3 && stream[0] == 0xFF && stream[1] == 0xD8 && stream[2] == 0xFF;
  }
  return false;
}

// The factory, the stream over the caller's bytes, the decoder of the kind
// and its first frame, for one call.
struct Opened {
  Ref<IWICImagingFactory> factory;
  Ref<IWICStream> stream;
  Ref<IWICBitmapDecoder> decoder;
  Ref<IWICBitmapFrameDecode> frame;
  UINT width = 0;
  UINT height = 0;
};

bool Open(const Com& com, const uint8_t* bytes, uint32_t size, EmbeddedKind kind,
          Opened& o) {
  const GUID& container = kind == EmbeddedKind::kPng ? kContainerPng : kContainerJpeg;
  if (FAILED(com.createInstance(kClsidImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                kIidImagingFactory,
                                reinterpret_cast<void**>(o.factory.out())))) {
    return false;
  }
  // The stream only reads the bytes, whatever its parameter's type says.
  if (FAILED(o.factory->CreateStream(o.stream.out())) ||
      FAILED(o.stream->InitializeFromMemory(const_cast<BYTE*>(bytes), size)) ||
      FAILED(o.factory->CreateDecoder(container, nullptr, o.decoder.out())) ||
      FAILED(o.decoder->Initialize(o.stream.get(), WICDecodeMetadataCacheOnDemand))) {
    return false;
  }
  GUID format{};
  if (FAILED(o.decoder->GetContainerFormat(&format)) || !Same(format, container)) {
    return false;
  }
  return SUCCEEDED(o.decoder->GetFrame(0, o.frame.out())) &&
         SUCCEEDED(o.frame->GetSize(&o.width, &o.height));
}

bool HasAlpha(Opened& o, EmbeddedKind kind) {
  if (kind != EmbeddedKind::kPng) return false;
  GUID format{};
  if (FAILED(o.frame->GetPixelFormat(&format))) return false;
  if (OneOf(format, kAlphaFormats)) return true;
  if (!OneOf(format, kIndexedFormats)) return false;
  Ref<IWICPalette> palette;
  BOOL alpha = FALSE;
  return SUCCEEDED(o.factory->CreatePalette(palette.out())) &&
         SUCCEEDED(o.frame->CopyPalette(palette.get())) &&
         SUCCEEDED(palette->HasAlpha(&alpha)) && alpha;
}

}  // namespace

bool PlatformReadEmbeddedFacts(const uint8_t* stream, uint32_t size, EmbeddedKind kind,
                               EmbeddedFacts* facts) {
  if (facts == nullptr || !LooksLike(stream, size, kind)) return false;
  const ComLibraries libraries;
  const Com* com = libraries.get();
  if (com == nullptr) return false;
  const ComCall call(*com);
  if (!call.ready()) return false;
  Opened o;
  if (!Open(*com, stream, size, kind, o)) return false;
  facts->width = o.width;
  facts->height = o.height;
  facts->hasAlpha = HasAlpha(o, kind);
  return true;
}

bool PlatformDecodeEmbedded(const uint8_t* stream, uint32_t size, EmbeddedKind kind,
                            uint8_t* block, uint32_t blockSize, uint32_t width,
                            uint32_t height, uint16_t bitCount) {
  if (block == nullptr || (bitCount != 24 && bitCount != 32)) return false;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  // The DIB's row, padded to 4 bytes; its pixels; and the rows' total,
  // checked against the block before it is formed.
  const uint64_t stride = (uint64_t{width} * bitCount + 31) / 32 * 4;
  const uint64_t rowBytes = uint64_t{width} * (bitCount / 8);
  if (stride > blockSize / height) return false;
  if (!LooksLike(stream, size, kind)) return false;
  const ComLibraries libraries;
  const Com* com = libraries.get();
  if (com == nullptr) return false;
  const ComCall call(*com);
  if (!call.ready()) return false;
  Opened o;
  if (!Open(*com, stream, size, kind, o) || o.width != width || o.height != height) {
    return false;
  }
  // Every stream is converted to 32-bit BGRA, which every system's
  // converter makes from every format (wine's makes 24-bit BGR from few),
  // and 24-bit rows are packed from it here.
  Ref<IWICFormatConverter> converter;
  if (FAILED(o.factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(o.frame.get(), kFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
    return false;
  }
  // Top row first, as the codecs decode, each into its place from the
  // block's end: the DIB is bottom-up.
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* to = block + static_cast<size_t>((height - 1 - y) * stride);
    if (bitCount == 32) {
      const WICRect row = {0, static_cast<INT>(y), static_cast<INT>(width), 1};
      if (FAILED(converter->CopyPixels(&row, static_cast<UINT>(rowBytes),
                                       static_cast<UINT>(rowBytes), to))) {
        return false;
      }
      continue;
    }
    // A 24-bit row holds too few bytes for its 32-bit pixels, so they come
    // a piece at a time through the stack.
    constexpr uint32_t kPiece = 256;
    uint8_t piece[kPiece * 4];
    for (uint32_t x = 0; x < width; x += kPiece) {
      const uint32_t n = width - x < kPiece ? width - x : kPiece;
      const WICRect part = {static_cast<INT>(x), static_cast<INT>(y), static_cast<INT>(n), 1};
      if (FAILED(converter->CopyPixels(&part, n * 4, n * 4, piece))) return false;
      for (uint32_t i = 0; i < n; ++i) {
        to[0] = piece[i * 4];
        to[1] = piece[i * 4 + 1];
        to[2] = piece[i * 4 + 2];
        to += 3;
      }
    }
  }
  return true;
}
