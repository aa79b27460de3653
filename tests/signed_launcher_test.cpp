// The launcher built with a release key, on one machine without download
// servers (its built-in hosts are loopback ports where nothing listens): the
// local pair halvoran.lc + halvoran.sig decides what is read and installed.
// The servers' side is in the end-to-end suite (tests/e2e/signed.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/release_signing.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;

const Args kFallbackArgs = {"-launcher=FALLBACK-QV-20150923",
                            "-server=127.0.0.9:2100",
                            "-cache=nemarc",
                            "-udp",
                            "-noprefetch",
                            "-ats"};
const char kCommandFile[] = "server 127.0.0.1:1\nrun client.bin\n";
const char kLocalNotSigned[] =
    "Warning: halvoran.lc in the game folder is not signed by this game's publisher";

// A manifest for `commandFile` (no archives), signed with the tests' key.
std::string ManifestFor(const std::string& commandFile, long long expires,
                        const std::string& archives = "") {
  return SignWithTestKey("quorvel-release 1\nserial 7\nexpires " + std::to_string(expires) +
                         "\ncommand-file " + std::to_string(commandFile.size()) + " " +
                         Sha256Hex(commandFile) + "\n" + archives);
}

class SignedLauncherTest : public ::testing::Test {
 protected:
  SignedLauncherTest() {
    std::filesystem::copy_file(QUORVEL_STUB_CLIENT, dir_.path() + "/client.bin");
    std::filesystem::copy_file(QUORVEL_STUB_CLIENT, dir_.path() + "/zandric.exe");
  }
  void Write(const std::string& name, const std::string& text) {
    WriteFileBytes(dir_.path() + "/" + name, text);
  }
  ProgramResult Run(const char* launcher = QUORVEL_TEST_LAUNCHER_SIGNED) {
    ProgramOptions options;
    options.directory = dir_.path();
    return RunProgram(launcher, {}, options);
  }
  Args ClientArgs() {
    const std::string record = dir_.path() + "/stub-client.txt";
    if (!WaitForFile(record, 5000))
      return {};
    Args args;
    const std::string text = ReadFileBytes(record);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      if (line.rfind("arg=", 0) == 0)
        args.push_back(line.substr(4));
      start = end + 1;
    }
    return args;
  }
  bool ClientStarted() { return WaitForFile(dir_.path() + "/stub-client.txt", 300); }

  ScratchDir dir_;
};

TEST_F(SignedLauncherTest, LocalPairIsReadOnlyWhenItVerifies) {
  const long long future = 4102444800LL;  // 2100-01-01
  const struct {
    const char* what;
    std::string commandFile;
    std::string signature;  // "" for none
    bool read;
  } cases[] = {
      {"signed", kCommandFile, ManifestFor(kCommandFile, future), true},
      // The expiry keeps servers from freezing players on an old release;
      // a player without a network still plays.
      {"signed, expired", kCommandFile, ManifestFor(kCommandFile, 1), true},
      {"no signature", kCommandFile, "", false},
      {"command file changed", std::string(kCommandFile) + "; one more line\n",
       ManifestFor(kCommandFile, future), false},
      {"signature damaged", kCommandFile,
       ManifestFor(kCommandFile, future).replace(18, 8, "serial 8"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.path() + "/stub-client.txt");
    std::filesystem::remove(dir_.path() + "/halvoran.sig");
    Write("halvoran.lc", c.commandFile);
    if (!c.signature.empty())
      Write("halvoran.sig", c.signature);
    ProgramResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ClientArgs(), c.read ? Args{"-launcher=Lch-QV-20150923"} : kFallbackArgs);
    EXPECT_EQ(result.err.find(kLocalNotSigned) != std::string::npos, !c.read) << result.err;
    // The same folder, a launcher without a key: read as it always was.
    std::filesystem::remove(dir_.path() + "/stub-client.txt");
    result = Run(QUORVEL_TEST_LAUNCHER);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ClientArgs(), Args{"-launcher=Lch-QV-20150923"});
    EXPECT_EQ(result.err.find("halvoran.sig"), std::string::npos) << result.err;
  }
}

TEST_F(SignedLauncherTest, ArchiveOutsideTheSignedReleaseIsAFatalStop) {
  const long long future = 4102444800LL;
  const std::string queued = std::string(kCommandFile) + "win32-x86-update Data.pak\n";
  const std::string other =
      "archive hva" + std::string(40, '0') + ".hva 24 " + std::string(64, '0') + "\n";
  const struct {
    const char* what;
    const char* file;  // the command file that queues the archive
    std::string halvoran;
    std::string signature;
  } cases[] = {
      {"halvoran.lc", "halvoran.lc", queued, ManifestFor(queued, future, other)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.path() + "/halvoran.lc");
    std::filesystem::remove(dir_.path() + "/halvoran.sig");
    std::filesystem::remove(dir_.path() + "/developer.lc");
    if (!c.halvoran.empty())
      Write("halvoran.lc", c.halvoran);
    if (!c.signature.empty())
      Write("halvoran.sig", c.signature);
    if (std::string(c.file) == "developer.lc")
      Write("developer.lc", queued);
    ProgramResult result = Run();
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("Fatal: Data.pak is not in the signed release"), std::string::npos)
        << result.err;
    // Stopped before any download of it.
    EXPECT_EQ(result.err.find("Downloading Data.pak"), std::string::npos) << result.err;
    EXPECT_FALSE(ClientStarted());
  }
}

TEST_F(SignedLauncherTest, UnsignedLocalCommandFilesAreIgnored) {
  const long long future = 4102444800LL;
  // What a hostile file beside the launcher would make it do: run another
  // program from another server's files.
  const std::string hostile = "server 127.0.0.1:2\nrun zandric.exe\n";
  const struct {
    const char* what;
    const char* file;
    bool signedPair;
    const char* tagWithoutKey;  // the tag of a launcher without a key, which reads it
  } cases[] = {
      {"developer.lc beside a signed release", "developer.lc", true, "-launcher=Dev-QV-20150923"},
      {"alteredclient.lc beside a signed release", "alteredclient.lc", true,
       "-launcher=Alt-QV-20150923"},
      {"developer.lc alone", "developer.lc", false, "-launcher=Dev-QV-20150923"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name :
         {"halvoran.lc", "halvoran.sig", "developer.lc", "alteredclient.lc", "stub-client.txt"})
      std::filesystem::remove(dir_.path() + "/" + name);
    if (c.signedPair) {
      Write("halvoran.lc", kCommandFile);
      Write("halvoran.sig", ManifestFor(kCommandFile, future));
    }
    Write(c.file, hostile);
    ProgramResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find(std::string("Warning: Ignoring ") + c.file +
                              ": this launcher takes only signed commands"),
              std::string::npos)
        << result.err;
    // The signed pair's client with the plain tag, or without a pair the
    // fallback command: never the local file's.
    EXPECT_EQ(ClientArgs(), c.signedPair ? Args{"-launcher=Lch-QV-20150923"} : kFallbackArgs);
    // A launcher without a key reads the same file as it always did.
    std::filesystem::remove(dir_.path() + "/stub-client.txt");
    result = Run(QUORVEL_TEST_LAUNCHER);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ClientArgs(), Args{c.tagWithoutKey});
  }
}

}  // namespace
