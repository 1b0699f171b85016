// The walk of an OS/2 bitmap array's chain (bmp/os2_array.h).
#include "bmp/os2_array.h"

#include "bmp/byte_range.h"
#include "bmp/source_bytes.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;

}  // namespace

void WalkArrayChain(const ImageSource& source, PlatformFile file, uint64_t fileSize,
                    ArrayChain* chain) {
  chain->count = 0;
  uint64_t pos = 0;
  while (chain->count < kMaxArrayEntries) {
    // The array header and the file header after it, inside the file.
    if (pos > fileSize || fileSize - pos < kArrayHeaderSize + kFileHeaderSize) return;
    uint8_t header[kArrayHeaderSize];
    FetchBytes(source, file, pos, header, kArrayHeaderSize);
    if (header[0] != 'B' || header[1] != 'A') return;
    chain->entries[chain->count++] = pos;
    const uint32_t next = ReadU32(header + 6);
    // 0 ends the chain; a link back to this header or before it would loop.
    if (next == 0 || next <= pos) return;
    pos = next;
  }
}
