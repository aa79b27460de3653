// A republish into the served folder killed at each of its renames (strace
// delivers SIGKILL as the rename begins): the folder serves one whole
// release, the previous or the new one, byte for byte, and a publish run
// again afterwards completes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/local_name.h"
#include "support/run_program.h"
#include "support/test_support.h"

#ifndef _WIN32

namespace fs = std::filesystem;

namespace {

const char kStrace[] = "/usr/bin/strace";
const std::string kKey = QUORVEL_TEST_RELEASE_KEY_FILE;

std::string LocalName(const std::string& archive) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archive.c_str(), local);
  return local;
}

// The arguments after "quorvel-tool" that publish release `number` (1 or 2)
// into `out`: release 2 changes Maps.pak, keeps Sounds.pak and adds
// Notes.pak.
std::vector<std::string> PublishArguments(int number, const std::string& out, bool sign) {
  std::vector<std::string> arguments = {"publish",
                                        "--out",
                                        out,
                                        "--server",
                                        "127.0.0.1:1",
                                        "--run",
                                        "client",
                                        "--run-outside",
                                        "-q",
                                        "Maps.pak=v" + std::to_string(number) + "/maps",
                                        "Sounds.pak=v1/sounds"};
  if (number == 2)
    arguments.push_back("Notes.pak=v2/notes");
  if (sign) {
    arguments.push_back("--sign");
    arguments.push_back(kKey);
  }
  return arguments;
}

// The archive names that the folder's halvoran.lc queues.
std::vector<std::string> Queued(const std::string& folder) {
  std::vector<std::string> names;
  const std::string text = ReadFileBytes(folder + "/halvoran.lc");
  const std::string keyword = "win32-x86-update ";
  for (std::size_t at = text.find(keyword); at != std::string::npos;
       at = text.find(keyword, at + 1)) {
    const std::size_t start = at + keyword.size();
    names.push_back(text.substr(start, text.find('\n', start) - start));
  }
  return names;
}

// True when `folder` serves the release of `reference` whole: the same
// command file (and signature, with `signature`) and every archive it
// queues byte for byte.
bool ServesWhole(const std::string& folder, const std::string& reference, bool signature) {
  if (ReadFileBytes(folder + "/halvoran.lc") != ReadFileBytes(reference + "/halvoran.lc"))
    return false;
  if (signature &&
      ReadFileBytes(folder + "/halvoran.sig") != ReadFileBytes(reference + "/halvoran.sig"))
    return false;
  for (const std::string& archive : Queued(reference)) {
    const std::string local = "/" + LocalName(archive);
    if (!PathIsThere(folder + local) ||
        ReadFileBytes(folder + local) != ReadFileBytes(reference + local))
      return false;
  }
  return true;
}

class PublishKillTest : public ::testing::TestWithParam<bool> {
 protected:
  ScratchDir scratch;
};

TEST_P(PublishKillTest, AKilledRepublishLeavesOneWholeRelease) {
  if (!PathIsThere(kStrace))
    GTEST_SKIP() << "needs strace";
  const bool sign = GetParam();
  fs::create_directories("v1/maps");
  fs::create_directories("v1/sounds");
  fs::create_directories("v2/maps");
  fs::create_directories("v2/notes");
  WriteFileBytes("v1/maps/town.map", "town 1\n");
  WriteFileBytes("v1/sounds/music.ogg", std::string(50000, 'm'));
  WriteFileBytes("v2/maps/town.map", "town 2\n");
  WriteFileBytes("v2/notes/notes.txt", "notes\n");
  ProgramResult first = RunProgram(QUORVEL_TOOL, PublishArguments(1, "ref1", sign));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  fs::copy("ref1", "ref2", fs::copy_options::recursive);
  // The serials of the killed publishes are the same as the reference's
  // when each gives the same one.
  std::vector<std::string> second = PublishArguments(2, "ref2", sign);
  if (sign) {
    second.push_back("--serial");
    second.push_back("4000000000");
  }
  ProgramResult reference = RunProgram(QUORVEL_TOOL, second);
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  ASSERT_FALSE(ServesWhole("ref2", "ref1", sign));

  int kills = 0;
  bool signatureWindow = false;
  for (int rename = 1; rename < 30; ++rename) {
    SCOPED_TRACE("killed at rename " + std::to_string(rename));
    fs::remove_all("served");
    fs::copy("ref1", "served", fs::copy_options::recursive);
    std::vector<std::string> arguments = {
        "-f",
        "-o",
        "/dev/null",
        "-e",
        "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(rename),
        QUORVEL_TOOL};
    for (const std::string& argument : second)
      arguments.push_back(argument == "ref2" ? "served" : argument);
    ProgramResult killed = RunProgram(kStrace, arguments);
    // strace ends as its tracee did: by the signal, or when the publish
    // made fewer renames, by itself (the sanitizers' leak check, which
    // cannot run under a tracer, may give an exit code other than 0).
    if (killed.exitCode != -1) {
      EXPECT_TRUE(ServesWhole("served", "ref2", false));
      break;
    }
    ++kills;
    const bool old = ServesWhole("served", "ref1", sign);
    // (A killed publish never got to put its own signature in place.)
    const bool whole = old || ServesWhole("served", "ref2", false);
    if (!whole && sign) {
      // The one moment between the two files of the signed pair: the new
      // halvoran.lc beside the old halvoran.sig, which launchers with the
      // key refuse, keeping the release they have installed.
      EXPECT_FALSE(signatureWindow) << "more than one rename between the pair";
      signatureWindow = true;
      EXPECT_EQ(ReadFileBytes("served/halvoran.lc"), ReadFileBytes("ref2/halvoran.lc"));
      EXPECT_EQ(ReadFileBytes("served/halvoran.sig"), ReadFileBytes("ref1/halvoran.sig"));
      for (const std::string& archive : Queued("ref2"))
        EXPECT_TRUE(PathIsThere("served/" + LocalName(archive))) << archive;
    } else {
      EXPECT_TRUE(whole) << killed.err;
    }
    if (old && sign) {
      ProgramResult check =
          RunProgram(QUORVEL_TOOL, {"check-release", QUORVEL_TEST_RELEASE_PUBLIC_KEY, "served"});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
    // The publish run again completes the release; what the killed one
    // left beside its places is no obstacle. (Its own serial: the one
    // given above may be in place already.)
    std::vector<std::string> again = PublishArguments(2, "served", sign);
    ProgramResult rerun = RunProgram(QUORVEL_TOOL, again);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(Queued("served"), Queued("ref2"));
    for (const std::string& archive : Queued("served")) {
      const std::string local = "/" + LocalName(archive);
      EXPECT_EQ(ReadFileBytes("served" + local), ReadFileBytes("ref2" + local)) << archive;
    }
    if (sign) {
      ProgramResult check =
          RunProgram(QUORVEL_TOOL, {"check-release", QUORVEL_TEST_RELEASE_PUBLIC_KEY, "served"});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
  }
  // The new archives, the command file (and signature): several renames.
  EXPECT_GE(kills, sign ? 4 : 3);
}

INSTANTIATE_TEST_SUITE_P(Publishes, PublishKillTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "signed" : "unsigned");
                         });

}  // namespace

#endif
