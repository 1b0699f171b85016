// ---------------- The Unicode exports and the 64-bit record
//
// The native build is 64-bit, so it has the exports and the record layout of
// the 64-bit module: here they are checked over the portable platform; the
// wine tests check the real pelorin.sph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"

using namespace test;

namespace {

static_assert(sizeof(void*) == 8, "the native tests run as a 64-bit host");

// UTF-16 units of a UTF-8 string, as the host's wide file-name API takes them.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
    else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
    else { cp = c & 0x07; n = 4; }
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// A file whose UTF-8 name has characters from outside every ANSI code page.
class UnicodeFile {
 public:
  UnicodeFile(const std::string& name, const Bytes& contents) {
    const char* dir = std::getenv("PELORIN_TEST_TMP");
    const std::string base = dir ? dir : "/tmp";
    std::filesystem::create_directories(base);
    path_ = base + "/" + std::to_string(::getpid()) + "-" + name;
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    wide_ = Utf16(path_);
  }
  ~UnicodeFile() { std::remove(path_.c_str()); }
  const char16_t* wide() const { return wide_.c_str(); }

 private:
  std::string path_;
  std::u16string wide_;
};

Bytes SamplePicture() {
  // Top-down, so that the text has something to say.
  return Build({.width = 5, .height = -3, .bitCount = 8, .xPels = 2835, .yPels = 2835,
                .clrUsed = 4, .palette = Ramp(16, 0x40), .pixels = Ramp(8 * 3)});
}

Picture TakePictureW(const char16_t* buf, uint32_t flag, HostValue len = 0) {
  PlatformBlock hInfo = nullptr, hBm = nullptr;
  const int32_t result = GetPictureW(buf, len, flag, &hInfo, &hBm, nullptr, 0);
  return Handed(result, hInfo, hBm);
}

TEST(WideExports, PluginStringsInUtf16WithTheSameCopyingRules) {
  struct Case { int32_t infono; int32_t buflen; std::u16string want; int32_t result; };
  const std::u16string kType = u"Win\uFF65OS/2 BMP (*.BMP)";
  const Case cases[] = {
      {0, 256, u"00IN", 4},
      {3, 256, kType, 20},
      {2, 3, u"*.B", 3},
      {2, 5, u"*.BMP", 5},
      {2, 6, u"*.BMP", 5},
      {4, 8, u"", 0},
      {-1, 8, u"", 0},
      {1, 0, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.infono) + "/" + std::to_string(c.buflen));
    std::u16string buf(300, u'\x7F7F');
    EXPECT_EQ(GetPluginInfoW(c.infono, buf.data(), c.buflen), c.result);
    // A string is followed by zeros up to the buffer's length; a number with
    // no string leaves one NUL. Nothing is written beyond either.
    const auto room = static_cast<size_t>(c.buflen);
    const bool known = c.infono >= 0 && c.infono <= 3;
    const size_t written = known ? room : std::min<size_t>(room, 1);
    std::u16string want = c.want;
    want.resize(written, 0);
    want.resize(300, u'\x7F7F');
    EXPECT_EQ(buf, want);
  }
  EXPECT_EQ(GetPluginInfoW(0, nullptr, 16), 0);

  // String 1 names the module of this width; the ANSI twin says the same.
  char16_t title[128] = {};
  char ansi[128] = {};
  const int32_t n = GetPluginInfoW(1, title, 128);
  ASSERT_EQ(GetPluginInfo(1, ansi, 128), n);
  EXPECT_EQ(std::string(ansi).rfind("pelorin.sph ", 0), 0u) << ansi;
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(title[i], static_cast<char16_t>(ansi[i]));
  EXPECT_EQ(GetPreviewW(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), kSpiNotProvided);
}

TEST(WideExports, UnicodeNamesLoadAsTheSameBytesFromMemory) {
  const Bytes bmp = SamplePicture();
  const MemoryImage m(bmp);
  const Picture fromMemory = TakePicture(m.buf(), 1);
  ASSERT_EQ(fromMemory.result, kSpiSuccess);
  for (const char* name : {"caf\xC3\xA9-\xF0\x9F\x98\x80.bmp",  // café-😀.bmp
                           "\xE7\x94\xBB\xE5\x83\x8F.bmp",       // 画像.bmp
                           "plain.bmp"}) {
    SCOPED_TRACE(name);
    const UnicodeFile f(name, bmp);
    const Picture byName = TakePictureW(f.wide(), 0);
    ASSERT_EQ(byName.result, kSpiSuccess);
    EXPECT_EQ(byName.info, fromMemory.info);
    EXPECT_EQ(byName.pixels, fromMemory.pixels);

    EXPECT_EQ(IsSupportedW(f.wide(), 0x1234), 1);  // a handle: probed by name
    PictureInfo info{};
    ASSERT_EQ(GetPictureInfoW(f.wide(), 0, 0, &info), kSpiSuccess);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    ASSERT_NE(info.hInfo, nullptr);
    PlatformGlobalFree(info.hInfo);
  }
  // In memory mode the W exports read the image, not a name.
  const auto* image = reinterpret_cast<const char16_t*>(m.buf());
  const Picture wideMemory = TakePictureW(image, 1);
  EXPECT_EQ(wideMemory.pixels, fromMemory.pixels);
  EXPECT_EQ(IsSupportedW(u"no such file", reinterpret_cast<uintptr_t>(m.buf())), 1);
  // A lone surrogate names no file that can exist.
  const char16_t broken[] = {u'x', 0xD800, u'.', u'b', 0};
  EXPECT_EQ(TakePictureW(broken, 0).result, kSpiNotSupported);
  EXPECT_EQ(IsSupportedW(u"/nonexistent/\u00E9.bmp", 0xFFFF), 0);
  EXPECT_EQ(PortableOpenFiles(), 0u);
  EXPECT_EQ(PortableLiveBlocks(), 0u);
}

// The 64-bit record: hInfo at +24 after two padding bytes, 32 bytes in all.
// A record filled with a marker first shows every byte that is written.
TEST(WideExports, RecordPaddingIsZeroAndNothingBeyondIsWritten) {
  const MemoryImage m(SamplePicture());
  uint8_t raw[sizeof(PictureInfo) + 16];
  for (int wide = 0; wide < 2; ++wide) {
    std::memset(raw, 0xA5, sizeof raw);
    auto* info = reinterpret_cast<PictureInfo*>(raw);
    const int32_t r =
        wide ? GetPictureInfoW(reinterpret_cast<const char16_t*>(m.buf()), 0, 1, info)
             : GetPictureInfo(m.buf(), 0, 1, info);
    ASSERT_EQ(r, kSpiSuccess);
    EXPECT_EQ(raw[22], 0);
    EXPECT_EQ(raw[23], 0);
    for (size_t i = 32; i < sizeof raw; ++i) EXPECT_EQ(raw[i], 0xA5) << i;
    PlatformBlock text;
    std::memcpy(&text, raw + 24, sizeof text);
    ASSERT_NE(text, nullptr);
    PlatformGlobalFree(text);
  }
}

// The host's value reaches the callback at full width.
HostValue g_seen = 0;
int32_t PELORIN_STDCALL SeeValue(int32_t, int32_t, HostValue lData) {
  g_seen = lData;
  return 0;
}

TEST(WideExports, HostValueReachesTheCallbackAtFullWidth) {
  const MemoryImage m(SamplePicture());
  const HostValue value = static_cast<HostValue>(0x123456789ABCDEF0ull);
  const Picture pic = TakePicture(m.buf(), 1, SeeValue, value);
  ASSERT_EQ(pic.result, kSpiSuccess);
  EXPECT_EQ(g_seen, value);
}

}  // namespace
