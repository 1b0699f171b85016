// ---------------- A memory image ends where the host says it ends
//
// In memory mode a host passes the size of the image as `len`. The module
// reads no further than that (nor further than the process can read), and
// what it does not have counts as zero, exactly as for a file that ends
// there. So every cut of a bitmap, handed over at the front of a larger
// buffer whose bytes after the cut are a marker, must give what the file of
// exactly those bytes gives by name: the same results, record, text and
// blocks, and the same progress reports.
//
// The fixtures, the cut set of tests/common/bitmap_maker.h, hold no marker
// byte (0x7F, 0xFF) but the sign bytes of their negative heights, so that a
// marker byte read into a field, the colour table or the pixels shows as a
// difference; and they declare no stored size, so that by name every byte
// up to the cut counts as it does in memory. They are small, so they are
// cut at every length: that takes in every boundary of every structure
// (each field of the file header and of the info or core header, each
// colour-table entry, each row, each run-length unit) and every byte inside
// them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/cut_set.h"
#include "tests/common/host_length.h"
#include "test_support.h"

using namespace test;

namespace {

using hostlen::kMarkerA;
using hostlen::kMarkerB;
using hostlen::kMarkerBytes;
using hostlen::Outcome;

// The image's first `cut` bytes at the front of a host's buffer, the marker
// after them; the process can read `readable` bytes of the buffer.
class HostBuffer {
 public:
  HostBuffer(const Bytes& image, size_t cut, size_t readable)
      : bytes_(hostlen::MarkedCut(image, cut, kMarkerBytes)) {
    PortableRegisterImage(bytes_.data(), static_cast<uint32_t>(readable));
  }
  ~HostBuffer() { PortableForgetImages(); }
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  const char* buf() const { return reinterpret_cast<const char*>(bytes_.data()); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A host that counts the rows and stops a load at the 4096th: a cut inside
// the height of a top-down picture leaves rows of no bytes, millions of them.
uint32_t g_reports = 0;
int32_t PELORIN_STDCALL CountRows(int32_t, int32_t, HostValue) {
  return ++g_reports >= 4096 ? 1 : 0;
}

}  // namespace

namespace hostlen {

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "\n  GetPictureInfo " << o.infoResult << " record [" << ToHex(o.record)
      << "] text [" << ToHex(o.text) << "]\n  GetPicture " << o.pictureResult << " after "
      << o.reports << " rows, info [" << ToHex(o.infoBlock) << "]\n    pixels ["
      << ToHex(o.pixelBlock) << "]\n  without a callback " << o.quietResult << " info ["
      << ToHex(o.quietInfo) << "]\n    pixels [" << ToHex(o.quietPixels) << "]";
}

}  // namespace hostlen

namespace {

int32_t Load(const char* buf, HostValue len, uint32_t flag,
             ProgressCallback progress, Bytes& info, Bytes& pixels) {
  const Picture pic = TakePicture(buf, flag, progress, 0, len);
  info = pic.info;
  pixels = pic.pixels;
  return pic.result;
}

Outcome Take(const char* buf, HostValue len, uint32_t flag) {
  Outcome o;
  PictureInfo info;
  std::memset(&info, 0xA5, sizeof info);
  o.infoResult = GetPictureInfo(buf, len, flag, &info);
  if (o.infoResult == kSpiSuccess) {
    const auto* record = reinterpret_cast<const uint8_t*>(&info);
    o.record.assign(record, record + offsetof(PictureInfo, hInfo));
    if (info.hInfo != nullptr) {
      const auto* text = static_cast<const uint8_t*>(PlatformGlobalLock(info.hInfo));
      o.text.assign(text, text + std::strlen(reinterpret_cast<const char*>(text)));
      PlatformGlobalUnlock(info.hInfo);
      PlatformGlobalFree(info.hInfo);
    }
  }
  g_reports = 0;
  o.pictureResult = Load(buf, len, flag, CountRows, o.infoBlock, o.pixelBlock);
  o.reports = g_reports;
  o.quietResult = Load(buf, len, flag, nullptr, o.quietInfo, o.quietPixels);
  EXPECT_EQ(PortableOpenFiles(), 0u);
  EXPECT_EQ(PortableLiveBlocks(), 0u);
  return o;
}

// The bytes as a file of exactly their length, read by name; one file of the
// test's own, rewritten for every cut. File mode has no use for a length: a
// host's `len` shorter than the file changes nothing.
Outcome ByName(const Bytes& bytes) {
  static const TempFile file(Bytes{});
  FILE* f = std::fopen(file.path(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const Outcome o = Take(file.path(), 0, 0);
  EXPECT_EQ(Take(file.path(), 1, 0), o) << "file mode read the host's length";
  return o;
}

Bytes Prefix(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
}

// ---------------- The fixtures

using bmpgen::Sample;

// The cut set of bitmap_maker.h, made once.
const std::vector<Sample>& Fixtures() {
  static const std::vector<Sample> kFixtures = bmpgen::CutSet();
  return kFixtures;
}

// By name a run-length stream is read no further than the picture's size.
bool RunLength(const Bytes& b) {
  const uint32_t compression = bmpgen::Get32(b, 30);
  return bmpgen::Get32(b, 14) != 12 && (compression == kBiRle8 || compression == kBiRle4);
}

TEST(HostLengthFixtures, HoldNoMarkerButTheirSigns) {
  for (const Sample& f : Fixtures()) {
    size_t markers = 0;
    for (uint8_t v : f.bytes) markers += v == kMarkerA || v == kMarkerB;
    EXPECT_LE(markers, 3u) << f.name;
  }
}

// ---------------- The sweeps

// The fixtures' blocks are small; a marker read into a header would ask for
// huge ones, which then fail alike both ways instead of filling memory.
class HostLength : public ::testing::Test {
 protected:
  void SetUp() override {
    PortableReset();
    PortableSetAllocLimit(64u << 10);
  }
  void TearDown() override { PortableReset(); }
};

TEST_F(HostLength, EveryCutFromMemoryIsTheCutFileByName) {
  size_t cuts = 0;
  for (const Sample& f : Fixtures()) {
    for (size_t cut = 0; cut <= f.bytes.size(); ++cut) {
      ++cuts;
      const Outcome byName = ByName(Prefix(f.bytes, cut));
      for (const hostlen::LengthCase& c : hostlen::LengthCases()) {
        // Length 0 with the marker readable says nothing of the image; the
        // next test has it.
        const HostValue len = c.len(cut);
        if (len == 0 && c.markerReadable) continue;
        SCOPED_TRACE(std::string(f.name) + ", cut at " + std::to_string(cut) +
                     ", " + c.name);
        const HostBuffer host(f.bytes, cut, c.markerReadable ? cut + kMarkerBytes : cut);
        EXPECT_EQ(Take(host.buf(), len, 1), byName);
      }
    }
  }
  EXPECT_EQ(cuts, 83u + 147 + 147 + 143 + 83 + 87 + 95 + 15);
}

// A host that gives no length (0 or a negative value) leaves the image as far
// as the process can read: here the whole buffer, marker and all. That is the
// file of the whole buffer by name, for the uncompressed fixtures (by name a
// run-length stream is read no further than the picture's size).
TEST_F(HostLength, NoLengthReadsToTheReadableEnd) {
  std::vector<HostValue> none = {0, -1, INT32_MIN, HostValue{INTPTR_MIN}};
  if (sizeof(HostValue) > 4) {
    // Negative, though its low 32 bits are a small positive length.
    none.push_back(static_cast<HostValue>(~uint64_t{0xFFFFFFFF} | 20));
  }
  for (const Sample& f : Fixtures()) {
    size_t markerSeen = 0;
    size_t read = 0;
    for (size_t cut = 0; cut <= f.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(f.name) + ", cut at " + std::to_string(cut));
      const HostBuffer host(f.bytes, cut, cut + kMarkerBytes);
      const Outcome whole = Take(host.buf(), static_cast<HostValue>(cut + kMarkerBytes), 1);
      if (!RunLength(f.bytes)) EXPECT_EQ(whole, ByName(host.bytes()));
      for (HostValue len : none) {
        SCOPED_TRACE(len);
        EXPECT_EQ(Take(host.buf(), len, 1), whole);
      }
      const Outcome cutAlone = ByName(Prefix(f.bytes, cut));
      markerSeen += !(whole == cutAlone);
      // A cut before the bit count leaves a picture of depth 0 either way,
      // which the module does not read: the marker cannot show there.
      read += whole.infoResult != kSpiNotSupported || cutAlone.infoResult != kSpiNotSupported;
    }
    // Without a length the marker reaches what the host sees: a module
    // that ignored the host's length would fail the sweep of cuts. Of the
    // cuts that leave a picture the module reads, at least two in five show
    // the marker (in the others it lands where the module reads no byte).
    EXPECT_GE(markerSeen * 5, read * 2) << f.name;
  }
}

// The file header alone, 14 bytes: its header reads as zeros, a picture of
// depth 0 that the module does not read, however much readable memory
// follows it.
TEST_F(HostLength, FileHeaderAloneIsNoPicture) {
  const Bytes file = Hex("42 4D be 25 00 00 00 00 00 00 3e 00 00 00");
  const HostBuffer host(file, file.size(), file.size() + kMarkerBytes);
  PictureInfo info;
  std::memset(&info, 0xA5, sizeof info);
  ASSERT_EQ(GetPictureInfo(host.buf(), 14, 1, &info), kSpiNotSupported);
  // The host's record is left as it was.
  EXPECT_EQ(info.width, static_cast<int32_t>(0xA5A5A5A5));
  EXPECT_EQ(Take(host.buf(), 14, 1), ByName(file));
}

}  // namespace
