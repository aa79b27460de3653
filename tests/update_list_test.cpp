#include "update/update_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> Queued() {
  std::vector<std::string> names;
  for (int i = 0; i < UpdateList.count; ++i)
    names.emplace_back(UpdateList.names[i]);
  return names;
}

class UpdateListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearUpdates();
    ClearProblems();
  }
  void TearDown() override { ClearUpdates(); }

  LogCapture log_;
  RecordingPanel panel_;
};

struct Step {
  bool add;  // AddUpdate, else RemoveUpdate
  const char* name;
};

struct ListCase {
  const char* title;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.title;
}

const ListCase kListCases[] = {
    {"LastMovesIntoTheGap", {{true, "A"}, {true, "B"}, {true, "C"}, {false, "A"}}, {"C", "B"}},
    {"RemoveLastKeepsOrder", {{true, "A"}, {true, "B"}, {true, "C"}, {false, "C"}}, {"A", "B"}},
    {"RemoveOnlyName", {{true, "A"}, {false, "A"}}, {}},
    {"DuplicateRemovedOnce", {{true, "A"}, {true, "B"}, {true, "A"}, {false, "A"}}, {"A", "B"}},
    {"AbsentNameChangesNothing", {{true, "A"}, {true, "B"}, {false, "X"}}, {"A", "B"}},
    {"RemoveFromEmptyList", {{false, "A"}}, {}},
    {"NamesAreCaseSensitive", {{true, "Base.qv"}, {false, "base.qv"}}, {"Base.qv"}},
    {"PrefixIsNoMatch", {{true, "patch1"}, {false, "patch"}}, {"patch1"}},
    {"RefillAfterEmptying",
     {{true, "A"}, {false, "A"}, {true, "B"}, {true, "C"}, {false, "B"}, {true, "D"}},
     {"C", "D"}},
};

class UpdateListCaseTest : public UpdateListTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(UpdateListCaseTest, GivesTheExpectedOrder) {
  for (const Step& step : GetParam().steps) {
    if (step.add) {
      AddUpdate(step.name);
    } else {
      RemoveUpdate(step.name);
    }
  }
  EXPECT_EQ(Queued(), GetParam().expected);
  // Slots beyond the count hold no stale pointer that a later free could hit.
  for (int i = UpdateList.count; i < kMaxUpdates; ++i)
    EXPECT_EQ(UpdateList.names[i], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateListCaseTest, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                           return std::string(info.param.title);
                         });

TEST_F(UpdateListTest, KeepsItsOwnCopyOfTheName) {
  char buffer[16];
  std::strcpy(buffer, "first.qv");
  AddUpdate(buffer);
  std::strcpy(buffer, "second.qv");
  AddUpdate(buffer);
  EXPECT_EQ(Queued(), (std::vector<std::string>{"first.qv", "second.qv"}));
}

TEST_F(UpdateListTest, LogsEveryAdditionVerbatim) {
  AddUpdate("a%s%n.qv");
  RemoveUpdate("a%s%n.qv");
  AddUpdate("b.qv");
  EXPECT_EQ(log_.Text(), "Adding file: a%s%n.qv\nAdding file: b.qv\n");
}

TEST_F(UpdateListTest, TwentyFirstNameIsAFatalStop) {
  for (int i = 1; i <= kMaxUpdates; ++i)
    AddUpdate(("n" + std::to_string(i)).c_str());
  ASSERT_EQ(UpdateList.count, kMaxUpdates);
  try {
    AddUpdate("n21");
    FAIL() << "the 21st name was accepted";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.text, "Fatal: Too many lines in config file");
  }
  EXPECT_EQ(UpdateList.count, kMaxUpdates);
  EXPECT_EQ(std::string(UpdateList.names[kMaxUpdates - 1]), "n20");
  EXPECT_EQ(panel_.progress, -1);  // the bar is left as it was
  ASSERT_NE(ProblemText(1), nullptr);
  EXPECT_STREQ(ProblemText(1), "Fatal: Too many lines in config file");
  // The name is logged before the stop.
  const std::string text = log_.Text();
  const std::string tail =
      "Adding file: n20\nAdding file: n21\n\nFatal: Too many lines in config file\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(UpdateListTest, ClearEmptiesAndTheListFillsAgain) {
  for (int i = 0; i < kMaxUpdates; ++i)
    AddUpdate("x");
  ClearUpdates();
  EXPECT_EQ(UpdateList.count, 0);
  for (int i = 0; i < kMaxUpdates; ++i)
    EXPECT_EQ(UpdateList.names[i], nullptr);
  ClearUpdates();  // on an empty list
  AddUpdate("y");
  EXPECT_EQ(Queued(), std::vector<std::string>{"y"});
}

}  // namespace
