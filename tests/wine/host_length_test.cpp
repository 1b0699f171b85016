// A memory image ends where the host says it ends: the real DLL.
//
// In memory mode a host passes the size of the image as `len`. The module
// reads no further than that, nor further than the process can read, and
// what it does not have counts as zero, as for a file that ends there. Each
// bitmap of the cut set (tests/common/bitmap_maker.h) is cut at every length
// (which takes in every boundary of its structures: the fields of the file
// header and of the info or core header, each colour-table entry, each row,
// each run-length unit) and handed over in pages of its own, in the ways
// of tests/common/host_length.h:
//   - followed by a marker (0x7F, 0xFF, ...) that runs on to a no-access
//     page, with `len` the cut's length: the marker must not reach anything
//     the host receives;
//   - ending just before a no-access page, with `len` the cut's length, one
//     byte or a page more, 0x7FFFFFFF, 0xFFFFFFFF, the largest length (and
//     2^32 + 1 in a 64-bit host), or no length at all (0, -1): no access
//     violation, and the module stops at the readable end.
// Either way every result, the record, the text, both blocks and the number
// of progress reports must be those of the file of exactly the cut's bytes
// read by name. The bitmaps hold no marker byte but the sign bytes of their
// negative heights, and declare no stored size, so that by name every byte
// up to the cut counts as it does in memory.
#include "tests/common/cut_set.h"
#include "tests/common/host_length.h"
#include "tests/wine/loading.h"

namespace {

using hostlen::Outcome;

// A host's buffer: the image's first `cut` bytes, then (markerAfter) the
// marker for kMarkerBytes, ending just before a no-access page.
Bytes HostBytes(const Bytes& image, size_t cut, bool markerAfter) {
  return hostlen::MarkedCut(image, cut, markerAfter ? hostlen::kMarkerBytes : 0);
}

void Print(const char* what, const Outcome& o) {
  std::printf("  %s: GetPictureInfo %d, record %s, text %s,\n"
              "    GetPicture %d after %u rows, info %s,\n    pixels %s,\n"
              "    without a callback %d, info %s,\n    pixels %s\n",
              what, o.infoResult, Show(o.record).c_str(), Show(o.text).c_str(),
              o.pictureResult, o.reports, Show(o.infoBlock).c_str(),
              Show(o.pixelBlock).c_str(), o.quietResult, Show(o.quietInfo).c_str(),
              Show(o.quietPixels).c_str());
}

Outcome Take(const Plugin& plugin, const char* buf, HostValue len, uint32_t flags) {
  Outcome o;
  PictureInfo info;
  std::memset(&info, 0xA5, sizeof info);
  o.infoResult = plugin.GetPictureInfo(buf, len, flags, &info);
  if (o.infoResult == 0) {
    o.record.assign(reinterpret_cast<uint8_t*>(&info),
                    reinterpret_cast<uint8_t*>(&info) + kRecordBytes);
    if (info.hInfo != nullptr) {
      o.text = InfoText(info.hInfo);
      GlobalFree(info.hInfo);
    }
  }
  // A host that counts the rows and stops a load at the 4096th: a cut inside
  // the height of a top-down picture leaves rows of no bytes, millions of them.
  g_progress = ProgressLog{};
  g_progress.cancelAt = 4096;
  g_progress.cancelOnward = true;
  const Loaded counted = LoadPicture(plugin, buf, flags, LogProgress, len);
  o.pictureResult = counted.result;
  o.infoBlock = counted.info;
  o.pixelBlock = counted.pixels;
  o.reports = static_cast<uint32_t>(g_progress.calls);
  const Loaded quiet = LoadPicture(plugin, buf, flags, nullptr, len);
  o.quietResult = quiet.result;
  o.quietInfo = quiet.info;
  o.quietPixels = quiet.pixels;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);
  SetUnhandledExceptionFilter(ReportCrash);
  const std::string file = "host_length_test.bmp";
  size_t cuts = 0;
  size_t calls = 0;
  for (const bmpgen::Sample& f : bmpgen::CutSet()) {
    for (size_t cut = 0; cut <= f.bytes.size(); ++cut) {
      ++cuts;
      g_case = std::string(f.name) + ", cut at " + std::to_string(cut) + ", by name";
      WriteFileBytes(file, Bytes(f.bytes.begin(), f.bytes.begin() + cut));
      const Outcome byName = Take(plugin, file.c_str(), 0, 0);
      CHECK(OpensExclusively(file));
      for (const hostlen::LengthCase& c : hostlen::LengthCases()) {
        const HostValue len = c.len(cut);
        // Length 0 with readable bytes after the cut says nothing of the cut.
        if (len == 0 && c.markerReadable) continue;
        g_case = std::string(f.name) + ", cut at " + std::to_string(cut) + ", " + c.name;
        const GuardedImage host(HostBytes(f.bytes, cut, c.markerReadable));
        const Outcome fromMemory = Take(plugin, host.data(), len, 1);
        ++calls;
        if (!(fromMemory == byName)) {
          ++g_failures;
          std::printf("%s: memory and file differ\n", g_case.c_str());
          Print("memory", fromMemory);
          Print("file", byName);
        }
      }
    }
  }
  CHECK_EQ(cuts, 83u + 147 + 147 + 143 + 83 + 87 + 95 + 15);
  std::printf("%zu cuts, %zu memory images\n", cuts, calls);

  // The file header alone, 14 bytes, and readable memory after it: the
  // header reads as zeros, a depth of 0, which is no picture the module
  // reads; the host's record stays as it was.
  g_case = "the file header alone";
  const Bytes header = Hex("42 4D be 25 00 00 00 00 00 00 3e 00 00 00");
  const GuardedImage host(HostBytes(header, header.size(), true));
  PictureInfo info;
  std::memset(&info, 0xA5, sizeof info);
  CHECK_EQ(plugin.GetPictureInfo(host.data(), 14, 1, &info), 2);
  CHECK_EQ(info.width, static_cast<int32_t>(0xA5A5A5A5));

  DeleteFileA(file.c_str());
  return Finish("host_length_test");
}
