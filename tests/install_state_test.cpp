#include "update/install_state.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>

#include <string>
#include <vector>

namespace {

InstallState OddState() {
  ArchiveRecord record;
  record.archiveName = "Data\\Maps 2%.pak";
  record.localName = "hva0123.hva";
  record.header = "0A6080EEF5FE082B2AF27B72";
  record.archive = {123456789012LL, -5, 1700000000987654321LL, 9007199254740993LL};
  record.sha256 = std::string(31, '\xA5') + " ";
  record.files.push_back({"a b\nc\x01\xFF%20.txt", {0, 1700000000123456789LL, 3, 42}});
  record.files.push_back({"dir\\plain.dat", {42, 7, -8, 0}});
  record.shadowed.push_back({"shared.txt", "Patch.pak"});
  ArchiveRecord unrecorded;  // an archive that stopped early keeps its place
  unrecorded.archiveName = "Broken.pak";
  InstallState state;
  state.release.commandFile = std::string(32, '\0');
  state.release.commandFile[5] = '\x7F';
  state.release.serial = 1700000001;
  state.release.complete = true;
  state.archives = {record, unrecorded};
  return state;
}

TEST(InstallStateFileTest, NamesOfAnyBytesComeBack) {
  InstallState state;
  ASSERT_TRUE(ParseInstallState(FormatInstallState(OddState()), &state));
  const InstallState expectedState = OddState();
  EXPECT_EQ(state.release.commandFile, expectedState.release.commandFile);
  EXPECT_EQ(state.release.serial, expectedState.release.serial);
  EXPECT_TRUE(state.release.complete);
  const std::vector<ArchiveRecord>& parsed = state.archives;
  const std::vector<ArchiveRecord>& expected = expectedState.archives;
  ASSERT_EQ(parsed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parsed[i].archiveName, expected[i].archiveName);
    EXPECT_EQ(parsed[i].localName, expected[i].localName);
    EXPECT_EQ(parsed[i].header, expected[i].header);
    EXPECT_EQ(parsed[i].archive, expected[i].archive);
    EXPECT_EQ(parsed[i].sha256, expected[i].sha256);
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
  const std::string good = FormatInstallState(OddState());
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
      "quorvel install state 4" + good.substr(good.find('\n')),
  };
  for (const std::string& text : cases) {
    InstallState parsed;
    parsed.archives.resize(1);
    parsed.release.complete = true;
    EXPECT_FALSE(ParseInstallState(text, &parsed)) << text.size();
    EXPECT_TRUE(parsed.archives.empty());
    EXPECT_FALSE(parsed.release.complete);
  }
}

// A state text as a hand would write it: the lines, then "end" and their
// CRC-32 in eight upper-case digits.
std::string Sealed(const std::string& lines, const char* first = "quorvel install state 3\n") {
  const std::string text = first + lines;
  char crc[16];
  std::snprintf(
      crc, sizeof crc, "%08lX",
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())) &
          0xFFFFFFFFul);
  return text + "end " + crc + "\n";
}

TEST(InstallStateFileTest, StampsAreDecimalsOfTheSignedRange) {
  const struct {
    const char* time;
    bool parses;
    std::int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"0017", true, 17},
      {"-5", true, -5},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"+5", false, 0},
      {"-", false, 0},
      {"5x", false, 0},
      {"0x5", false, 0},
      {"--5", false, 0},
  };
  for (const auto& c : cases) {
    InstallState parsed;
    const std::string text =
        Sealed(std::string("release - 0 0\narchive A.pak hva0.hva - - 1 ") + c.time + " 3 4\n");
    ASSERT_EQ(ParseInstallState(text, &parsed), c.parses) << c.time;
    if (c.parses) {
      ASSERT_EQ(parsed.archives.size(), 1u);
      EXPECT_EQ(parsed.archives[0].archive.time, c.value) << c.time;
    }
  }
}

TEST(InstallStateFileTest, EscapesAreTwoUpperCaseDigits) {
  const struct {
    const char* word;
    bool parses;
    const char* name;
  } cases[] = {
      {"a%20b", true, "a b"},  {"%25%7E%FF", true, "%~\xFF"}, {"%ff", false, nullptr},
      {"a%2", false, nullptr}, {"a%", false, nullptr},        {"%G0", false, nullptr},
  };
  for (const auto& c : cases) {
    InstallState parsed;
    const std::string text =
        Sealed(std::string("release - 0 0\narchive ") + c.word + " hva0.hva - - 1 2 3 4\n");
    ASSERT_EQ(ParseInstallState(text, &parsed), c.parses) << c.word;
    if (c.parses) {
      ASSERT_EQ(parsed.archives.size(), 1u);
      EXPECT_EQ(parsed.archives[0].archiveName, c.name) << c.word;
    }
  }
}

// The release line and the digest words; a file of the format before them
// keeps its records and knows no complete release.
TEST(InstallStateFileTest, ReleaseAndDigests) {
  const std::string digest(64, 'a');
  const struct {
    std::string lines;
    const char* first;
    bool parses;
    bool complete;
    std::size_t archives;
  } cases[] = {
      {"release " + digest + " 7 1\n", "quorvel install state 3\n", true, true, 0},
      {"release " + digest + " -1 0\n", "quorvel install state 3\n", true, false, 0},
      // Complete, but of no command file: nothing to compare with.
      {"release - 0 1\n", "quorvel install state 3\n", true, false, 0},
      {"", "quorvel install state 3\n", false, false, 0},
      {"archive A.pak hva0.hva - - 1 2 3 4\n", "quorvel install state 3\n", false, false, 0},
      {"release " + digest + " 7 2\n", "quorvel install state 3\n", false, false, 0},
      {"release " + std::string(64, 'A') + " 7 1\n", "quorvel install state 3\n", false, false, 0},
      {"release " + digest.substr(2) + " 7 1\n", "quorvel install state 3\n", false, false, 0},
      {"release - 0 0\narchive A.pak hva0.hva - " + digest + " 1 2 3 4\n",
       "quorvel install state 3\n", true, false, 1},
      {"release - 0 0\narchive A.pak hva0.hva - xyz 1 2 3 4\n", "quorvel install state 3\n", false,
       false, 0},
      {"archive A.pak hva0.hva - 1 2 3 4\nfile 1 2 3 4 a\n", "quorvel install state 2\n", true,
       false, 1},
      {"release " + digest + " 7 1\n", "quorvel install state 2\n", false, false, 0},
  };
  for (const auto& c : cases) {
    InstallState parsed;
    ASSERT_EQ(ParseInstallState(Sealed(c.lines, c.first), &parsed), c.parses) << c.lines;
    EXPECT_EQ(parsed.release.complete, c.complete) << c.lines;
    EXPECT_EQ(parsed.archives.size(), c.archives) << c.lines;
  }
}

}  // namespace
