/*
 * Sends text through each reporter and compares where it ends up: the log bytes, the panel's
 * echoes, its status and problem lines, and its notice boxes. The fixture's RecordingPanel and
 * LogCapture collect the two sides, so a test calls the reporters first and then reads both. The
 * problem list outlives a single test, so it is cleared around each one. A fatal report is seen as
 * a thrown FatalStop, while the notice that ends the process is checked in a death test.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using platform::kProblemLabel;
using platform::kProblemLine1;
using platform::kStatusLine;

class ReportTest : public ::testing::Test {
 protected:
  // GoogleTest calls SetUp after the members below are constructed and TearDown before they are
  // destroyed, so both clearings happen while this test's panel exists.
  void SetUp() override { ClearProblems(); }
  void TearDown() override { ClearProblems(); }
  RecordingPanel panel;
  LogCapture log;
};

// A notice is logged without a line end, so the status after it continues the same log line. A
// fatal report first writes a line end of its own, which gives the empty line here. Notices go to
// the notice box and are not echoed.
TEST_F(ReportTest, EachReporterWritesItsLogBytes) {
  ReportStatus("status %d", 1);
  ReportWarning("Warning: %s", "two");
  ShowNotice("%s", "notice");
  ReportStatus("%s", "after the notice");
  EXPECT_THROW(ReportFatal("Fatal: %s", "end"), FatalStop);
  EXPECT_EQ(log.Text(),
            "status 1\nWarning: two\nnoticeafter the notice\n"
            "\nFatal: end\n");
  EXPECT_EQ(panel.echoes, (std::vector<std::string>{"status 1", "Warning: two", "after the notice",
                                                    "Fatal: end"}));
  EXPECT_EQ(panel.notices, std::vector<std::string>{"notice"});
}

// The fatal text joins the same problem list as the warnings: after two of them it takes the third
// line, and the fourth stays untouched.
TEST_F(ReportTest, FatalAfterTwoWarningsFillsThirdLineAndKeepsTheBar) {
  SetProgress(37);
  ReportWarning("%s", "Warning: one");
  ReportWarning("%s", "Warning: two");
  try {
    ReportFatal("%s", "Fatal: three");
    FAIL() << "ReportFatal returned";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: three");
  }
  EXPECT_EQ(panel.Text(kProblemLine1), "Warning: one");
  EXPECT_EQ(panel.Text(kProblemLine1 + 1), "Warning: two");
  EXPECT_EQ(panel.Text(kProblemLine1 + 2), "Fatal: three");
  EXPECT_FALSE(panel.WasSet(kProblemLine1 + 3));
  EXPECT_EQ(panel.Text(kStatusLine), "Fatal: three");
  EXPECT_EQ(panel.Text(kProblemLabel), "Problems Detected:");
  // The bar shows what was done, and the work shows as failed.
  EXPECT_EQ(panel.progress, 37);
  EXPECT_EQ(panel.states, std::vector<platform::WorkState>{platform::WorkState::kFailed});
}

// The list has four places. The fifth warning pushes out w1 and moves the others up one, so w2 is
// now on the first line. ProblemText counts from 1, while the panel line for k is kProblemLine1 +
// k - 1.
TEST_F(ReportTest, ProblemListKeepsTheFourNewestOldestFirst) {
  for (int i = 1; i <= 4; ++i)
    ReportWarning("w%d", i);
  for (int k = 1; k <= 4; ++k)
    EXPECT_EQ(panel.Text(kProblemLine1 + k - 1), "w" + std::to_string(k));
  ReportWarning("%s", "w5");
  const char* expected[] = {"w2", "w3", "w4", "w5"};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(panel.Text(kProblemLine1 + k - 1), expected[k - 1]);
    EXPECT_STREQ(ProblemText(k), expected[k - 1]);
  }
}

TEST_F(ReportTest, SetProgressClamps) {
  // The two extreme values check that the clamp also holds at the ends of the 32-bit range.
  const struct {
    int given, shown;
  } cases[] = {{-5, 0}, {0, 0}, {42, 42}, {100, 100}, {250, 100}, {INT32_MIN, 0}, {INT32_MAX, 100}};
  for (const auto& c : cases) {
    SetProgress(c.given);
    EXPECT_EQ(panel.progress, c.shown) << c.given;
  }
}

// The finished text must not pass through a formatter a second time. If it did, %s, %d and %n from
// the file name would be read as conversions without arguments.
TEST_F(ReportTest, PercentSignsInArgumentsAreShownVerbatim) {
  ReportStatus("Extracting - %s", "100%s%d%n.txt");
  ShowNotice("%s", "50% off");
  EXPECT_EQ(panel.Text(kStatusLine), "Extracting - 100%s%d%n.txt");
  EXPECT_EQ(panel.notices.back(), "50% off");
  EXPECT_EQ(log.Text(), "Extracting - 100%s%d%n.txt\n50% off");
}

// An extraction beside a download: its line is logged, echoed and shown on
// a line of its own; the download's text stays in the status line.
TEST_F(ReportTest, ExtractionLinesLeaveTheDownloadsStatus) {
  ReportStatus("%s", "Downloading Sound.pak from host");
  // Taken after the download's status, so an equal count at the end shows that the extraction line
  // was not counted as a status.
  const std::uint64_t statuses = StatusesShown();
  ReportExtraction("Extracting - %s", "hi\\pack03.dat");
  EXPECT_EQ(panel.Text(kStatusLine), "Downloading Sound.pak from host");
  EXPECT_EQ(panel.works, std::vector<std::string>{"Extracting - hi\\pack03.dat"});
  EXPECT_EQ(panel.echoes.back(), "Extracting - hi\\pack03.dat");
  EXPECT_EQ(log.Text(), "Downloading Sound.pak from host\nExtracting - hi\\pack03.dat\n");
  EXPECT_EQ(StatusesShown(), statuses);
}

// Status and warning texts are cut to 1023 characters and notices to 900. The log receives the
// same cut text as the panel.
TEST_F(ReportTest, LongTextsAreCut) {
  std::string long_text(3000, 'x');
  ReportStatus("%s", long_text.c_str());
  EXPECT_EQ(panel.Text(kStatusLine), std::string(1023, 'x'));
  ReportWarning("%s", long_text.c_str());
  EXPECT_EQ(panel.Text(kProblemLine1), std::string(1023, 'x'));
  ShowNotice("%s", long_text.c_str());
  EXPECT_EQ(panel.notices.back(), std::string(900, 'x'));
  EXPECT_EQ(log.Text(),
            std::string(1023, 'x') + "\n" + std::string(1023, 'x') + "\n" + std::string(900, 'x'));
}

// The first warning is logged at once and equal ones after it are only counted. Four calls
// therefore log one line plus "repeated 3 times", and that count is written just before the
// different line that ends the run.
TEST_F(ReportTest, RepeatedWarningIsCountedUntilADifferentLineComes) {
  const struct {
    const char* what;
    void (*after)();  // the different line, or nothing more
    const char* log;
  } cases[] = {
      {"a status ends the run", [] { ReportStatus("%s", "Downloading x"); },
       "Warning: down\nWarning: down, repeated 3 times\nDownloading x\n"},
      {"another warning ends the run", [] { ReportWarning("%s", "Warning: other"); },
       "Warning: down\nWarning: down, repeated 3 times\nWarning: other\n"},
      {"a line of the command file ends the run", [] { LogPrintf(nullptr, "%s", "listing\n"); },
       "Warning: down\nWarning: down, repeated 3 times\nlisting\n"},
      {"a fatal stop ends the run",
       [] { EXPECT_THROW(ReportFatal("%s", "Fatal: end"), FatalStop); },
       "Warning: down\nWarning: down, repeated 3 times\n\nFatal: end\n"},
      {"no line after the run: the count is still pending", [] {}, "Warning: down\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearProblems();
    panel.ClearEchoes();
    // A capture for each case keeps the log lines of earlier cases out of the comparison.
    LogCapture caseLog;
    for (int i = 0; i < 4; ++i)
      ReportWarning("Warning: %s", "down");
    // The panel still shows every one of them.
    EXPECT_EQ(std::count(panel.echoes.begin(), panel.echoes.end(), "Warning: down"), 4);
    // Only the log folds repeats: four equal warnings still fill all four places of the problem
    // list.
    EXPECT_STREQ(ProblemText(4), "Warning: down");
    c.after();
    EXPECT_EQ(caseLog.Text(), c.log);
  }
}

// A status between two equal warnings ends a run of one, which gets no count line. The later pair
// has one repeat, hence "repeated 1 times".
TEST_F(ReportTest, WarningsWithALineBetweenAreEachLogged) {
  ReportWarning("%s", "Warning: down");
  ReportStatus("%s", "Retrying in 1 s...");
  ReportWarning("%s", "Warning: down");
  ReportWarning("%s", "Warning: down");
  ReportWarning("%s", "Warning: up");
  EXPECT_EQ(log.Text(),
            "Warning: down\nRetrying in 1 s...\nWarning: down\n"
            "Warning: down, repeated 1 times\nWarning: up\n");
}

TEST(ReportWithoutLog, EveryReportStillReachesThePanel) {
  ClearProblems();
  RecordingPanel panel;
  // LogFile is shared by the whole program, so it is put back before the checks and later tests
  // find it as it was.
  std::FILE* saved = LogFile;
  LogFile = nullptr;
  ReportStatus("%s", "status");
  ReportWarning("%s", "Warning: w");
  ShowNotice("%s", "n");
  LogPrintf(nullptr, "%s", "dropped");
  LogFile = saved;
  EXPECT_EQ(panel.Text(kStatusLine), "status");
  EXPECT_EQ(panel.Text(kProblemLine1), "Warning: w");
  EXPECT_EQ(panel.notices, std::vector<std::string>{"n"});
  ClearProblems();
}

// The notices of the panel that was active when the process ended; an exit
// handler writes them to standard error, where the death test reads them.
const std::vector<std::string>* NoticesAtExit = nullptr;

void WriteNoticesAtExit() {
  for (const std::string& notice : *NoticesAtExit)
    std::fprintf(stderr, "notice box: [%s]\n", notice.c_str());
}

// EXPECT_EXIT runs the block in a child process, whose recorded notices are out of the parent's
// reach. The exit handler prints them to standard error, where the pattern is matched; the
// brackets are escaped because it is a regular expression.
TEST(ShowNoticeAndExitTest, ShowsTheNoticeThenExitsWithCodeOne) {
  EXPECT_EXIT(
      {
        // Never destroyed: it must still be there when the exit handlers run.
        RecordingPanel* panel = new RecordingPanel;
        NoticesAtExit = &panel->notices;
        std::atexit(WriteNoticesAtExit);
        ShowNoticeAndExit("%s %d", "bye", 2);
      },
      ::testing::ExitedWithCode(1), "notice box: \\[bye 2\\]\n");
}

}  // namespace
