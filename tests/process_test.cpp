#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/test_support.h"

namespace {

// Finds the client the way a Windows command line names it: a path, the
// current directory, then PATH; and reports only starts that happened.
TEST(CreateClientProcessTest, FindsTheProgramAndReportsFailedStarts) {
  ScratchDir dir;
  std::filesystem::create_directories("bin");
  std::filesystem::create_directories("onpath");
  std::filesystem::copy_file(QUORVEL_STUB_CLIENT, "bin/client.bin");
  std::filesystem::copy_file(QUORVEL_STUB_CLIENT, "onpath/pathclient");
  WriteFileBytes("plain.txt", "not a program");
  std::string path = dir.path() + "/onpath:" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  setenv("STUB_CLIENT_RECORD", (dir.path() + "/record.txt").c_str(), 1);

  std::filesystem::copy_file("plain.txt", "bin/plain.bin");
  const struct {
    const char* commandLine;
    bool starts;
    const char* failure;  // the path and the system's reason
  } cases[] = {
      {"bin/client.bin a", true, ""},
      {"bin\\client.bin a", true, ""},  // a backslash separates on both systems
      {"pathclient a", true, ""},
      // Not in the current directory, not on PATH.
      {"client.bin a", false, "client.bin: No such file or directory"},
      {"plain.txt a", false, "plain.txt: No such file or directory"},  // not executable: not found
      {"bin\\plain.bin a", false, "bin/plain.bin: Permission denied"},
      {"bin/gone.bin", false, "bin/gone.bin: No such file or directory"},
      {"", false, "no program named"},
      {"   ", false, "no program named"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove("record.txt");
    std::string line = c.commandLine;
    std::string failure;
    EXPECT_EQ(platform::CreateClientProcess(line.data(), &failure), c.starts) << c.commandLine;
    EXPECT_EQ(failure, c.failure) << c.commandLine;
    if (c.starts) {
      ASSERT_TRUE(WaitForFile("record.txt", 5000)) << c.commandLine;
      EXPECT_NE(ReadFileBytes("record.txt").find("arg=a\n"), std::string::npos);
    }
  }
  unsetenv("STUB_CLIENT_RECORD");
}

}  // namespace
