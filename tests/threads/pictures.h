// The pictures that the threads tests (the native one under ThreadSanitizer
// and the one of the real DLL under wine) load from many threads at once.
// Header-only and free of the module's code and of Windows, so that both
// programs load the very same bytes.
//
// They differ in everything that one call could take from another: sizes
// from 7 x 5 to 401 x 350, colour tables of none to 256 entries (four-byte
// ones, and three-byte ones after an OS/2 core header), every row order,
// raw rows at 1, 4, 8, 16, 24 and 32 bits, RLE8 and RLE4 streams, texts of
// none to two lines and a resolution. Every byte of every colour table and
// of every row is noise of the picture's own seed, so a colour or a row of
// the wrong picture shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace threadpics {

using Bytes = std::vector<uint8_t>;

// xorshift32: the same bytes on every run.
struct Noise {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  Bytes Take(size_t n) {
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(Next() >> 24);
    return b;
  }
};

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

inline size_t Stride(int32_t width, uint32_t bitCount) {
  return static_cast<size_t>((int64_t{width} * bitCount + 31) / 32 * 4);
}

// What a picture declares. headerSize 12 is the OS/2 1.x core header, whose
// height is stored in 16 bits; 40 the Windows info header.
struct Fields {
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  int32_t xPels = 0;
  int32_t yPels = 0;
  uint32_t clrUsed = 0;
  Bytes palette;  // as stored: 3- or 4-byte entries, or bit-field masks
  Bytes pixels;   // raw rows or a run-length stream
};

// File header, header, colour table, pixel data right after it.
//   +0 "BM"  +2 bfSize  +6 reserved  +10 bfOffBits  +14 the header
inline Bytes Bitmap(const Fields& f) {
  Bytes b{'B', 'M'};
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, f.headerSize);
  if (f.headerSize == 12) {
    Put16(b, static_cast<uint32_t>(f.width));
    Put16(b, static_cast<uint32_t>(f.height));
    Put16(b, 1);
    Put16(b, f.bitCount);
  } else {
    Put32(b, static_cast<uint32_t>(f.width));
    Put32(b, static_cast<uint32_t>(f.height));
    Put16(b, 1);
    Put16(b, f.bitCount);
    Put32(b, f.compression);
    Put32(b, f.sizeImage);
    Put32(b, static_cast<uint32_t>(f.xPels));
    Put32(b, static_cast<uint32_t>(f.yPels));
    Put32(b, f.clrUsed);
    Put32(b, 0);
  }
  b.insert(b.end(), f.palette.begin(), f.palette.end());
  const auto offBits = static_cast<uint32_t>(b.size());
  b.insert(b.end(), f.pixels.begin(), f.pixels.end());
  const auto size = static_cast<uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) {
    b[2 + i] = static_cast<uint8_t>(size >> (8 * i));
    b[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
  }
  return b;
}

// A run-length stream of `rows` rows of `width` pixels, each row a mix of
// encoded runs, absolute runs (padded to a 16-bit unit) and now and then a
// delta along the row; rows end with end-of-line, the stream with
// end-of-bitmap. With `nibbles` the pixels are RLE4's 4-bit ones.
inline Bytes RleStream(int32_t width, int32_t rows, bool nibbles, uint32_t seed) {
  Noise n{seed};
  Bytes b;
  for (int32_t row = 0; row < rows; ++row) {
    int32_t x = 0;
    while (x < width) {
      const auto left = static_cast<uint32_t>(width - x);
      const uint32_t kind = n.Below(8);
      if (kind == 0 && left > 8) {
        const uint32_t dx = 1 + n.Below(6);
        b.insert(b.end(), {0, 2, static_cast<uint8_t>(dx), 0});
        x += static_cast<int32_t>(dx);
      } else if (kind < 4 && left >= 3) {
        const uint32_t count = 3 + n.Below((left < 80 ? left : 80) - 2);
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(count));
        const size_t bytes = nibbles ? (count + 1) / 2 : count;
        const Bytes pixels = n.Take(bytes);
        b.insert(b.end(), pixels.begin(), pixels.end());
        if (bytes % 2 != 0) b.push_back(0);
        x += static_cast<int32_t>(count);
      } else {
        const uint32_t count = 1 + n.Below(left < 255 ? left : 255);
        b.push_back(static_cast<uint8_t>(count));
        b.push_back(static_cast<uint8_t>(n.Next() >> 24));
        x += static_cast<int32_t>(count);
      }
    }
    if (row + 1 < rows) b.insert(b.end(), {0, 0});
  }
  b.insert(b.end(), {0, 1});
  return b;
}

struct Picture {
  std::string name;
  Bytes bytes;
  bool loads;     // GetPicture gives 0 (else 2: not a bitmap)
  bool rle;       // run-length: cannot be cancelled
};

inline int32_t Rows(int32_t height) { return height < 0 ? -height : height; }

inline Picture Raw(const char* name, int32_t width, int32_t height,
                   uint16_t bitCount, uint32_t colours, int32_t xPels,
                   int32_t yPels, uint32_t seed) {
  Noise n{seed};
  Fields f;
  f.width = width;
  f.height = height;
  f.bitCount = bitCount;
  f.clrUsed = colours;
  f.xPels = xPels;
  f.yPels = yPels;
  const uint32_t entries = bitCount <= 8 ? (colours ? colours : 1u << bitCount) : 0;
  f.palette = n.Take(size_t{entries} * 4);
  f.pixels = n.Take(Stride(width, bitCount) * static_cast<size_t>(Rows(height)));
  return {name, Bitmap(f), true, false};
}

inline Picture Rle(const char* name, int32_t width, int32_t height,
                   bool nibbles, uint32_t seed) {
  Noise n{seed};
  Fields f;
  f.width = width;
  f.height = height;
  f.bitCount = nibbles ? 4 : 8;
  f.compression = nibbles ? 2 : 1;
  f.palette = n.Take(nibbles ? 16 * 4 : 256 * 4);
  f.pixels = RleStream(width, Rows(height), nibbles, seed);
  f.sizeImage = static_cast<uint32_t>(f.pixels.size());
  f.xPels = f.yPels = 3780;
  return {name, Bitmap(f), true, true};
}

// OS/2 1.x: three-byte colour entries; a negative height is stored as its
// 16 bits.
inline Picture Core(const char* name, int32_t width, int32_t height,
                    uint16_t bitCount, uint32_t seed) {
  Noise n{seed};
  Fields f;
  f.headerSize = 12;
  f.width = width;
  f.height = height;
  f.bitCount = bitCount;
  f.palette = n.Take(bitCount <= 8 ? (size_t{1} << bitCount) * 3 : 0);
  f.pixels = n.Take(Stride(width, bitCount) * static_cast<size_t>(Rows(height)));
  return {name, Bitmap(f), true, false};
}

inline std::vector<Picture> Pictures() {
  std::vector<Picture> p;
  p.push_back(Raw("mono1", 333, 300, 1, 0, 2835, 2835, 11));
  p.push_back(Raw("pal4-topdown", 257, -280, 4, 0, 0, 0, 12));
  p.push_back(Raw("pal8", 300, 400, 8, 0, 3780, 2835, 13));
  p.push_back(Raw("pal8-small", 7, 5, 8, 16, 0, 0, 14));
  p.push_back(Raw("rgb24-topdown", 401, -350, 24, 0, 0, 0, 15));
  p.push_back(Raw("rgb32", 200, 500, 32, 0, 11811, 0, 16));
  p.push_back(Rle("rle8-topdown", 320, -300, false, 17));
  p.push_back(Rle("rle4", 250, 300, true, 18));
  p.push_back(Core("os2-pal8", 260, 300, 8, 19));
  p.push_back(Core("os2-rgb24-topdown", 180, -240, 24, 20));
  {
    // 16 bits with three masks after the header: rows as stored, the
    // compression line in the text.
    Noise n{21};
    Fields f;
    f.width = 310;
    f.height = 260;
    f.bitCount = 16;
    f.compression = 3;
    f.palette = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    f.pixels = n.Take(Stride(310, 16) * 260);
    p.push_back({"bitfields16", Bitmap(f), true, false});
  }
  {
    // Not a bitmap: every export says so, and nothing is allocated.
    Picture bad = Raw("not-a-bitmap", 64, 64, 24, 0, 0, 0, 22);
    bad.bytes[0] = 'M';
    bad.bytes[1] = 'B';
    bad.loads = false;
    p.push_back(std::move(bad));
  }
  return p;
}

// ---------------- The calls

// Every export that looks at a bitmap, and GetPicture once more with a
// callback that stops it at the third row.
enum class Op { kIsSupported, kPictureInfo, kPicture, kPictureCancelled };
inline constexpr int kOps = 4;
inline constexpr uint32_t kCancelAtCall = 3;

inline const char* OpName(Op op) {
  switch (op) {
    case Op::kIsSupported: return "IsSupported";
    case Op::kPictureInfo: return "GetPictureInfo";
    case Op::kPicture: return "GetPicture";
    case Op::kPictureCancelled: return "GetPicture (cancelled)";
  }
  return "?";
}

struct Call {
  size_t picture;
  bool inMemory;
  Op op;
};

// Every op on every picture, by name and from memory; the call by name
// comes kOps places before the same call from memory.
inline std::vector<Call> Calls(size_t pictures) {
  std::vector<Call> calls;
  for (size_t i = 0; i < pictures; ++i) {
    for (bool inMemory : {false, true}) {
      for (int op = 0; op < kOps; ++op) {
        calls.push_back({i, inMemory, static_cast<Op>(op)});
      }
    }
  }
  return calls;
}

// What one call gave: its result and everything it handed over.
struct Outcome {
  int32_t result = -99;
  Bytes record;   // GetPictureInfo: the record up to its text handle
  Bytes text;     // GetPictureInfo: the picture's text, up to its NUL
  Bytes info;     // GetPicture: the BITMAPINFO block
  Bytes pixels;   // GetPicture: the pixel block
  uint32_t progressCalls = 0;
  uint32_t progressSum = 0;  // a hash of every callback's two numbers, in order
};

// What differs between a call made among the others and the same call made
// alone; empty when nothing does.
inline std::string Difference(const Outcome& have, const Outcome& want) {
  auto sizes = [](const char* what, const Bytes& h, const Bytes& w) {
    size_t at = 0;
    while (at < h.size() && at < w.size() && h[at] == w[at]) ++at;
    return std::string(what) + " of " + std::to_string(h.size()) + " bytes, want " +
           std::to_string(w.size()) + "; first difference at byte " + std::to_string(at);
  };
  if (have.result != want.result) {
    return "result " + std::to_string(have.result) + ", want " + std::to_string(want.result);
  }
  if (have.record != want.record) return sizes("record", have.record, want.record);
  if (have.text != want.text) return sizes("text", have.text, want.text);
  if (have.info != want.info) return sizes("BITMAPINFO block", have.info, want.info);
  if (have.pixels != want.pixels) return sizes("pixel block", have.pixels, want.pixels);
  if (have.progressCalls != want.progressCalls || have.progressSum != want.progressSum) {
    return "progress: " + std::to_string(have.progressCalls) + " callback calls, want " +
           std::to_string(want.progressCalls) + " (or other numbers)";
  }
  return {};
}

// The progress callback's record of one call in progress. The host's value
// names the slot of the thread that made the call, so a callback that
// arrives with another call's value counts in the wrong slot and both calls
// differ from their single-call results.
struct Slot {
  uint32_t calls = 0;
  uint32_t sum = 0;
  uint32_t cancelAt = 0;  // the callback call that answers "stop"; 0 never
};

// Counts one callback call in `s`; nonzero means "stop".
inline int32_t CountProgress(Slot& s, int32_t a, int32_t b) {
  ++s.calls;
  s.sum = (s.sum * 31 + static_cast<uint32_t>(a)) * 31 + static_cast<uint32_t>(b);
  return s.cancelAt != 0 && s.calls == s.cancelAt ? 1 : 0;
}

}  // namespace threadpics
