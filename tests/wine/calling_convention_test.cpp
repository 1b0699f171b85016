// The host calls every export with the Windows standard convention: it pushes
// the arguments and the callee removes them. A host built for that
// convention does not pop them itself, so an export that leaves them behind
// (or removes too many) unbalances the host's stack. The module in turn calls
// the host's progress callback the same way, and must not pop its arguments
// a second time.
//
// MeasuredCall pushes the arguments by hand, calls, and reports how far the
// stack pointer moved back up during the call: 4 bytes per argument for the
// standard convention, 0 for the C convention. It also reports whether the
// callee kept the registers that the Windows ABI makes it keep (EBX, ESI,
// EDI, EBP) and left the direction flag clear.
#include "wine_test.h"

namespace {

struct CallRecord {
  uint32_t popped;     // bytes the callee removed from the stack
  uint32_t clobbered;  // 1 ESI, 2 EDI changed; 4 direction flag left set
};

}  // namespace

// int32_t MeasuredCall(const void* fn, const uint32_t* args, uint32_t count,
//                      CallRecord* out), C convention. EBX holds the stack
// pointer at the call, so a callee that does not keep EBX shows as a wrong
// count; one that does not keep EBP crashes the program.
extern "C" int32_t MeasuredCall(const void* fn, const uint32_t* args,
                                uint32_t count, CallRecord* out);
asm(R"(
  .text
  .globl _MeasuredCall
_MeasuredCall:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  movl %esp, %ebx
  movl $0x5EED0001, %esi
  movl $0x5EED0002, %edi
  cld
  call *8(%ebp)
  movl 20(%ebp), %ecx
  movl %esp, %edx
  subl %ebx, %edx
  movl %edx, 0(%ecx)
  xorl %edx, %edx
  cmpl $0x5EED0001, %esi
  je 3f
  orl $1, %edx
3:
  cmpl $0x5EED0002, %edi
  je 4f
  orl $2, %edx
4:
  pushfl
  popl %esi
  testl $0x400, %esi
  jz 5f
  orl $4, %edx
5:
  movl %edx, 4(%ecx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace {

// The progress callback: counts its calls, checks the host's value, and
// notes where its frame lies. A module that pops the callback's arguments
// after the callback has already removed them drifts the stack by 12 bytes
// per call, so the frame would not lie at the same address every time.
struct ProgressLog {
  int calls = 0;
  int32_t lData = 0;
  int wrongLData = 0;
  uintptr_t firstFrame = 0;
  int framesMoved = 0;
  int cancelAt = 0;  // 1-based call that returns nonzero; 0 never
};
ProgressLog g_progress;

int32_t WINAPI LoggingProgress(int32_t, int32_t, int32_t lData) {
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  ProgressLog& log = g_progress;
  if (++log.calls == 1) log.firstFrame = frame;
  if (frame != log.firstFrame) ++log.framesMoved;
  if (lData != log.lData) ++log.wrongLData;
  return log.calls == log.cancelAt ? 1 : 0;
}

uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);

  // A 24-bit picture of 3 x 5 pixels, so that the callback runs five times.
  BmpFields fields;
  fields.width = 3;
  fields.height = 5;
  fields.pixels = Bytes(12 * 5, 0x5A);
  const Bytes bmp = BuildBmp(fields);
  const std::string file = "calling_convention_test.bmp";
  WriteFileBytes(file, bmp);
  GuardedImage image(bmp);
  const Bytes notBmp = Hex("4D 42 00 00");
  GuardedImage other(notBmp);
  BmpFields tooManyColours;  // 44 + 4 x P does not fit in 32 bits: no block
  tooManyColours.bitCount = 8;
  tooManyColours.clrUsed = 0xFFFFFFFF;
  GuardedImage noBlock(BuildBmp(tooManyColours));

  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  PictureInfo info{};
  char text[64];

  struct Case {
    const char* name;
    const void* fn;
    std::vector<uint32_t> args;
    uint32_t wantPopped;
    int32_t wantResult;
    int cancelAt;       // for GetPicture with the callback
    int wantCallbacks;  // -1: not counted
  };
  const uint32_t lData = 0x1234ABCD;
  const auto picture = reinterpret_cast<const void*>(plugin.GetPicture);
  const auto progress = reinterpret_cast<const void*>(&LoggingProgress);
  const Case cases[] = {
      {"GetPicture from memory", picture,
       {Arg(image.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(progress), lData}, 28, 0, 0, 5},
      {"GetPicture from a file", picture,
       {Arg(file.c_str()), 0, 0, Arg(&hInfo), Arg(&hBm), Arg(progress), lData}, 28, 0, 0, 5},
      {"GetPicture cancelled at row 3", picture,
       {Arg(image.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(progress), lData}, 28, 1, 3, 3},
      {"GetPicture cancelled from a file", picture,
       {Arg(file.c_str()), 0, 0, Arg(&hInfo), Arg(&hBm), Arg(progress), lData}, 28, 1, 1, 1},
      {"GetPicture not a bitmap", picture,
       {Arg(other.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(progress), lData}, 28, 2, 0, 0},
      {"GetPicture no block", picture,
       {Arg(noBlock.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(progress), lData}, 28, 4, 0, 0},
      {"GetPreview", reinterpret_cast<const void*>(plugin.GetPreview),
       {1, 2, 3, 4, 5, 6, 7}, 28, -1, 0, -1},
      {"GetPictureInfo", reinterpret_cast<const void*>(plugin.GetPictureInfo),
       {Arg(image.data()), 0, 1, Arg(&info)}, 16, 0, 0, -1},
      {"GetPictureInfo not a bitmap", reinterpret_cast<const void*>(plugin.GetPictureInfo),
       {Arg(other.data()), 0, 1, Arg(&info)}, 16, 2, 0, -1},
      {"GetPluginInfo", reinterpret_cast<const void*>(plugin.GetPluginInfo),
       {0, Arg(text), sizeof text}, 12, 4, 0, -1},
      {"GetPluginInfo number 9", reinterpret_cast<const void*>(plugin.GetPluginInfo),
       {9, Arg(text), sizeof text}, 12, 0, 0, -1},
      {"IsSupported in memory", reinterpret_cast<const void*>(plugin.IsSupported),
       {0, Arg(image.data())}, 8, 1, 0, -1},
      {"IsSupported by name", reinterpret_cast<const void*>(plugin.IsSupported),
       {Arg(file.c_str()), 0xFFFF}, 8, 1, 0, -1},
  };

  for (const Case& c : cases) {
    g_case = c.name;
    g_progress = ProgressLog{};
    g_progress.lData = static_cast<int32_t>(lData);
    g_progress.cancelAt = c.cancelAt;
    hInfo = hBm = nullptr;
    CallRecord record{};
    const int32_t result = MeasuredCall(c.fn, c.args.data(),
                                        static_cast<uint32_t>(c.args.size()), &record);
    CHECK_EQ(result, c.wantResult);
    CHECK_EQ(record.popped, c.wantPopped);
    CHECK_EQ(record.clobbered, 0u);
    if (c.wantCallbacks >= 0) {
      CHECK_EQ(g_progress.calls, c.wantCallbacks);
      CHECK_EQ(g_progress.framesMoved, 0);
      CHECK_EQ(g_progress.wrongLData, 0);
    }
    if (c.fn == picture && result == 0) {
      LocalFree(hInfo);
      LocalFree(hBm);
    }
    if (c.fn == reinterpret_cast<const void*>(plugin.GetPictureInfo) && result == 0 &&
        info.hInfo != nullptr) {
      GlobalFree(info.hInfo);
      info.hInfo = nullptr;
    }
  }

  DeleteFileA(file.c_str());
  return Finish("calling_convention_test");
}
