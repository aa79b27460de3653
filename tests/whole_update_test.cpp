#include "report/whole_update.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// Four archives of 100, 50, 100 and 50 MiB at 5 MiB/s: the totals, the rate
// over the window and the time left as the update goes on.
TEST(WholeUpdateTest, TotalsRateAndTimeLeft) {
  WholeUpdate whole;
  whole.Begin(4);
  // Before any length is known: bytes only, no total, no time left.
  WholeUpdate::View view = whole.Look(0);
  EXPECT_FALSE(view.complete);
  EXPECT_EQ(view.percent, -1);
  EXPECT_EQ(view.secondsLeft, -1);
  EXPECT_EQ(view.rate, -1);
  const std::int64_t lengths[] = {100 * kMiB, 50 * kMiB, 100 * kMiB, 50 * kMiB};
  for (int i = 0; i < 4; ++i)
    whole.SetLength(i + 1, lengths[i]);
  // Archive 1 received at 5 MiB/s for 20 s, in pieces every 100 ms.
  std::int64_t now = 0;
  for (std::int64_t held = 0; held <= 100 * kMiB; held += kMiB / 2, now += 100)
    whole.Hold(1, held, held > 0, now);
  whole.Done(1, true);
  view = whole.Look(now);
  EXPECT_TRUE(view.complete);
  EXPECT_EQ(view.done, 100 * kMiB);
  EXPECT_EQ(view.total, 300 * kMiB);
  EXPECT_EQ(view.percent, 33);
  EXPECT_NEAR(static_cast<double>(view.rate), 5.0 * kMiB, 0.05 * kMiB);
  EXPECT_NEAR(static_cast<double>(view.secondsLeft), 40, 1);
  EXPECT_EQ(view.installed, 1);
  // Archive 2 is kept: it counts as done at once, and the time left drops.
  whole.Done(2, true);
  view = whole.Look(now);
  EXPECT_EQ(view.done, 150 * kMiB);
  EXPECT_EQ(view.percent, 50);
  EXPECT_NEAR(static_cast<double>(view.secondsLeft), 30, 1);
  EXPECT_EQ(view.installed, 2);
}

// A cut and a resume: the bytes a resume keeps stay held; a try's first
// report (the resume's start) is not counted as received.
TEST(WholeUpdateTest, AResumeKeepsItsBytesAndDoesNotInflateTheRate) {
  WholeUpdate whole;
  whole.Begin(1);
  whole.SetLength(1, 10 * kMiB);
  std::int64_t now = 0;
  for (std::int64_t held = 0; held <= 5 * kMiB; held += kMiB / 4, now += 250)
    whole.Hold(1, held, held > 0, now);
  const std::int64_t rateBefore = whole.Look(now).rate;
  // A pause of 20 s between tries: nothing comes, the rate falls to 0.
  now += 20000;
  whole.Hold(1, 5 * kMiB, false, now);
  WholeUpdate::View view = whole.Look(now);
  EXPECT_EQ(view.done, 5 * kMiB);
  EXPECT_EQ(view.percent, 50);
  EXPECT_EQ(view.rate, 0);
  EXPECT_EQ(view.secondsLeft, -1);
  // The resume's first report holds what was kept; received bytes follow.
  whole.Hold(1, 5 * kMiB + 1024, false, now + 100);
  for (int i = 1; i <= 8; ++i)
    whole.Hold(1, 5 * kMiB + 1024 + i * kMiB / 4, true, now + 100 + i * 250);
  view = whole.Look(now + 100 + 8 * 250);
  EXPECT_LE(view.rate, rateBefore);
  EXPECT_GT(view.rate, 0);
}

// Archives without a stated length: not complete until they are done;
// a failed one is done but not installed, and ends the installed prefix.
TEST(WholeUpdateTest, UnknownLengthsAndFailures) {
  WholeUpdate whole;
  whole.Begin(3);
  whole.SetLength(1, 1000);
  whole.Hold(1, 400, true, 0);
  WholeUpdate::View view = whole.Look(0);
  EXPECT_FALSE(view.complete);
  EXPECT_EQ(view.done, 400);
  EXPECT_EQ(view.total, 1000);
  whole.Done(1, true);
  whole.Done(2, false);
  whole.Done(3, true);
  view = whole.Look(0);
  EXPECT_TRUE(view.complete);
  EXPECT_EQ(view.percent, 100);
  EXPECT_EQ(view.secondsLeft, 0);
  EXPECT_EQ(view.installed, 1);
  EXPECT_EQ(view.archives, 3);
  // Numbers outside the update are ignored.
  whole.Hold(0, 5, true, 0);
  whole.Hold(4, 5, true, 0);
  whole.SetLength(9, 5);
  EXPECT_EQ(whole.Look(0).total, 1000);
}

}  // namespace
