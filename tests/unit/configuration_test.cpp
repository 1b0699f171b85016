// ---------------- ConfigurationDlg over the portable platform
//
// What the export decides, with the dialogs answering as the test tells
// them: which function numbers open a dialog, that only an accepted
// settings dialog saves, and what a dialog that cannot be shown returns.
// The real dialogs are driven under wine (tests/wine/dialog_test.cpp).
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

class ConfigurationDlgTest : public ::testing::Test {
 protected:
  void SetUp() override { PortableReset(); }
  void TearDown() override { PortableReset(); }
};

TEST_F(ConfigurationDlgTest, FunctionsWithoutADialogOpenNone) {
  for (const int32_t fnc : {2, 3, -1, 100, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(fnc);
    EXPECT_EQ(ConfigurationDlg(nullptr, fnc), kSpiNotProvided);
  }
  EXPECT_EQ(PortableDialogCount(), 0u);
  EXPECT_EQ(PortableSaveCount(), 0u);
}

TEST_F(ConfigurationDlgTest, AboutBoxSavesNothing) {
  PortableSetOutputForm(OutputForm::kCommon);
  PortableSetDialogAnswer(PortableDialogAnswer::kChooseNative);
  EXPECT_EQ(ConfigurationDlg(nullptr, 0), kSpiSuccess);
  EXPECT_EQ(PortableDialogCount(), 1u);
  EXPECT_EQ(PortableSaveCount(), 0u);
  EXPECT_EQ(PlatformOutputForm(), OutputForm::kCommon);
}

// Each answer of the settings dialog, from each setting: only OK saves,
// and it saves the choice made.
TEST_F(ConfigurationDlgTest, OnlyAcceptedSettingsAreSaved) {
  struct Case {
    OutputForm before;
    PortableDialogAnswer answer;
    int32_t result;
    uint32_t saves;
    OutputForm after;
  };
  constexpr OutputForm N = OutputForm::kNative;
  constexpr OutputForm C = OutputForm::kCommon;
  const Case cases[] = {
      {N, PortableDialogAnswer::kCancel, kSpiSuccess, 0, N},
      {C, PortableDialogAnswer::kCancel, kSpiSuccess, 0, C},
      {N, PortableDialogAnswer::kChooseCommon, kSpiSuccess, 1, C},
      {C, PortableDialogAnswer::kChooseNative, kSpiSuccess, 1, N},
      {C, PortableDialogAnswer::kChooseCommon, kSpiSuccess, 1, C},
      {C, PortableDialogAnswer::kNotShown, kSpiInternalError, 0, C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    PortableReset();
    PortableSetOutputForm(c.before);
    PortableSetDialogAnswer(c.answer);
    EXPECT_EQ(ConfigurationDlg(nullptr, 1), c.result);
    EXPECT_EQ(PortableDialogCount(), 1u);
    EXPECT_EQ(PortableSaveCount(), c.saves);
    EXPECT_EQ(PlatformOutputForm(), c.after);
  }
}

TEST_F(ConfigurationDlgTest, AboutBoxNotShown) {
  PortableSetDialogAnswer(PortableDialogAnswer::kNotShown);
  EXPECT_EQ(ConfigurationDlg(nullptr, 0), kSpiInternalError);
}

}  // namespace
