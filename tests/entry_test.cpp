#include "launcher/entry.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// The template's placeholder texts are never seen: the status line, the
// label and the four problem lines are emptied before the dialog is shown;
// the Cancel button and the progress bar are left alone.
TEST(ResetPanelTest, EmptiesTheTextsAndLeavesButtonAndBar) {
  RecordingPanel panel;
  ResetPanel();
  const int emptied[] = {platform::kStatusLine,       platform::kProblemLabel,
                         platform::kProblemLine1,     platform::kProblemLine1 + 1,
                         platform::kProblemLine1 + 2, platform::kProblemLine4};
  for (int id : emptied) {
    EXPECT_TRUE(panel.WasSet(id)) << id;
    EXPECT_EQ(panel.Text(id), "") << id;
  }
  EXPECT_FALSE(panel.WasSet(platform::kCancelButton));
  EXPECT_EQ(panel.progress, -1);
}

}  // namespace
