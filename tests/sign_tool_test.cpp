// The tool's signing commands, run as a program: keygen, sign,
// check-release and publish --sign.
#if defined(QUORVEL_TOOL) && !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/local_name.h"
#include "support/release_signing.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = QUORVEL_TEST_RELEASE_KEY_FILE;
const std::string kPublicKey = QUORVEL_TEST_RELEASE_PUBLIC_KEY;

ProgramResult Tool(const std::vector<std::string>& arguments) {
  return RunProgram(QUORVEL_TOOL, arguments);
}

std::string LocalName(const char* archiveName) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archiveName, local);
  return local;
}

// An archive file with a valid keyless checksum over `body`.
std::string WithChecksum(const std::string& body) {
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  return ChecksumText(checksum) + body;
}

// A release published with the tests' key into "release".
class SignToolTest : public ::testing::Test {
 protected:
  SignToolTest() {
    fs::create_directories("tree/data");
    WriteFileBytes("tree/data/a.txt", "first file\n");
    WriteFileBytes("one.txt", "one\n");
    ProgramResult publish = Tool({"publish", "--out", "release", "--server", "127.0.0.1:1",
                                  "--sign", kKey, "Data.pak=tree", "One.pak=one.txt"});
    EXPECT_EQ(publish.exitCode, 0) << publish.err;
    publishOut_ = publish.out;
  }
  ProgramResult Check() { return Tool({"check-release", kPublicKey, "release"}); }

  ScratchDir scratch_;
  std::string publishOut_;
};

TEST_F(SignToolTest, KeygenWritesAPrivateKeyOnceAndPrintsItsPublicKey) {
  ProgramResult keygen = Tool({"keygen", "my.key"});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
  // The public key on the first line, then where the key went and the
  // exact option to build the launcher with.
  ASSERT_GT(keygen.out.size(), 65u);
  EXPECT_EQ(keygen.out.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_EQ(keygen.out[64], '\n');
  const std::string publicKey = keygen.out.substr(0, 64);
  EXPECT_NE(keygen.out.find("The private key is in my.key"), std::string::npos) << keygen.out;
  EXPECT_NE(keygen.out.find(" -DRELEASE_PUBLIC_KEY=" + publicKey + "\n"), std::string::npos)
      << keygen.out;
  // -q: the public key alone, for scripts.
  ProgramResult quiet = Tool({"keygen", "-q", "quiet.key"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out.size(), 65u) << quiet.out;
  struct stat status {};
  ASSERT_EQ(stat("my.key", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes("my.key").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

  const std::string key = ReadFileBytes("my.key");
  ProgramResult again = Tool({"keygen", "my.key"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "quorvel-tool: keygen: my.key already exists; it is not overwritten\n");
  EXPECT_EQ(ReadFileBytes("my.key"), key);

  // The new key signs a release that its printed public key accepts, and
  // that the tests' key does not.
  ASSERT_EQ(Tool({"sign", "my.key", "release"}).exitCode, 0);
  ProgramResult own = Tool({"check-release", keygen.out.substr(0, 64), "release"});
  EXPECT_EQ(own.exitCode, 0) << own.out << own.err;
  ProgramResult other = Check();
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.err.find("the signature does not verify with the public key"), std::string::npos);
}

TEST_F(SignToolTest, PublishedReleaseChecksAndSignatureIsTheLastFile) {
  EXPECT_NE(publishOut_.rfind("wrote release/halvoran.sig: serial "), std::string::npos)
      << publishOut_;
  EXPECT_GT(publishOut_.rfind("halvoran.sig"), publishOut_.rfind("wrote release/halvoran.lc"));
  ProgramResult check = Check();
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const std::string manifest = ReadFileBytes("release/halvoran.sig");
  EXPECT_NE(manifest.find("archive " + LocalName("Data.pak") + " "), std::string::npos);
  EXPECT_NE(manifest.find("archive " + LocalName("One.pak") + " "), std::string::npos);
  EXPECT_NE(
      manifest.find("command-file " + std::to_string(ReadFileBytes("release/halvoran.lc").size()) +
                    " " + Sha256Hex(ReadFileBytes("release/halvoran.lc")) + "\n"),
      std::string::npos);
}

TEST_F(SignToolTest, CheckReleaseSaysWhatDoesNotMatch) {
  const std::string archive = "release/" + LocalName("Data.pak");
  const std::string original = ReadFileBytes(archive);
  // Tampered, with a checksum that is still valid: only the signed hash
  // tells.
  WriteFileBytes(archive, WithChecksum(original.substr(24) + "payload"));
  ProgramResult tampered = Check();
  EXPECT_EQ(tampered.exitCode, 1);
  EXPECT_EQ(tampered.out, LocalName("Data.pak") +
                              " (archive Data.pak): not the size and SHA-256 in halvoran.sig\n");
  WriteFileBytes(archive, original);

  const std::string commandFile = ReadFileBytes("release/halvoran.lc");
  WriteFileBytes("release/halvoran.lc", commandFile + "run payload.sh\n");
  ProgramResult changed = Check();
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_EQ(changed.out.rfind("halvoran.lc: ", 0), 0u) << changed.out;
  WriteFileBytes("release/halvoran.lc", commandFile);

  fs::remove(archive);
  ProgramResult missing = Check();
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, LocalName("Data.pak") + " (archive Data.pak): missing\n");

  ProgramResult badKey = Tool({"check-release", "abc", "release"});
  EXPECT_EQ(badKey.exitCode, 2);
  EXPECT_EQ(badKey.err, "quorvel-tool: check-release: public key 'abc' is not 64 hex digits\n");
}

// A folder whose halvoran.lc was written by hand, signed: check-release
// reports each line that would strand every player, signature or not.
TEST_F(SignToolTest, CheckReleaseReportsWhatWouldStrandPlayers) {
  const std::string queued = "win32-x86-update Data.pak\nwin32-x86-update One.pak\n";
  const struct {
    std::string commands;
    std::string out;  // what check-release prints; empty: it verifies
  } cases[] = {
      {queued, "halvoran.lc: no server line: launchers find no server to download from\n"},
      {"server-fallback dl.example.net\n" + queued, ""},
      {"server http://dl.example.net/game\n" + queued,
       "halvoran.lc: server 'http://dl.example.net/game': give it without the scheme, as "
       "host[:port][/path] (dl.example.net/game), or as https://host[:port][/path]: launchers "
       "read 'http' as the host name\n"},
      {"server https://dl.example.net/game\n" + queued, ""},
      {"server dl.example.net\n" + queued + "run zandric.exe -window\n",
       "halvoran.lc: run zandric.exe: no archive of the release installs zandric.exe (publish it "
       "with --run-outside if the players have it from elsewhere)\n"},
      {"server dl.example.net\n" + queued + "run data/A.TXT\n", ""},
      {"; run-outside\nserver dl.example.net\n" + queued + "run zandric.exe\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commands);
    WriteFileBytes("release/halvoran.lc", c.commands);
    ASSERT_EQ(Tool({"sign", kKey, "release"}).exitCode, 0);
    ProgramResult check = Check();
    EXPECT_EQ(check.exitCode, c.out.empty() ? 0 : 1) << check.err;
    if (c.out.empty())
      EXPECT_NE(check.out.find("; halvoran.lc and its archives match\n"), std::string::npos);
    else
      EXPECT_EQ(check.out, c.out);
  }
}

TEST_F(SignToolTest, SignRefusesWhatCannotBeSigned) {
  WriteFileBytes("not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  fs::permissions("not-a-key.pem", fs::perms::owner_read | fs::perms::owner_write);
  const std::string manifest = ReadFileBytes("release/halvoran.sig");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;  // 2: a usage error
    const char* error;
  } cases[] = {
      {"key of the wrong form",
       {"sign", "not-a-key.pem", "release"},
       1,
       "not an Ed25519 private key"},
      {"no key file", {"sign", "absent.pem", "release"}, 1, "cannot open the key file"},
      {"serial lower than the folder's",
       {"sign", kKey, "release", "--serial", "5"},
       1,
       "is lower than the serial"},
      {"expiry of no days",
       {"sign", kKey, "release", "--expires", "0"},
       2,
       "is not a whole number"},
      {"publish with a key of the wrong form",
       {"publish", "--server", "dl.example.net", "--out", "other", "--sign", "not-a-key.pem",
        "One.pak=one.txt"},
       1,
       "not an Ed25519 private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult result = Tool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_EQ(ReadFileBytes("release/halvoran.sig"), manifest);
  }
  // Nothing of a release whose key cannot sign.
  EXPECT_FALSE(PathIsThere("other"));

  // An archive that halvoran.lc names is not in the folder.
  fs::remove("release/" + LocalName("One.pak"));
  ProgramResult missing = Tool({"sign", kKey, "release"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("missing: halvoran.lc names the archive One.pak"), std::string::npos)
      << missing.err;
  EXPECT_EQ(ReadFileBytes("release/halvoran.sig"), manifest);
}

// A private key that others may read is refused: others may have signed
// with it.
TEST_F(SignToolTest, AKeyThatOthersMayReadIsRefused) {
  WriteFileBytes("shared.pem", ReadFileBytes(kKey));
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                         fs::perms::owner_read | fs::perms::owner_write}) {
    fs::permissions("shared.pem", mode);
    ProgramResult result = Tool({"sign", "shared.pem", "release", "--serial", "99999999999"});
    const bool shared = (mode & fs::perms::others_read) != fs::perms::none;
    EXPECT_EQ(result.exitCode, shared ? 1 : 0) << result.err;
    EXPECT_EQ(result.err, shared ? "quorvel-tool: sign: shared.pem: others may read or write "
                                   "this private key; make it the owner's alone (chmod 600 "
                                   "shared.pem), and replace it if others may have read it\n"
                                 : "");
  }
}

TEST_F(SignToolTest, SerialsOnlyGrow) {
  ASSERT_EQ(Tool({"sign", kKey, "release", "--serial", "99999999999"}).exitCode, 0);
  EXPECT_NE(ReadFileBytes("release/halvoran.sig").find("\nserial 99999999999\n"),
            std::string::npos);
  // The same serial again (a new expiry for the same release) is fine.
  EXPECT_EQ(Tool({"sign", kKey, "release", "--serial", "99999999999"}).exitCode, 0);
  // The default, the time now, is lower: the serial after it is taken.
  ASSERT_EQ(Tool({"sign", kKey, "release"}).exitCode, 0);
  EXPECT_NE(ReadFileBytes("release/halvoran.sig").find("\nserial 100000000000\n"),
            std::string::npos);
  ProgramResult lower = Tool({"sign", kKey, "release", "--serial", "99999999999"});
  EXPECT_EQ(lower.exitCode, 1);
  EXPECT_NE(lower.err.find("is lower than the serial 100000000000"), std::string::npos);
  // The same serial for another halvoran.lc is one that launchers refuse.
  WriteFileBytes("release/halvoran.lc",
                 ReadFileBytes("release/halvoran.lc") + "; a comment of the operator's\n");
  ProgramResult same = Tool({"sign", kKey, "release", "--serial", "100000000000"});
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_NE(same.err.find("is the serial of release/halvoran.sig, which signs another"),
            std::string::npos)
      << same.err;
}

// publish --previous goes past the previous release's serial too, when the
// folder written has no signature yet.
TEST_F(SignToolTest, PublishGoesPastThePreviousReleasesSerial) {
  ASSERT_EQ(Tool({"sign", kKey, "release", "--serial", "99999999999"}).exitCode, 0);
  ProgramResult next = Tool({"publish", "--out", "next", "--server", "127.0.0.1:1", "--previous",
                             "release", "--sign", kKey, "Data.pak=tree", "One.pak=one.txt"});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(ReadFileBytes("next/halvoran.sig").find("\nserial 100000000000\n"), std::string::npos);
}

}  // namespace

#endif
