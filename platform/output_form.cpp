// The user's setting, read once and kept: hosts call the module for every
// file of a folder, often from several threads, and reading the settings
// file costs more than probing a picture. It is read again when this
// process saves a new one, and when the file that decides may have been
// edited by hand: its stamp (which file it is and when it was written) is
// looked at again at most once a second of the tick count.
//
// Threads may ask at once. What they see is one 32-bit word, so no thread
// sees half of one setting and half of another; no thread ever waits for
// another: while one thread looks at the file, the others go on with what
// was read before, or, before anything was, read the file themselves.
#include <atomic>

#include "platform/platform.h"
#include "platform/setting_store.h"

namespace {

// The word: bit 0 the form, bit 1 set once it was read, the bits above it
// count the saves, so that a read that a save overtook is not kept.
constexpr uint32_t kFormBit = 1;
constexpr uint32_t kKnownBit = 2;
constexpr uint32_t kSaveStep = 4;

// How long, in milliseconds of the tick count, a stamp is taken as it was.
constexpr uint32_t kCheckInterval = 1000;

std::atomic<uint32_t> g_word{0};
// The tick count of the last look at the stamp.
std::atomic<uint32_t> g_checkedAt{0};
// Held by the one thread that looks at the file; the stamp is that
// thread's alone.
std::atomic<bool> g_checking{false};
SettingStamp g_stamp{};

OutputForm FormOf(uint32_t word) {
  return (word & kFormBit) != 0 ? OutputForm::kCommon : OutputForm::kNative;
}

uint32_t WordOf(uint32_t saves, OutputForm form) {
  return (saves & ~(kFormBit | kKnownBit)) | kKnownBit |
         (form == OutputForm::kCommon ? kFormBit : 0);
}

}  // namespace

OutputForm PlatformOutputForm() {
  const uint32_t now = SettingTicks();
  uint32_t word = g_word.load(std::memory_order_acquire);
  // Unsigned subtraction: right across the tick count's wrap.
  const bool fresh = now - g_checkedAt.load(std::memory_order_relaxed) < kCheckInterval;
  if ((word & kKnownBit) != 0 && fresh) return FormOf(word);
  if (g_checking.exchange(true, std::memory_order_acquire)) {
    if ((word & kKnownBit) != 0) return FormOf(word);
    SettingStamp unused;
    return SettingRead(&unused);
  }
  word = g_word.load(std::memory_order_acquire);
  OutputForm form = FormOf(word);
  // Another thread may have looked since this one read the clock.
  const uint32_t checkedAt = g_checkedAt.load(std::memory_order_relaxed);
  if ((word & kKnownBit) != 0 && now - checkedAt < kCheckInterval) {
    g_checking.store(false, std::memory_order_release);
    return form;
  }
  if ((word & kKnownBit) == 0 || !(SettingLook() == g_stamp)) {
    form = SettingRead(&g_stamp);
    // Fails, and leaves the word as the save left it, when a save came
    // between the load above and here.
    g_word.compare_exchange_strong(word, WordOf(word, form), std::memory_order_release,
                                   std::memory_order_relaxed);
  }
  g_checkedAt.store(now, std::memory_order_relaxed);
  g_checking.store(false, std::memory_order_release);
  return form;
}

// Whether or not the write took, the next call reads the file again: a
// failed write may still have changed it.
bool PlatformSaveOutputForm(OutputForm form) {
  const bool saved = SettingWrite(form);
  uint32_t word = g_word.load(std::memory_order_relaxed);
  while (!g_word.compare_exchange_weak(word, (word + kSaveStep) & ~(kFormBit | kKnownBit),
                                       std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
  }
  return saved;
}
