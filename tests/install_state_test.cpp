#include "update/install_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<ArchiveRecord> OddRecords() {
  ArchiveRecord record;
  record.archiveName = "Data\\Maps 2%.pak";
  record.localName = "hva0123.hva";
  record.header = "0A6080EEF5FE082B2AF27B72";
  record.archive = {123456789012LL, -5, 1700000000987654321LL, 9007199254740993LL};
  record.files.push_back({"a b\nc\x01\xFF%20.txt", {0, 1700000000123456789LL, 3, 42}});
  record.files.push_back({"dir\\plain.dat", {42, 7, -8, 0}});
  record.shadowed.push_back({"shared.txt", "Patch.pak"});
  ArchiveRecord unrecorded;  // an archive that stopped early keeps its place
  unrecorded.archiveName = "Broken.pak";
  return {record, unrecorded};
}

TEST(InstallStateFileTest, NamesOfAnyBytesComeBack) {
  std::vector<ArchiveRecord> parsed;
  ASSERT_TRUE(ParseInstallState(FormatInstallState(OddRecords()), &parsed));
  const std::vector<ArchiveRecord> expected = OddRecords();
  ASSERT_EQ(parsed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parsed[i].archiveName, expected[i].archiveName);
    EXPECT_EQ(parsed[i].localName, expected[i].localName);
    EXPECT_EQ(parsed[i].header, expected[i].header);
    EXPECT_EQ(parsed[i].archive, expected[i].archive);
    ASSERT_EQ(parsed[i].files.size(), expected[i].files.size());
    for (std::size_t f = 0; f < expected[i].files.size(); ++f) {
      EXPECT_EQ(parsed[i].files[f].name, expected[i].files[f].name);
      EXPECT_EQ(parsed[i].files[f].stamp, expected[i].files[f].stamp);
    }
    ASSERT_EQ(parsed[i].shadowed.size(), expected[i].shadowed.size());
    for (std::size_t f = 0; f < expected[i].shadowed.size(); ++f) {
      EXPECT_EQ(parsed[i].shadowed[f].name, expected[i].shadowed[f].name);
      EXPECT_EQ(parsed[i].shadowed[f].owner, expected[i].shadowed[f].owner);
    }
  }
}

TEST(InstallStateFileTest, DamagedTextHoldsNoRecords) {
  const std::string good = FormatInstallState(OddRecords());
  std::string flipped = good;
  flipped[40] ^= 0x20;
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),
      good.substr(0, good.size() / 2),
      flipped,
      good + "file 1 2 x\n",
      // The format before the change time and identity were recorded.
      "quorvel install state 1" + good.substr(good.find('\n')),
      "quorvel install state 3" + good.substr(good.find('\n')),
  };
  for (const std::string& text : cases) {
    std::vector<ArchiveRecord> parsed(1);
    EXPECT_FALSE(ParseInstallState(text, &parsed)) << text.size();
    EXPECT_TRUE(parsed.empty());
  }
}

}  // namespace
