// Every failure that the platform can report, at every point where the
// module asks it for something: for the input, by name and in memory, each
// of GetPictureInfo and GetPicture runs once to count its opens, allocations
// and locks, then once more for every one of them with that one call made
// to fail. Each run must give the failure's own result and leave no file
// open and no block allocated: no pixel or header block, no read buffer, no
// text block, no block of the conversion into the forms that every viewer
// shows. The input's last byte, which stays part of the file, chooses with
// its bit 0 that output form or the picture's own depth, and with its bit 1
// the blocks of a 64-bit host or those of a 32-bit one.
#include "fuzz/fuzz_support.h"

namespace {

constexpr PortableOp kOps[] = {PortableOp::kOpen,        PortableOp::kLocalAlloc,
                               PortableOp::kLocalLock,   PortableOp::kGlobalAlloc,
                               PortableOp::kGlobalLock,  PortableOp::kBufferAlloc};

// The result that the n-th call of `op` failing must give: the one open is
// the probe's (the file is not a bitmap to read); everything else is memory.
// A pixel block of 0 bytes has no address to lock, and the module does
// without one.
int32_t ResultOfFailure(PortableOp op, uint32_t n, bool emptyPicture) {
  if (op == PortableOp::kLocalLock && n == 2 && emptyPicture) return kSpiSuccess;
  if (op == PortableOp::kOpen) return kSpiNotSupported;
  return kSpiNoMemory;
}

enum class Call { kInfo, kPicture, kIsSupported };

int32_t Run(Call call, const char* buf, uint32_t flags, bool forceCallback) {
  switch (call) {
    case Call::kInfo: {
      PictureInfo info;
      std::string text;
      return fuzz::CallGetPictureInfo(buf, flags, info, text);
    }
    case Call::kPicture: {
      fuzz::Progress progress;
      return fuzz::CallGetPicture(buf, flags, fuzz::HostChoice{}, forceCallback,
                                  progress)
          .result;
    }
    case Call::kIsSupported: {
      const int32_t r = IsSupported(buf, 0);
      fuzz::EndModuleCall();
      FUZZ_CHECK(r == 0 || r == 1);
      fuzz::CheckNothingHeld();
      return r;
    }
  }
  return -1;
}

void Sweep(Call call, const char* buf, uint32_t flags, bool forceCallback,
           bool emptyPicture) {
  fuzz::ResetPlatform();
  const int32_t clean = Run(call, buf, flags, forceCallback);
  uint32_t counts[6];
  for (PortableOp op : kOps) {
    counts[static_cast<int>(op)] = fuzz::g_moduleCalls[static_cast<int>(op)];
  }
  for (PortableOp op : kOps) {
    for (uint32_t n = 1; n <= counts[static_cast<int>(op)]; ++n) {
      fuzz::ResetPlatform();
      PortableFailNth(op, n);
      const int32_t r = Run(call, buf, flags, forceCallback);
      if (clean == kSpiSuccess && call != Call::kIsSupported &&
          r != ResultOfFailure(op, n, emptyPicture)) {
        std::fprintf(stderr, "call %d, %s: failing call %u of op %d gave %d\n",
                     static_cast<int>(call), flags == 0 ? "by name" : "in memory",
                     n, static_cast<int>(op), r);
      }
      if (call == Call::kIsSupported) {
        FUZZ_CHECK(r == 0);
      } else if (clean == kSpiSuccess) {
        FUZZ_CHECK(r == ResultOfFailure(op, n, emptyPicture));
      } else {
        FUZZ_CHECK(r != kSpiSuccess);
      }
    }
  }
  PortableReset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::g_outputForm =
      size > 0 && (data[size - 1] & 1) != 0 ? OutputForm::kCommon : OutputForm::kNative;
  fuzz::ChooseHostWidth(data, size);
  fuzz::ResetPlatform();
  const fuzz::Image image(data, size);
  const char* path = fuzz::WriteScratchFile(data, size);
  BitmapState probed{};
  ProbeBitmap(ImageSource{nullptr, ByteRange{reinterpret_cast<const uint8_t*>(
                                                 image.Data()),
                                             static_cast<uint32_t>(size)}},
              probed);
  const bool force = fuzz::NeedsCallback(probed);
  const bool empty = ComputedImageSize(probed) == 0;
  Sweep(Call::kIsSupported, path, 0, force, empty);
  Sweep(Call::kInfo, path, 0, force, empty);
  Sweep(Call::kInfo, image.Data(), 1, force, empty);
  Sweep(Call::kPicture, path, 0, force, empty);
  Sweep(Call::kPicture, image.Data(), 1, force, empty);
  PortableForgetImages();
  return 0;
}
