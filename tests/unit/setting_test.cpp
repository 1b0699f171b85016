// ---------------- The setting, kept between calls
//
// The module reads the settings file once and keeps what it said; it reads
// again after a save of its own, and when the file has been written since,
// which it looks at no more than once a second of the tick count. The
// portable platform's clock moves only when the test moves it, so every
// case says exactly when a look is due.
#include <gtest/gtest.h>

#include "platform/setting_store.h"
#include "test_support.h"

using namespace test;

namespace {

class SettingTest : public PlatformTest {
 protected:
  // How many looks at the file and reads of it `PlatformOutputForm` made.
  struct Asked {
    OutputForm form;
    uint32_t looks;
    uint32_t reads;
  };
  static Asked Ask() {
    const uint32_t looks = PortableCallCount(PortableOp::kSettingLook);
    const uint32_t reads = PortableCallCount(PortableOp::kSettingRead);
    const OutputForm form = PlatformOutputForm();
    return {form, PortableCallCount(PortableOp::kSettingLook) - looks,
            PortableCallCount(PortableOp::kSettingRead) - reads};
  }
  static void ExpectAsked(const Asked& a, OutputForm form, uint32_t looks, uint32_t reads) {
    EXPECT_EQ(a.form, form);
    EXPECT_EQ(a.looks, looks);
    EXPECT_EQ(a.reads, reads);
  }
  // A check that just happened: the clock a second on and the setting asked.
  static void Settle() {
    PortableAdvanceTicks(1000);
    PlatformOutputForm();
  }
};

constexpr OutputForm N = OutputForm::kNative;
constexpr OutputForm C = OutputForm::kCommon;

// A hand edit shows once the second since the last look has run out, and
// not before; a second with no edit costs a look and no read.
TEST_F(SettingTest, AHandEditCountsFromTheNextSecond) {
  Settle();
  ExpectAsked(Ask(), N, 0, 0);
  PortableEditSetting(C);
  ExpectAsked(Ask(), N, 0, 0);
  PortableAdvanceTicks(999);
  ExpectAsked(Ask(), N, 0, 0);
  PortableAdvanceTicks(1);
  ExpectAsked(Ask(), C, 1, 1);
  ExpectAsked(Ask(), C, 0, 0);
  PortableAdvanceTicks(5000);
  ExpectAsked(Ask(), C, 1, 0);
  ExpectAsked(Ask(), C, 0, 0);
}

// The tick count wraps after 2^32 milliseconds: a second that spans the
// wrap is still a second, neither at once over nor never over.
TEST_F(SettingTest, TheSecondSpansTheTickCountsWrap) {
  for (const uint32_t before : {1000u, 500u, 1u}) {
    SCOPED_TRACE(before);
    PortableAdvanceTicks(0u - before - SettingTicks());  // `before` ms short of the wrap
    ASSERT_TRUE(PlatformSaveOutputForm(N));
    ExpectAsked(Ask(), N, 0, 1);  // the last read, there
    PortableEditSetting(C);
    PortableAdvanceTicks(999);
    ExpectAsked(Ask(), N, 0, 0);
    PortableAdvanceTicks(1);
    ExpectAsked(Ask(), C, 1, 1);
  }
}

// A save in this process counts from the next call, whatever the clock.
TEST_F(SettingTest, ASaveCountsAtOnce) {
  Settle();
  for (const OutputForm form : {C, N, C}) {
    ASSERT_TRUE(PlatformSaveOutputForm(form));
    ExpectAsked(Ask(), form, 0, 1);
    ExpectAsked(Ask(), form, 0, 0);
  }
}

// The exports follow the setting the same way: a 4-bit picture is handed
// over as 8 bits in the common forms, and IsSupported refuses a 3-bit one
// there once the edit counts.
TEST_F(SettingTest, TheExportsFollowTheSettingAsKept) {
  const Bytes pal4 = Build({.width = 6, .height = 2, .bitCount = 4});
  const Bytes odd = Build({.width = 6, .height = 2, .bitCount = 3});
  MemoryImage m4(pal4);
  TempFile odd3(odd);
  auto depth = [&] {
    const Picture p = TakePicture(m4.buf(), 1);
    return p.result == kSpiSuccess ? ReadU16(p.info.data() + 14) : 0;
  };
  Settle();
  EXPECT_EQ(depth(), 4);
  EXPECT_EQ(IsSupported(odd3.path(), 0), 1);
  PortableEditSetting(C);
  EXPECT_EQ(depth(), 4);
  EXPECT_EQ(IsSupported(odd3.path(), 0), 1);
  PortableAdvanceTicks(1000);
  EXPECT_EQ(depth(), 8);
  EXPECT_EQ(IsSupported(odd3.path(), 0), 0);
  EXPECT_EQ(PortableCallCount(PortableOp::kSettingWrite), 0u);
}

}  // namespace
