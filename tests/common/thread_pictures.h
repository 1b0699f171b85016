// What the two threads tests share (the native one under ThreadSanitizer
// and the one of the real DLL under wine): the pictures they load from many
// threads at once, the calls they make, and the crowd that makes them.
// Header-only and free of the module's code and of Windows, so that both
// programs load the very same bytes and make the very same calls; each
// program hands in the module as it calls it (see MakeCall) and starts the
// threads its own way.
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
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/bitmap_builder.h"
#include "tests/common/rle_streams.h"

namespace threadpics {

using bmpgen::Build;
using bmpgen::Bytes;
using bmpgen::RowStride;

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

struct Picture {
  std::string name;
  Bytes bytes;
  bool loads;     // GetPicture gives 0 (else 2: not a bitmap)
  bool rle;       // run-length: its rows reported as the stream completes them
};

inline int32_t Rows(int32_t height) { return height < 0 ? -height : height; }

inline Picture Raw(const char* name, int32_t width, int32_t height,
                   uint16_t bitCount, uint32_t colours, int32_t xPels,
                   int32_t yPels, uint32_t seed) {
  Noise n{seed};
  const uint32_t entries = bitCount <= 8 ? (colours ? colours : 1u << bitCount) : 0;
  // The colour table's noise first, then the rows'.
  const Bytes palette = n.Take(size_t{entries} * 4);
  const Bytes pixels = n.Take(static_cast<size_t>(RowStride(width, bitCount) * Rows(height)));
  return {name,
          Build({.width = width, .height = height, .bitCount = bitCount, .xPels = xPels,
                 .yPels = yPels, .clrUsed = colours, .palette = palette, .pixels = pixels}),
          true, false};
}

inline Picture Rle(const char* name, int32_t width, int32_t height,
                   bool nibbles, uint32_t seed) {
  Noise n{seed};
  const Bytes stream = bmpgen::MixedStream(width, Rows(height), nibbles, seed);
  return {name,
          Build({.width = width, .height = height,
                 .bitCount = static_cast<uint16_t>(nibbles ? 4 : 8),
                 .compression = nibbles ? 2u : 1u,
                 .sizeImage = static_cast<uint32_t>(stream.size()), .xPels = 3780,
                 .yPels = 3780, .palette = n.Take(nibbles ? 16 * 4 : 256 * 4),
                 .pixels = stream}),
          true, true};
}

// OS/2 1.x: three-byte colour entries; a negative height is stored as its
// 16 bits.
inline Picture Core(const char* name, int32_t width, int32_t height,
                    uint16_t bitCount, uint32_t seed) {
  Noise n{seed};
  const Bytes palette = n.Take(bitCount <= 8 ? (size_t{1} << bitCount) * 3 : 0);
  const Bytes pixels = n.Take(static_cast<size_t>(RowStride(width, bitCount) * Rows(height)));
  return {name,
          Build({.headerSize = 12, .width = width, .height = height, .bitCount = bitCount,
                 .palette = palette, .pixels = pixels}),
          true, false};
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
    // 16 bits with 5-6-5 masks after the header: repacked to 5-5-5 through
    // tables of the call's own, the compression line in the text.
    Noise n{21};
    const Bytes masks = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    const Bytes rows = n.Take(static_cast<size_t>(RowStride(310, 16) * 260));
    p.push_back({"bitfields16",
                 Build({.width = 310, .height = 260, .bitCount = 16, .compression = 3,
                        .palette = masks, .pixels = rows}),
                 true, false});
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

// ---------------- The crowd

// Eight threads call at once; each makes at least ten calls however slow
// the machine.
inline constexpr int kThreads = 8;
inline constexpr uint32_t kMinCalls = 10;

// The host's result codes that the pictures give.
inline constexpr int32_t kDone = 0;
inline constexpr int32_t kCancelled = 1;
inline constexpr int32_t kNotABitmap = 2;

// What a call on `pic` gives when the picture is what it was made to be:
// the sound ones load, and a cancel stops every one of them.
inline int32_t WantResult(const Picture& pic, Op op) {
  switch (op) {
    case Op::kIsSupported: return pic.loads ? 1 : 0;
    case Op::kPictureInfo:
    case Op::kPicture: return pic.loads ? kDone : kNotABitmap;
    case Op::kPictureCancelled: return !pic.loads ? kNotABitmap : kCancelled;
  }
  return -1;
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

// One slot per thread, the last for the main thread.
inline Slot g_slots[kThreads + 1];

// The progress callback's work: counts one call in the slot that the host's
// value names; nonzero means "stop", as does a value that names no slot.
inline int32_t CountProgress(intptr_t slot, int32_t a, int32_t b) {
  if (slot < 0 || slot > kThreads) return 1;
  Slot& s = g_slots[slot];
  ++s.calls;
  s.sum = (s.sum * 31 + static_cast<uint32_t>(a)) * 31 + static_cast<uint32_t>(b);
  return s.cancelAt != 0 && s.calls == s.cancelAt ? 1 : 0;
}

// Where one picture's calls go.
struct Target {
  std::string path;   // the file, for calls by name
  const char* image;  // the memory image, for calls from memory
  intptr_t size;      // its length, which the host gives
};

// The record's bytes up to its text handle, padding included.
template <typename Record>
Bytes RecordBytes(const Record& info) {
  const auto* r = reinterpret_cast<const uint8_t*>(&info);
  return Bytes(r, r + offsetof(Record, hInfo));
}

// Makes one call as a host does, on thread `slot`, and keeps what it handed
// over; every block received is freed. `Module` is the module as the
// program calls it: its record and block types, its three exports (the
// progress callback is the program's, passing the host's value to
// CountProgress), the text of a text block, the bytes of a local block and
// how each is freed.
template <typename Module>
Outcome MakeCall(const Target& t, const Call& c, int slot) {
  Outcome o;
  const char* buf = c.inMemory ? t.image : t.path.c_str();
  const uint32_t flags = c.inMemory ? 1 : 0;
  const intptr_t len = c.inMemory ? t.size : 0;
  switch (c.op) {
    case Op::kIsSupported:
      o.result = Module::IsSupported(
          t.path.c_str(), c.inMemory ? reinterpret_cast<uintptr_t>(t.image) : 0);
      break;
    case Op::kPictureInfo: {
      typename Module::Record info;
      std::memset(&info, 0xA5, sizeof info);
      o.result = Module::GetPictureInfo(buf, len, flags, &info);
      o.record = RecordBytes(info);
      if (o.result == kDone && info.hInfo != nullptr) {
        o.text = Module::Text(info.hInfo);
        Module::FreeText(info.hInfo);
      }
      break;
    }
    case Op::kPicture:
    case Op::kPictureCancelled: {
      Slot& s = g_slots[slot];
      s = {};
      if (c.op == Op::kPictureCancelled) s.cancelAt = kCancelAtCall;
      typename Module::Block hInfo{};
      typename Module::Block hBm{};
      o.result = Module::GetPicture(buf, len, flags, &hInfo, &hBm, slot);
      o.progressCalls = s.calls;
      o.progressSum = s.sum;
      if (o.result == kDone) {
        o.info = Module::BlockBytes(hInfo);
        o.pixels = Module::BlockBytes(hBm);
        Module::FreeBlock(hInfo);
        Module::FreeBlock(hBm);
      }
      break;
    }
  }
  return o;
}

// The pictures, where their calls go, every call, and what each gives when
// made alone.
struct Plan {
  std::vector<Picture> pictures = Pictures();
  std::vector<Target> targets;  // the program's, one for each picture
  std::vector<Call> calls = Calls(pictures.size());
  std::vector<Outcome> expected;
  // What each call gives under the other output form, when the crowd runs
  // while the setting changes (MakeAloneInBothForms); else empty.
  std::vector<Outcome> other;
};

inline std::string CallName(const Plan& plan, const Call& c) {
  return plan.pictures[c.picture].name + (c.inMemory ? " from memory, " : " by name, ") +
         OpName(c.op);
}

// Makes every call alone, on the main thread's slot, and keeps what each
// gave as what the crowd must give. Returns what is wrong with them: the
// pictures are what they were made to be, so that the crowd works on real
// pictures, and a call by name gives what the same call gives from memory.
template <typename Module>
std::vector<std::string> MakeAlone(Plan& plan) {
  std::vector<std::string> problems;
  plan.expected.clear();
  for (size_t i = 0; i < plan.calls.size(); ++i) {
    const Call& c = plan.calls[i];
    plan.expected.push_back(MakeCall<Module>(plan.targets[c.picture], c, kThreads));
    const int32_t have = plan.expected.back().result;
    const int32_t want = WantResult(plan.pictures[c.picture], c.op);
    if (have != want) {
      problems.push_back(CallName(plan, c) + ": result " + std::to_string(have) + ", want " +
                         std::to_string(want));
    }
    if (c.inMemory) {
      const std::string diff = Difference(plan.expected[i], plan.expected[i - kOps]);
      if (!diff.empty()) problems.push_back(CallName(plan, c) + " against by name: " + diff);
    }
  }
  return problems;
}

// Makes every call alone in each output form: `setForm(false)` makes the
// module's next call see the default form, `setForm(true)` the common ones.
// Afterwards `expected` holds what each call gave in the default form and
// `other` what it gave in the common ones, and the crowd takes either, so
// that it can run while the setting changes. The two must differ for some
// calls, or the change would show nothing; the default form stays set.
template <typename Module, typename SetForm>
std::vector<std::string> MakeAloneInBothForms(Plan& plan, SetForm setForm) {
  setForm(true);
  std::vector<std::string> problems = MakeAlone<Module>(plan);
  std::vector<Outcome> common = std::move(plan.expected);
  setForm(false);
  for (std::string& p : MakeAlone<Module>(plan)) problems.push_back(std::move(p));
  plan.other = std::move(common);
  size_t differing = 0;
  for (size_t i = 0; i < plan.calls.size(); ++i) {
    if (!Difference(plan.other[i], plan.expected[i]).empty()) ++differing;
  }
  std::printf("%zu of %zu calls give other blocks in the common forms\n", differing,
              plan.calls.size());
  if (differing == 0) problems.push_back("the two output forms give the same blocks");
  return problems;
}

// What one thread of the crowd did.
struct Tally {
  uint32_t calls = 0;
  uint32_t byOp[kOps] = {};
  uint32_t mismatches = 0;
  std::string firstMismatch;
  // Calls whose two forms differ, by the form they came in.
  uint32_t inDefault = 0;
  uint32_t inCommon = 0;
};

// One thread's share of the crowd: calls picked by the thread's own noise,
// each compared with the same call made alone, until `stopped()` says so
// and at least kMinCalls were made: the run time gives the overlap, the
// count that every thread took part.
template <typename Module, typename Stopped>
void Crowd(const Plan& plan, int slot, Tally& w, Stopped stopped) {
  Noise pick{0x9E3779B9u * static_cast<uint32_t>(slot + 1)};
  while (!stopped() || w.calls < kMinCalls) {
    const size_t i = pick.Below(static_cast<uint32_t>(plan.calls.size()));
    const Call& c = plan.calls[i];
    const Outcome have = MakeCall<Module>(plan.targets[c.picture], c, slot);
    ++w.calls;
    ++w.byOp[static_cast<int>(c.op)];
    std::string diff = Difference(have, plan.expected[i]);
    if (!plan.other.empty() && !Difference(plan.other[i], plan.expected[i]).empty()) {
      // Either form, whole: the one setting or the other, never a mix.
      if (diff.empty()) {
        ++w.inDefault;
      } else if (Difference(have, plan.other[i]).empty()) {
        ++w.inCommon;
        diff.clear();
      } else {
        diff += " (and differs from the common forms' too)";
      }
    }
    if (!diff.empty() && w.mismatches++ == 0) {
      w.firstMismatch = CallName(plan, c) + ": " + diff;
    }
  }
}

// Prints what every thread did and returns what is wrong with it: a call
// that gave other than it gave alone, a thread that made too few calls;
// with `bothForms`, a crowd that did not see both forms while the setting
// changed.
inline std::vector<std::string> Report(const Tally (&tallies)[kThreads], long long millis,
                                       bool bothForms = false) {
  std::vector<std::string> problems;
  uint32_t total = 0;
  uint32_t inDefault = 0;
  uint32_t inCommon = 0;
  for (int t = 0; t < kThreads; ++t) {
    const Tally& w = tallies[t];
    total += w.calls;
    std::printf("thread %d: %u calls (IsSupported %u, GetPictureInfo %u, GetPicture %u, "
                "cancelled %u), %u differing\n",
                t, w.calls, w.byOp[0], w.byOp[1], w.byOp[2], w.byOp[3], w.mismatches);
    const std::string thread = "thread " + std::to_string(t);
    if (w.mismatches != 0) problems.push_back(thread + ": first: " + w.firstMismatch);
    if (w.calls < kMinCalls) problems.push_back(thread + " made too few calls");
    inDefault += w.inDefault;
    inCommon += w.inCommon;
  }
  std::printf("%u calls in %lld ms on %d threads\n", total, millis, kThreads);
  if (bothForms) {
    std::printf("while the setting changed: %u calls in the default form, %u in the common "
                "ones, of those whose forms differ\n", inDefault, inCommon);
    if (inDefault == 0 || inCommon == 0) {
      problems.push_back("the crowd did not see both forms while the setting changed");
    }
  }
  return problems;
}

}  // namespace threadpics
