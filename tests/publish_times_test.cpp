// quorvel-tool publish, run as a program: an archive that a release takes
// over from the one before keeps its bytes and its modification time (a web
// server's ETag and Last-Modified, which the caches in front revalidate
// against), in a full publish over the served folder and in --previous; a
// changed archive and a patch are new files.
#if defined(QUORVEL_TOOL) && !defined(_WIN32)

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "archive/local_name.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string LocalName(const std::string& archive) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archive.c_str(), local);
  return local;
}

struct Stamp {
  std::string bytes;
  fs::file_time_type time;
};

Stamp StampOf(const std::string& path) {
  return {ReadFileBytes(path), fs::last_write_time(path)};
}

// Publishes Maps.pak from "maps" and Sounds.pak from "sounds" into `out`.
void Publish(const std::string& out, const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {"publish",          "--out",         out,
                                        "--server",         "127.0.0.1:1",   "--run",
                                        "client.exe",       "--run-outside", "Maps.pak=maps",
                                        "Sounds.pak=sounds"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  ProgramResult result = RunProgram(QUORVEL_TOOL, arguments);
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

// The archives' files of `folder` an hour in the past, so that a file the
// next publish writes anew shows by its time.
void Age(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    fs::last_write_time(entry.path(), entry.last_write_time() - std::chrono::hours(1));
}

// Bytes that do not compress, so that a small change makes a small patch.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

struct Case {
  const char* what;
  bool previous;                     // --previous r1 into r2; else a full publish over r1
  std::vector<std::string> kept;     // archives taken over unchanged
  std::vector<std::string> written;  // archives written anew
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.what;
}

class PublishTimesTest : public ::testing::TestWithParam<Case> {
 protected:
  ScratchDir scratch;
};

TEST_P(PublishTimesTest, TakenOverArchivesKeepTheirBytesAndTime) {
  const Case& c = GetParam();
  fs::create_directories("maps");
  fs::create_directories("sounds");
  WriteFileBytes("maps/field.map", Noise(200000));
  WriteFileBytes("maps/town.map", "town 1\n");
  WriteFileBytes("sounds/music.ogg", Noise(30000));
  Publish("r1", {});
  Age("r1");
  const fs::file_time_type aged = fs::last_write_time("r1/halvoran.lc");

  WriteFileBytes("maps/town.map", "town 2\n");
  const std::string out = c.previous ? "r2" : "r1";
  std::vector<Stamp> before;
  for (const std::string& archive : c.kept)
    before.push_back(StampOf("r1/" + LocalName(archive)));
  Publish(out,
          c.previous ? std::vector<std::string>{"--previous", "r1"} : std::vector<std::string>{});

  for (std::size_t k = 0; k < c.kept.size(); ++k) {
    const Stamp after = StampOf(out + "/" + LocalName(c.kept[k]));
    EXPECT_TRUE(after.bytes == before[k].bytes) << c.kept[k];
    EXPECT_EQ(after.time, before[k].time) << c.kept[k] << " got a new modification time";
  }
  for (const std::string& archive : c.written) {
    const std::string path = out + "/" + LocalName(archive);
    ASSERT_TRUE(PathIsThere(path)) << archive;
    EXPECT_GT(fs::last_write_time(path), aged) << archive << " is not a new file";
  }
  for (const auto& entry : fs::directory_iterator(out))
    EXPECT_NE(entry.path().extension(), ".quorvel-tmp") << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Publishes, PublishTimesTest,
    ::testing::Values(
        // The served Maps.pak stays as it was beside its changed successor.
        Case{"full publish over the served folder",
             false,
             {"Sounds.pak", "Maps.pak"},
             {"Maps-r2.pak"}},
        Case{"small update", true, {"Maps.pak", "Sounds.pak"}, {"Maps.pak.p2"}}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return CaseName(info.index, info.param.what);
    });

}  // namespace

#endif
