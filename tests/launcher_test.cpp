// The launcher program end to end on one machine, without download servers:
// the test launcher's built-in hosts are loopback ports where nothing
// listens, so the command file comes from the folder (or not at all).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;

// What the stub client must receive when no command file was loaded. Tests compare whole lists, so
// an argument added, dropped or moved in the launcher has to be changed here too.
const char* const kFallbackArgs[] = {"-launcher=FALLBACK-QV-20150923",
                                     "-server=127.0.0.9:2100",
                                     "-cache=nemarc",
                                     "-udp",
                                     "-noprefetch",
                                     "-ats"};

// Each test works in a game folder of its own. Run() starts the launcher with that folder as its
// directory, the stub client leaves its record stub-client.txt there, and ClientArgs() and Log()
// read back what the two programs wrote.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() { Fresh(); }
  // Starts over in a new, empty game folder.
  void Fresh() {
    // The old folder goes before the new one is made, so a record or log left by one table row
    // cannot be taken for the next row's.
    folder_.reset();
    folder_.emplace();
  }
  const ScratchDir& dir() const { return *folder_; }

  // Puts the stub client into the game folder under `name`.
  void InstallClient(const std::string& name) {
    // copy_file throws when the target exists, so a name can be installed once per folder; the
    // table tests call Fresh() before each install.
    std::filesystem::copy_file(QUORVEL_STUB_CLIENT, dir().path() + "/" + name);
  }
  void Write(const std::string& name, const std::string& text) {
    WriteFileBytes(dir().path() + "/" + name, text);
  }
  ProgramResult Run(const Args& args = {}, int terminateAfterMs = -1,
                    const char* launcher = QUORVEL_TEST_LAUNCHER) {
    ProgramOptions options;
    options.directory = dir().path();
    options.terminateAfterMs = terminateAfterMs;
    return RunProgram(launcher, args, options);
  }
  // The client's recorded arguments; empty when it never started.
  Args ClientArgs() {
    std::string record = dir().path() + "/stub-client.txt";
    // The client is a process of its own and may write its record after the launcher has ended,
    // hence the wait. An empty list can therefore mean no client or a client without arguments.
    if (!WaitForFile(record, 5000))
      return {};
    Args args;
    std::string text = ReadFileBytes(record);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // rfind with position 0 is a prefix test. "arg=-udp" yields "-udp" and "arg=" an empty
      // argument, while lines such as "nice=19" are passed over.
      if (line.rfind("arg=", 0) == 0)
        args.push_back(line.substr(4));
      start = end + 1;
    }
    return args;
  }
  // The callers expect false and so sit out the whole wait, which is why it is much shorter than
  // the one in ClientArgs().
  bool ClientStarted() { return WaitForFile(dir().path() + "/stub-client.txt", 300); }
  std::string Log() { return ReadFileBytes(dir().path() + "/quorvel.bug"); }

  std::optional<ScratchDir> folder_;
};

// Puts the further expected arguments behind the fixed ones, the order the launcher has to keep.
Args Fallback(const Args& extra = {}) {
  Args args(std::begin(kFallbackArgs), std::end(kFallbackArgs));
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// With no command file to be had, starting the fallback client still counts as success: the exit
// code is 0, and the failure shows only in the messages.
TEST_F(LauncherTest, FallbackCommandStartsTheDefaultClient) {
  InstallClient("zandric.exe");
  ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ClientArgs(), Fallback());
  std::string log = Log();
  // Only the start of the log is compared, because the compile time that follows changes with each
  // build.
  EXPECT_EQ(log.rfind("Halvoran Updater: Version 20150923, Compiled at ", 0), 0u) << log;
  EXPECT_NE(log.find("No referer found\n"), std::string::npos);
  EXPECT_NE(log.find("Warning: Unable to fetch halvoran.lc. Giving up...\n"), std::string::npos);
  // The text has to match the launcher's output letter for letter, spelling included. It is
  // expected in the log and, below, on the error stream as well.
  EXPECT_NE(log.find("Cound not load halvoran.lc.  Attempting Fallback Command\n"),
            std::string::npos);
  EXPECT_NE(result.err.find("Cound not load halvoran.lc.  Attempting Fallback Command"),
            std::string::npos);
}

// Runs a second launcher build whose hosts end in .invalid, a domain reserved so that it never
// resolves. The last resort is then a numeric address, which needs no lookup.
TEST_F(LauncherTest, UnresolvableBuiltInHostsFallBackToTheNumericHost) {
  InstallClient("zandric.exe");
  ProgramResult result = Run({}, -1, QUORVEL_TEST_LAUNCHER_UNRESOLVED);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string expectedStart;
  // The hosts must be tried in this order, each giving a lookup line and then its warning.
  for (const char* host : {"dl1", "dl2", "dl3"}) {
    expectedStart += std::string("Lookup up host: ") + host + ".halvoran.invalid\n" +
                     "Warning: Cannot find host: " + host + ".halvoran.invalid\n";
  }
  expectedStart +=
      "Warning: Could not find web server.  Using fallback server.\n"
      "Downloading halvoran.lc from 127.0.0.1\n"
      "Warning: Could not connect to 127.0.0.1:18084\n";
  // Output before the first lookup is skipped, and output after the expected length is cut off.
  // Between the two, the lines must follow one another with nothing in between.
  std::size_t start = result.err.find("Lookup up host:");
  ASSERT_NE(start, std::string::npos) << result.err;
  EXPECT_EQ(result.err.substr(start, expectedStart.size()), expectedStart);
  EXPECT_EQ(ClientArgs(), Fallback());
}

TEST_F(LauncherTest, FallbackWithoutTheClientIsAFatalStop) {
  ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("Could not load halvoran.lc and fallback command not available"),
            std::string::npos);
  // The line breaks on both sides make sure the message stands on a log line of its own.
  EXPECT_NE(Log().find("\nCould not load halvoran.lc and fallback command not available\n"),
            std::string::npos);
  EXPECT_FALSE(ClientStarted());
}

TEST_F(LauncherTest, ReferrerAndArgumentsFollowTheFallbackArguments) {
  // From ref.txt only letters and digits are kept, 32 at most: "ab-12 cd" becomes "ab12cd", and
  // the 40 characters of the fourth row lose their last 8. The launcher's own arguments come after
  // -ref, with blanks and quotes unchanged.
  const struct {
    const char* refText;  // nullptr: no ref.txt
    Args launcherArgs;
    Args expectedTail;
  } cases[] = {
      {"ab-12 cd", {}, {"-ref=ab12cd"}},
      {"", {}, {"-ref="}},
      {"--- !!\n", {}, {"-ref="}},
      {"0123456789abcdefghijklmnopqrstuvWXYZ0123", {}, {"-ref=0123456789abcdefghijklmnopqrstuv"}},
      {nullptr, {"-window", "two words", "q\"uote"}, {"-window", "two words", "q\"uote"}},
      {"r1", {"-x"}, {"-ref=r1", "-x"}},
  };
  for (const auto& c : cases) {
    Fresh();
    InstallClient("zandric.exe");
    // An empty ref.txt and a missing one differ: the first still gives a bare "-ref=", the second
    // no such argument at all.
    if (c.refText != nullptr)
      Write("ref.txt", c.refText);
    ProgramResult result = Run(c.launcherArgs);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ClientArgs(), Fallback(c.expectedTail)) << (c.refText ? c.refText : "(no ref.txt)");
  }
}

TEST_F(LauncherTest, LauncherTagTellsWhichCommandFilesWereRead) {
  const std::string servers = "server 127.0.0.1:1\n";
  // In the developer row the other two files name a program that is not installed, so the client
  // can start only if developer.lc decides the run command. In the altered row a file without any
  // command is enough to change the tag.
  const struct {
    const char* name;
    const char* developer;  // contents, or nullptr when absent
    const char* halvoran;
    const char* altered;
    const char* tag;
  } cases[] = {
      {"plain", nullptr, "run client.bin\n", nullptr, "-launcher=Lch-QV-20150923"},
      {"altered", nullptr, "run client.bin\n", "; nothing\n", "-launcher=Alt-QV-20150923"},
      {"developer", "run client.bin\n", "run missing.bin\n", "run missing.bin\n",
       "-launcher=Dev-QV-20150923"},
  };
  for (const auto& c : cases) {
    Fresh();
    InstallClient("client.bin");
    if (c.developer)
      Write("developer.lc", servers + c.developer);
    if (c.halvoran)
      Write("halvoran.lc", servers + c.halvoran);
    if (c.altered)
      Write("alteredclient.lc", c.altered);
    // The extra argument shows that the tag comes first and the launcher's own arguments follow
    // it.
    ProgramResult result = Run({"-extra"});
    EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
    EXPECT_EQ(ClientArgs(), (Args{c.tag, "-extra"})) << c.name;
    EXPECT_NE(Log().find("Downloads Complete.  Running Client = client.bin\n"), std::string::npos)
        << c.name;
  }
}

// The run command names an installed client, so only the lack of a server can keep it from
// starting.
TEST_F(LauncherTest, CommandFilesWithoutServersStopBeforeInstalling) {
  InstallClient("client.bin");
  Write("halvoran.lc", "run client.bin\nwin32-x86-update data.pak\n");
  ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("Fatal: No servers defined in halvoran.lc"), std::string::npos);
  EXPECT_FALSE(ClientStarted());
}

// There is no archive to fetch, so it does not matter that nothing answers at the fallback
// address: it only has to resolve for the client to be started.
TEST_F(LauncherTest, ServerFallbackIsUsedWhenNoServerIsNamed) {
  InstallClient("client.bin");
  Write("halvoran.lc", "run client.bin\nserver-fallback 127.0.0.1:1/files\n");
  ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(
      result.err.find("Warning: No download server could be resolved.  Using fallback server."),
      std::string::npos);
  EXPECT_EQ(ClientArgs(), (Args{"-launcher=Lch-QV-20150923"}));
}

// The same command file as in the test above but for the host. A fallback that cannot be resolved
// stops the launcher even though nothing would be downloaded.
TEST_F(LauncherTest, UnresolvableServerFallbackIsAFatalStop) {
  InstallClient("client.bin");
  Write("halvoran.lc", "run client.bin\nserver-fallback no-such-host.invalid\n");
  ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("Warning: Cannot find host: no-such-host.invalid"), std::string::npos);
  EXPECT_NE(result.err.find("Fatal: No download server could be resolved."), std::string::npos);
  EXPECT_FALSE(ClientStarted());
}

TEST_F(LauncherTest, LaunchFailuresAreFatal) {
  const struct {
    const char* name;
    const char* commands;
    // The program's path as it was looked for and the system's reason, on
    // screen and in the log.
    const char* fatal;
  } cases[] = {
      // With no program the launcher's own argument comes first.
      {"no run keyword", "server 127.0.0.1:1\n",
       "Fatal: Launch of Zandric failed: -launcher=Lch-QV-20150923: No such file or directory"},
      {"missing program", "server 127.0.0.1:1\nrun not-there.exe\n",
       "Fatal: Launch of Zandric failed: not-there.exe: No such file or directory"},
      {"not executable", "server 127.0.0.1:1\nrun ./halvoran.lc\n",
       "Fatal: Launch of Zandric failed: ./halvoran.lc: Permission denied"},
  };
  // No client is installed in these folders. The last row names the command file itself as the
  // program: it exists but may not be executed, which gives the other system error.
  for (const auto& c : cases) {
    Fresh();
    Write("halvoran.lc", c.commands);
    ProgramResult result = Run();
    EXPECT_EQ(result.exitCode, 2) << c.name;
    EXPECT_NE(result.err.find(c.fatal), std::string::npos) << c.name << "\n" << result.err;
    EXPECT_NE(Log().find(c.fatal), std::string::npos) << c.name;
  }
}

TEST_F(LauncherTest, TerminateIsCancelAtAnyMoment) {
  // An archive that never arrives: with no pass limit the download retries
  // until Cancel. The signal comes early (the command file is still being
  // fetched from the built-in hosts) and later.
  for (int moment : {200, 700}) {
    SCOPED_TRACE(moment);
    Fresh();
    Write("halvoran.lc", "server 127.0.0.1:1\nwin32-x86-update data.pak\nrun client.bin\n");
    // The client is there to be started, so its absence at the end comes from the Cancel and not
    // from a missing program.
    InstallClient("client.bin");
    ProgramResult result = Run({}, moment);
    // Without this check a launcher that had ended by itself with code 0 would pass for one that
    // was cancelled.
    EXPECT_TRUE(result.terminatedWhileRunning) << "the launcher had ended before the signal";
    EXPECT_NE(result.err.find("Downloading "), std::string::npos) << result.err;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(ClientStarted());
  }
}

TEST_F(LauncherTest, WorksOnWithoutALogFile) {
  // A folder with the log's name makes opening the log for writing fail.
  std::filesystem::create_directory(dir().path() + "/quorvel.bug");
  InstallClient("zandric.exe");
  ProgramResult result = Run();
  EXPECT_EQ(result.out, "Cannot open quorvel.bug for writing");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(ClientArgs(), Fallback());
}

TEST_F(LauncherTest, ClientRunsInTheGameFolderInItsOwnSessionAtLowPriority) {
  InstallClient("zandric.exe");
  ASSERT_EQ(Run().exitCode, 0);
  ASSERT_TRUE(WaitForFile(dir().path() + "/stub-client.txt", 5000));
  std::string record = ReadFileBytes(dir().path() + "/stub-client.txt");
  // canonical() resolves symbolic links, so a scratch folder reached through a link still equals
  // the directory the client reports.
  EXPECT_NE(record.find("cwd=" + std::filesystem::canonical(dir().path()).string() + "\n"),
            std::string::npos)
      << record;
  // 19 is the highest nice value on Linux and so the lowest priority.
  EXPECT_NE(record.find("nice=19\n"), std::string::npos) << record;
  EXPECT_NE(record.find("own-session=1\n"), std::string::npos) << record;
}

}  // namespace
