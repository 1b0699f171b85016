// The host calls every export, and the module calls the host's progress
// callback, with the Windows calling convention of the process's width, and
// a module that breaks it breaks the host in ways no result code shows.
//
// 32-bit: the standard convention. The host pushes the arguments and the
// callee removes them; a host built for that convention does not pop them
// itself, so an export that leaves them behind (or removes too many)
// unbalances the host's stack. The module in turn calls the callback the
// same way, and must not pop its arguments a second time. The callee keeps
// EBX, ESI, EDI and EBP and leaves the direction flag clear.
//
// 64-bit: the one x86-64 convention. The first four arguments come in RCX,
// RDX, R8 and R9, the rest on the stack above 32 bytes of home area that
// the caller reserves and the callee may use; the caller removes them all,
// so the stack pointer is where it was after the call. The callee keeps
// RBX, RBP, RSI, RDI, R12 to R15 and XMM6 to XMM15 and leaves the direction
// flag clear. When the module calls the host's callback it must keep the
// same rules from the other side: a stack aligned to 16 bytes at the call,
// a home area the callback may overwrite, and nothing kept in the registers
// that the callback may change. The callback here checks the alignment,
// overwrites its home area and changes every such register before it
// returns, and the host's value, the third argument, must reach it at full
// width.
//
// ARM64: the one ARM64 convention. Up to eight arguments come in X0 to X7
// and the result in X0; the stack pointer stays aligned to 16 bytes and is
// where it was after the call. The callee keeps X19 to X28, the frame pointer
// X29 and the low halves of V8 to V15 (D8 to D15). When the module calls the
// host's callback it must keep nothing in the registers that the callback
// may change: the callback here checks the alignment and changes X1 to X17
// and the other vector registers before it returns, and the host's value
// must reach it at full width.
//
// MeasuredCall passes the arguments by hand, calls, and reports how far the
// stack pointer moved back up during the call (4 bytes per argument for the
// standard convention, 0 for the C convention, on x86-64 and ARM64) and which of
// the registers that the callee must keep it did not keep.
#include "wine_test.h"

namespace {

struct CallRecord {
  uint32_t popped;     // bytes the callee removed from the stack
  uint32_t clobbered;  // registers not kept, by the bits below
};

}  // namespace

// int32_t MeasuredCall(const void* fn, const uintptr_t* args, uint32_t count,
//                      CallRecord* out), C convention. The stack pointer at
// the call is kept in a register that the callee must keep (EBX, RBX), so a
// callee that does not keep it shows as a wrong count; one that does not
// keep the frame pointer (EBP, RBP) crashes the program.
extern "C" int32_t MeasuredCall(const void* fn, const uintptr_t* args,
                                uint32_t count, CallRecord* out);

#if defined(__i386__)

// Bits of CallRecord::clobbered: 1 ESI, 2 EDI changed; 4 direction flag set.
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

#elif defined(__aarch64__)

// Bits of CallRecord::clobbered: 1 << n X19 + n changed (n 0 to 9), 0x400 << n
// D8 + n changed (n 0 to 7), 0x40000 the frame pointer X29 changed. Up to
// eight arguments: args holds eight, the rest unused. popped is how far the
// stack pointer lies from the frame pointer after the call: 0 when the
// callee kept both.
asm(R"(
  .macro set_x reg, marker
  ldr \reg, =\marker
  .endm
  .macro set_d reg, marker
  ldr x10, =\marker
  fmov \reg, x10
  .endm
  .macro check_x reg, marker, bit
  ldr x10, =\marker
  cmp \reg, x10
  b.eq 1f
  orr w11, w11, #\bit
1:
  .endm
  .macro check_d reg, marker, bit
  fmov x12, \reg
  ldr x10, =\marker
  cmp x12, x10
  b.eq 1f
  orr w11, w11, #\bit
1:
  .endm

  .text
  .globl MeasuredCall
  .p2align 2
MeasuredCall:
  stp x29, x30, [sp, #-176]!
  mov x29, sp
  stp x19, x20, [sp, #16]
  stp x21, x22, [sp, #32]
  stp x23, x24, [sp, #48]
  stp x25, x26, [sp, #64]
  stp x27, x28, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  str x3, [sp, #160]
  mov x16, x0
  mov x9, x1
  ldp x0, x1, [x9]
  ldp x2, x3, [x9, #16]
  ldp x4, x5, [x9, #32]
  ldp x6, x7, [x9, #48]
  set_x x19, 0x5EED000000000019
  set_x x20, 0x5EED000000000020
  set_x x21, 0x5EED000000000021
  set_x x22, 0x5EED000000000022
  set_x x23, 0x5EED000000000023
  set_x x24, 0x5EED000000000024
  set_x x25, 0x5EED000000000025
  set_x x26, 0x5EED000000000026
  set_x x27, 0x5EED000000000027
  set_x x28, 0x5EED000000000028
  set_d d8, 0x5EED0000000000D8
  set_d d9, 0x5EED0000000000D9
  set_d d10, 0x5EED0000000000DA
  set_d d11, 0x5EED0000000000DB
  set_d d12, 0x5EED0000000000DC
  set_d d13, 0x5EED0000000000DD
  set_d d14, 0x5EED0000000000DE
  set_d d15, 0x5EED0000000000DF
  blr x16
  mov x9, sp
  sub x9, x9, x29
  mov w11, #0
  check_x x19, 0x5EED000000000019, 0x1
  check_x x20, 0x5EED000000000020, 0x2
  check_x x21, 0x5EED000000000021, 0x4
  check_x x22, 0x5EED000000000022, 0x8
  check_x x23, 0x5EED000000000023, 0x10
  check_x x24, 0x5EED000000000024, 0x20
  check_x x25, 0x5EED000000000025, 0x40
  check_x x26, 0x5EED000000000026, 0x80
  check_x x27, 0x5EED000000000027, 0x100
  check_x x28, 0x5EED000000000028, 0x200
  check_d d8, 0x5EED0000000000D8, 0x400
  check_d d9, 0x5EED0000000000D9, 0x800
  check_d d10, 0x5EED0000000000DA, 0x1000
  check_d d11, 0x5EED0000000000DB, 0x2000
  check_d d12, 0x5EED0000000000DC, 0x4000
  check_d d13, 0x5EED0000000000DD, 0x8000
  check_d d14, 0x5EED0000000000DE, 0x10000
  check_d d15, 0x5EED0000000000DF, 0x20000
  // The frame pointer: the callee that kept the stack pointer but not X29
  // shows here; one that kept neither crashes the program.
  mov x12, sp
  cmp x12, x29
  b.eq 2f
  orr w11, w11, #0x40000
2:
  ldr x12, [sp, #160]
  str w9, [x12]
  str w11, [x12, #4]
  ldp x19, x20, [sp, #16]
  ldp x21, x22, [sp, #32]
  ldp x23, x24, [sp, #48]
  ldp x25, x26, [sp, #64]
  ldp x27, x28, [sp, #80]
  ldp d8, d9, [sp, #96]
  ldp d10, d11, [sp, #112]
  ldp d12, d13, [sp, #128]
  ldp d14, d15, [sp, #144]
  ldp x29, x30, [sp], #176
  ret
  .ltorg
)");

// The callback that the module calls on ARM64, CheckedProgress: it counts a
// call whose stack pointer was not aligned to 16 bytes, calls
// LoggingProgress with the three arguments as they came, and returns with
// junk in every register that a callee may change but X0, its result (and
// X18, which belongs to the system).
extern "C" int g_misaligned;
int g_misaligned = 0;
extern "C" int32_t LoggingProgress(int32_t row, int32_t rows, HostValue lData);
extern "C" int32_t CheckedProgress(int32_t row, int32_t rows, HostValue lData);
asm(R"(
  .text
  .globl CheckedProgress
  .p2align 2
CheckedProgress:
  mov x9, sp
  tst x9, #15
  b.eq 1f
  adrp x9, g_misaligned
  ldr w10, [x9, :lo12:g_misaligned]
  add w10, w10, #1
  str w10, [x9, :lo12:g_misaligned]
1:
  stp x29, x30, [sp, #-16]!
  mov x29, sp
  bl LoggingProgress
  ldp x29, x30, [sp], #16
  ldr x1, =0xBADC0FFEE0DDF00D
  mov x2, x1
  mov x3, x1
  mov x4, x1
  mov x5, x1
  mov x6, x1
  mov x7, x1
  mov x8, x1
  mov x9, x1
  mov x10, x1
  mov x11, x1
  mov x12, x1
  mov x13, x1
  mov x14, x1
  mov x15, x1
  mov x16, x1
  mov x17, x1
  dup v0.2d, x1
  mov v1.16b, v0.16b
  mov v2.16b, v0.16b
  mov v3.16b, v0.16b
  mov v4.16b, v0.16b
  mov v5.16b, v0.16b
  mov v6.16b, v0.16b
  mov v7.16b, v0.16b
  mov v16.16b, v0.16b
  mov v17.16b, v0.16b
  mov v18.16b, v0.16b
  mov v19.16b, v0.16b
  mov v20.16b, v0.16b
  mov v21.16b, v0.16b
  mov v22.16b, v0.16b
  mov v23.16b, v0.16b
  mov v24.16b, v0.16b
  mov v25.16b, v0.16b
  mov v26.16b, v0.16b
  mov v27.16b, v0.16b
  mov v28.16b, v0.16b
  mov v29.16b, v0.16b
  mov v30.16b, v0.16b
  mov v31.16b, v0.16b
  ret
  .ltorg
)");

#else

// Bits of CallRecord::clobbered: 1 RSI, 2 RDI changed, 4 direction flag
// set, 8 << n R12 + n changed (n 0 to 3), 0x80 << n XMM6 + n changed (n 0
// to 9). Up to eight arguments: args holds eight, the rest unused.
asm(R"(
  .section .rdata,"dr"
  .p2align 4
xmm_markers:
  .quad 0x5EED00000000A006, 0x5EED00000000B006, 0x5EED00000000A007, 0x5EED00000000B007
  .quad 0x5EED00000000A008, 0x5EED00000000B008, 0x5EED00000000A009, 0x5EED00000000B009
  .quad 0x5EED00000000A00A, 0x5EED00000000B00A, 0x5EED00000000A00B, 0x5EED00000000B00B
  .quad 0x5EED00000000A00C, 0x5EED00000000B00C, 0x5EED00000000A00D, 0x5EED00000000B00D
  .quad 0x5EED00000000A00E, 0x5EED00000000B00E, 0x5EED00000000A00F, 0x5EED00000000B00F

  .macro check_gpr reg, marker, bit
  movabsq $\marker, %r11
  cmpq %r11, %\reg
  je 1f
  orl $\bit, %r10d
1:
  .endm
  .macro check_xmm reg, offset, bit
  movdqa xmm_markers+\offset(%rip), %xmm0
  pcmpeqb %\reg, %xmm0
  pmovmskb %xmm0, %r11d
  cmpl $0xFFFF, %r11d
  je 1f
  orl $\bit, %r10d
1:
  .endm

  .text
  .globl MeasuredCall
MeasuredCall:
  pushq %rbp
  movq %rsp, %rbp
  pushq %rbx
  pushq %rsi
  pushq %rdi
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $184, %rsp
  movdqu %xmm6, 0(%rsp)
  movdqu %xmm7, 16(%rsp)
  movdqu %xmm8, 32(%rsp)
  movdqu %xmm9, 48(%rsp)
  movdqu %xmm10, 64(%rsp)
  movdqu %xmm11, 80(%rsp)
  movdqu %xmm12, 96(%rsp)
  movdqu %xmm13, 112(%rsp)
  movdqu %xmm14, 128(%rsp)
  movdqu %xmm15, 144(%rsp)
  movq %rcx, 160(%rsp)
  movq %r9, 168(%rsp)
  subq $64, %rsp
  movq 32(%rdx), %rax
  movq %rax, 32(%rsp)
  movq 40(%rdx), %rax
  movq %rax, 40(%rsp)
  movq 48(%rdx), %rax
  movq %rax, 48(%rsp)
  movq 56(%rdx), %rax
  movq %rax, 56(%rsp)
  movq 0(%rdx), %rcx
  movq 16(%rdx), %r8
  movq 24(%rdx), %r9
  movq 8(%rdx), %rdx
  movq %rsp, %rbx
  movabsq $0x5EED000000000001, %rsi
  movabsq $0x5EED000000000002, %rdi
  movabsq $0x5EED00000000000C, %r12
  movabsq $0x5EED00000000000D, %r13
  movabsq $0x5EED00000000000E, %r14
  movabsq $0x5EED00000000000F, %r15
  movdqa xmm_markers+0(%rip), %xmm6
  movdqa xmm_markers+16(%rip), %xmm7
  movdqa xmm_markers+32(%rip), %xmm8
  movdqa xmm_markers+48(%rip), %xmm9
  movdqa xmm_markers+64(%rip), %xmm10
  movdqa xmm_markers+80(%rip), %xmm11
  movdqa xmm_markers+96(%rip), %xmm12
  movdqa xmm_markers+112(%rip), %xmm13
  movdqa xmm_markers+128(%rip), %xmm14
  movdqa xmm_markers+144(%rip), %xmm15
  cld
  call *-80(%rbp)
  movq %rsp, %rdx
  subq %rbx, %rdx
  xorl %r10d, %r10d
  check_gpr rsi, 0x5EED000000000001, 0x1
  check_gpr rdi, 0x5EED000000000002, 0x2
  check_gpr r12, 0x5EED00000000000C, 0x8
  check_gpr r13, 0x5EED00000000000D, 0x10
  check_gpr r14, 0x5EED00000000000E, 0x20
  check_gpr r15, 0x5EED00000000000F, 0x40
  check_xmm xmm6, 0, 0x80
  check_xmm xmm7, 16, 0x100
  check_xmm xmm8, 32, 0x200
  check_xmm xmm9, 48, 0x400
  check_xmm xmm10, 64, 0x800
  check_xmm xmm11, 80, 0x1000
  check_xmm xmm12, 96, 0x2000
  check_xmm xmm13, 112, 0x4000
  check_xmm xmm14, 128, 0x8000
  check_xmm xmm15, 144, 0x10000
  pushfq
  popq %r11
  testl $0x400, %r11d
  jz 2f
  orl $4, %r10d
2:
  movq -72(%rbp), %rcx
  movl %edx, 0(%rcx)
  movl %r10d, 4(%rcx)
  movdqu -240(%rbp), %xmm6
  movdqu -224(%rbp), %xmm7
  movdqu -208(%rbp), %xmm8
  movdqu -192(%rbp), %xmm9
  movdqu -176(%rbp), %xmm10
  movdqu -160(%rbp), %xmm11
  movdqu -144(%rbp), %xmm12
  movdqu -128(%rbp), %xmm13
  movdqu -112(%rbp), %xmm14
  movdqu -96(%rbp), %xmm15
  leaq -56(%rbp), %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rdi
  popq %rsi
  popq %rbx
  popq %rbp
  ret
)");

// The callback that the module calls on x86-64, CheckedProgress: it counts
// a call whose stack was not 16-byte aligned at the call (at the entry the
// return address makes it 8 past a multiple of 16), fills its home area
// with junk, calls LoggingProgress with the three arguments as they came,
// and returns with junk in every register that a callee may change but
// RAX, its result.
extern "C" int g_misaligned;
int g_misaligned = 0;
extern "C" int32_t LoggingProgress(int32_t row, int32_t rows, HostValue lData);
extern "C" int32_t CheckedProgress(int32_t row, int32_t rows, HostValue lData);
asm(R"(
  .text
  .globl CheckedProgress
CheckedProgress:
  movq %rsp, %rax
  andl $15, %eax
  cmpl $8, %eax
  je 1f
  incl g_misaligned(%rip)
1:
  movabsq $0xBADC0FFEE0DDF00D, %rax
  movq %rax, 8(%rsp)
  movq %rax, 16(%rsp)
  movq %rax, 24(%rsp)
  movq %rax, 32(%rsp)
  subq $40, %rsp
  call LoggingProgress
  addq $40, %rsp
  movabsq $0xBADC0FFEE0DDF00D, %rcx
  movq %rcx, %rdx
  movq %rcx, %r8
  movq %rcx, %r9
  movq %rcx, %r10
  movq %rcx, %r11
  movq %rcx, %xmm0
  punpcklqdq %xmm0, %xmm0
  movdqa %xmm0, %xmm1
  movdqa %xmm0, %xmm2
  movdqa %xmm0, %xmm3
  movdqa %xmm0, %xmm4
  movdqa %xmm0, %xmm5
  ret
)");

#endif

namespace {

// The progress callback: counts its calls, checks the host's value, and
// notes where its frame lies. A module that pops the callback's arguments
// after the callback has already removed them drifts the stack by 12 bytes
// per call, so the frame would not lie at the same address every time.
struct ProgressLog {
  int calls = 0;
  HostValue lData = 0;
  int wrongLData = 0;
  uintptr_t firstFrame = 0;
  int framesMoved = 0;
  int cancelAt = 0;  // 1-based call that returns nonzero; 0 never
};
ProgressLog g_progress;

}  // namespace

extern "C" int32_t WINAPI LoggingProgress(int32_t, int32_t, HostValue lData) {
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  ProgressLog& log = g_progress;
  if (++log.calls == 1) log.firstFrame = frame;
  if (frame != log.firstFrame) ++log.framesMoved;
  if (lData != log.lData) ++log.wrongLData;
  return log.calls == log.cancelAt ? 1 : 0;
}

namespace {

#if defined(__i386__)
const void* const kProgress = reinterpret_cast<const void*>(&LoggingProgress);
int g_misaligned = 0;  // the standard convention asks for 4-byte alignment only
#else
const void* const kProgress = reinterpret_cast<const void*>(&CheckedProgress);
#endif

// The host's value for the callback: on x86-64 one with bits above 32, which
// must reach the callback whole.
const HostValue kLData = static_cast<HostValue>(kWide ? 0x123456789ABCDEF0u : 0x1234ABCDu);

uintptr_t Arg(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

int main(int argc, char** argv) {
  const Plugin plugin = LoadPlugin(argc, argv);

  // A 24-bit picture of 3 x 5 pixels, so that the callback runs five times.
  const Bytes bmp = Build({.width = 3, .height = 5, .bitCount = 24, .palette = Bytes{},
                           .pixels = Bytes(12 * 5, 0x5A)});
  const std::string file = "calling_convention_test.bmp";
  WriteFileBytes(file, bmp);
  GuardedImage image(bmp);
  const Bytes notBmp = Hex("4D 42 00 00");
  GuardedImage other(notBmp);
  // Rows of 16 GiB in all: no pixel block.
  GuardedImage noBlock(Build({.width = 0x10000, .height = 0x10000, .bitCount = 32,
                              .palette = Bytes{}, .pixels = Bytes{}}));

  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  PictureInfo info{};
  char text[64];

  struct Case {
    const char* name;
    const void* fn;
    std::vector<uintptr_t> args;
    uint32_t stdcallBytes;  // what the callee removes under the standard convention
    int32_t wantResult;
    int cancelAt;       // for GetPicture with the callback
    int wantCallbacks;  // -1: not counted
    HostValue lData = kLData;
  };
  const auto picture = reinterpret_cast<const void*>(plugin.GetPicture);
  const auto lData = static_cast<uintptr_t>(kLData);
  const Case cases[] = {
      {"GetPicture from memory", picture,
       {Arg(image.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(kProgress), lData}, 28, 0, 0, 5},
      {"GetPicture from a file", picture,
       {Arg(file.c_str()), 0, 0, Arg(&hInfo), Arg(&hBm), Arg(kProgress), lData}, 28, 0, 0, 5},
      {"GetPicture, a negative host value", picture,
       {Arg(image.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(kProgress), ~uintptr_t{1}}, 28, 0,
       0, 5, -2},
      {"GetPicture cancelled at row 3", picture,
       {Arg(image.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(kProgress), lData}, 28, 1, 3, 3},
      {"GetPicture cancelled from a file", picture,
       {Arg(file.c_str()), 0, 0, Arg(&hInfo), Arg(&hBm), Arg(kProgress), lData}, 28, 1, 1, 1},
      {"GetPicture not a bitmap", picture,
       {Arg(other.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(kProgress), lData}, 28, 2, 0, 0},
      {"GetPicture no block", picture,
       {Arg(noBlock.data()), 0, 1, Arg(&hInfo), Arg(&hBm), Arg(kProgress), lData}, 28, 4, 0, 0},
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
      // A function number that names no dialog opens none.
      {"ConfigurationDlg function 2", reinterpret_cast<const void*>(plugin.ConfigurationDlg),
       {0, 2}, 8, -1, 0, -1},
      {"ConfigurationDlg function -1", reinterpret_cast<const void*>(plugin.ConfigurationDlg),
       {0, ~uintptr_t{0}}, 8, -1, 0, -1},
  };

  for (const Case& c : cases) {
    g_case = c.name;
    g_progress = ProgressLog{};
    g_progress.lData = c.lData;
    g_progress.cancelAt = c.cancelAt;
    g_misaligned = 0;
    hInfo = hBm = nullptr;
    // Room for eight arguments, as MeasuredCall reads on x86-64 and ARM64.
    uintptr_t args[8] = {};
    for (size_t i = 0; i < c.args.size() && i < 8; ++i) args[i] = c.args[i];
    CallRecord record{};
    const int32_t result =
        MeasuredCall(c.fn, args, static_cast<uint32_t>(c.args.size()), &record);
    CHECK_EQ(result, c.wantResult);
    CHECK_EQ(record.popped, kWide ? 0u : c.stdcallBytes);
    CHECK_EQ(record.clobbered, 0u);
    if (c.wantCallbacks >= 0) {
      CHECK_EQ(g_progress.calls, c.wantCallbacks);
      CHECK_EQ(g_progress.framesMoved, 0);
      CHECK_EQ(g_progress.wrongLData, 0);
      CHECK_EQ(g_misaligned, 0);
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
