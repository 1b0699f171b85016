// Bounded reads of a bitmap's source, shared by the header probe and the
// walk of an OS/2 bitmap array: whatever lies past the end of the file or
// the memory image reads as zero, so every mode takes the same bytes.
#pragma once

#include <cstdint>

#include "bmp/bitmap.h"
#include "platform/platform.h"

// Reads n bytes at pos from the source (from `file` when it is open, else
// from the memory image), zero where it has none.
void FetchBytes(const ImageSource& source, PlatformFile file, uint64_t pos, uint8_t* dst,
                uint32_t n);

// The source's length: the file's, or the memory image's.
uint64_t SourceSize(const ImageSource& source, PlatformFile file);
