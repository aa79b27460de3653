// The signed manifest (halvoran.sig): reading, signature, and the SHA-256
// that rides on the archive checksum's read.
#include "archive/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/checksum.h"
#include "support/release_signing.h"
#include "support/test_support.h"

namespace {

// Two well-formed local names. Only the first is put into a manifest, so looking up the second has
// to fail.
const std::string kLocalA = "hva" + std::string(40, 'a') + ".hva";
const std::string kLocalB = "hva" + std::string(40, 'b') + ".hva";
const std::string kHash1 = std::string(64, '1');
const std::string kHash2 = std::string(64, '2');

// Returns the bare signature: the 10 characters of "signature " after the body are skipped, and
// the 128 hex digits behind them are taken without the line end.
std::string Sign(const std::string& body) {
  const std::string text = SignWithTestKey(body);
  return text.substr(body.size() + 10, 128);
}

std::string Signed(const std::string& body) {
  return SignWithTestKey(body);
}

// The smallest body that has every kind of line, in the order the reader demands. The malformed
// cases are made from it by changing one piece of text.
std::string Body() {
  return "quorvel-release 1\n"
         "serial 1766322000\n"
         "expires 1768914000\n"
         "command-file 412 " +
         kHash1 +
         "\n"
         "archive " +
         kLocalA + " 9043 " + kHash2 + "\n";
}

class ManifestTest : public ::testing::Test {
 protected:
  // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does not
  // allow.
  ManifestTest() { EXPECT_TRUE(ParsePublicKeyHex(QUORVEL_TEST_RELEASE_PUBLIC_KEY, key_)); }
  bool Parse(const std::string& text, std::string* why = nullptr) {
    return ParseSignedManifest(text, key_, manifest_, why);
  }
  unsigned char key_[kPublicKeySize];
  ReleaseManifest manifest_;
};

TEST_F(ManifestTest, ReadsEveryFieldOfASignedManifest) {
  ASSERT_TRUE(Parse(Signed(Body())));
  EXPECT_EQ(manifest_.serial, 1766322000);
  EXPECT_EQ(manifest_.expires, 1768914000);
  EXPECT_EQ(manifest_.commandFile.size, 412u);
  EXPECT_EQ(HexText(manifest_.commandFile.sha256, kSha256Size), kHash1);
  ASSERT_EQ(manifest_.archives.size(), 1u);
  const FileDigest* archive = manifest_.FindArchive(kLocalA.c_str());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->size, 9043u);
  EXPECT_EQ(HexText(archive->sha256, kSha256Size), kHash2);
  EXPECT_EQ(manifest_.FindArchive(kLocalB.c_str()), nullptr);
  // What the tool writes is what is read.
  EXPECT_EQ(ManifestBody(manifest_), Body());
}

// The lower limits: serial 0 and size 0 are valid, although a leading zero in a longer number is
// refused below.
TEST_F(ManifestTest, ReleaseWithoutArchivesIsOne) {
  const std::string body =
      "quorvel-release 1\nserial 0\nexpires 5\ncommand-file 0 " + kHash1 + "\n";
  ASSERT_TRUE(Parse(Signed(body)));
  EXPECT_TRUE(manifest_.archives.empty());
}

TEST_F(ManifestTest, EveryMalformedManifestIsRefused) {
  const std::string body = Body();
  const std::string good = Signed(body);
  // Signs the changed body anew, so that the refusal must come from the content and not from a
  // signature that no longer fits. Only the first match is changed, and `from` must occur in the
  // body, or std::string::replace throws.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string changed = body;
    changed.replace(changed.find(from), from.size(), to);
    return Signed(changed);
  };
  const std::string version = "quorvel-release 1\n";
  const std::string serial = "serial 1766322000\n";
  const std::string archive = "archive " + kLocalA + " 9043 " + kHash2 + "\n";
  struct Case {
    const char* what;
    std::string text;
  };
  // The number cases lie one past the limit: 9223372036854775808 is 2^63, too large for a signed
  // serial, and 18446744073709551616 is 2^64, too large for an unsigned size. The case with
  // different bytes joins a changed body of equal length to the good signature. The NUL case
  // states its length, 19, since the text would otherwise end at the NUL.
  const Case cases[] = {
      {"empty", ""},
      {"signature line only", "signature " + std::string(128, '0') + "\n"},
      {"no signature", body},
      {"no final line end", good.substr(0, good.size() - 1)},
      {"trailing garbage", good + "x"},
      {"trailing line", good + "serial 1\n"},
      {"signature over different bytes",
       replace("9043", "9044").substr(0, body.size()) + good.substr(body.size())},
      {"signature by another key", body + "signature " + std::string(128, 'a') + "\n"},
      {"signature too short", body + "signature " + Sign(body).substr(2) + "\n"},
      {"signature in upper case", body + "signature " + std::string(128, 'A') + "\n"},
      {"other version", replace(version, "quorvel-release 2\n")},
      {"version missing", replace(version, "")},
      {"serial missing", replace(serial, "")},
      {"serial repeated", replace(serial, serial + serial)},
      {"serial with sign", replace("serial 1766322000", "serial +1766322000")},
      {"serial with leading zero", replace("serial 1766322000", "serial 01766322000")},
      {"serial beyond 64 bits", replace("serial 1766322000", "serial 9223372036854775808")},
      {"expiry missing", replace("expires 1768914000\n", "")},
      {"fields out of order",
       replace(serial + "expires 1768914000\n", "expires 1768914000\n" + serial)},
      {"command file missing", replace("command-file 412 " + kHash1 + "\n", "")},
      {"command file repeated",
       replace("command-file", "command-file 412 " + kHash1 + "\ncommand-file")},
      {"hash too short", replace("412 " + kHash1, "412 " + kHash1.substr(1))},
      {"hash too long", replace("412 " + kHash1, "412 " + kHash1 + "1")},
      {"hash not hex", replace("412 " + kHash1, "412 " + std::string(64, 'g'))},
      {"hash in upper case", replace(kHash2, std::string(64, 'F'))},
      {"size not a number", replace("9043", "9x43")},
      {"size beyond 64 bits", replace("9043", "18446744073709551616")},
      {"archive repeated", replace(archive, archive + archive)},
      {"archive name not a local name", replace(kLocalA, "game.pak")},
      {"archive name in upper case", replace(kLocalA, "HVA" + std::string(40, 'a') + ".hva")},
      {"archive line with a field too many", replace(" 9043 ", " 9043 9043 ")},
      {"two blanks", replace("serial ", "serial  ")},
      {"blank at line end", replace("1768914000\n", "1768914000 \n")},
      {"empty line", replace(serial, serial + "\n")},
      {"unknown field", replace(serial, serial + "comment hello\n")},
      {"carriage returns", replace(serial, "serial 1766322000\r\n")},
      {"NUL inside", replace(serial, std::string("serial 1766322000\0\n", 19))},
      {"line too long", replace(archive, "archive " + std::string(300, 'a') + "\n")},
      {"larger than the bound",
       Signed(body + std::string(kManifestMaxSize, ';').substr(0, kManifestMaxSize))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(Parse(c.text, &why));
    // A refusal must also give its reason.
    EXPECT_FALSE(why.empty());
  }
  // The unchanged text still parses, so each refusal above is due to that case's own change.
  EXPECT_TRUE(Parse(good));
}

TEST_F(ManifestTest, PublicKeyText) {
  unsigned char key[kPublicKeySize];
  // A key is exactly 64 hex digits, and upper case is accepted here, unlike in the hashes and
  // signature of a manifest.
  EXPECT_TRUE(ParsePublicKeyHex(std::string(64, 'F').c_str(), key));
  EXPECT_EQ(key[0], 0xFF);
  EXPECT_FALSE(ParsePublicKeyHex(std::string(63, 'a').c_str(), key));
  EXPECT_FALSE(ParsePublicKeyHex(std::string(65, 'a').c_str(), key));
  EXPECT_FALSE(ParsePublicKeyHex((std::string(63, 'a') + "g").c_str(), key));
}

class ArchiveDigestTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// SHA-256 of the whole file, header included, computed by an independent
// tool for the 27 bytes "0A6080EEF5FE082B2AF27B72abc".
const char kAbcArchiveSha256[] = "8fa612479e18442c9759dba0a33ec4fde94836686773c0936d4286764b104d01";

TEST_F(ArchiveDigestTest, ChecksumAndSha256InOneRead) {
  WriteFileBytes("abc.hva", "0A6080EEF5FE082B2AF27B72abc");
  FileDigest digest;
  // The fourth argument is the digest the file must have, the fifth receives the one it has. With
  // no expected digest the checksum alone decides.
  ASSERT_EQ(CheckArchiveFile("abc.hva", nullptr, nullptr, nullptr, &digest),
            ArchiveCheck::kVerifies);
  EXPECT_EQ(digest.size, 27u);
  EXPECT_EQ(HexText(digest.sha256, kSha256Size), kAbcArchiveSha256);

  FileDigest fromFile;
  // A separate read of the file must come to the same digest as the one taken during the
  // checksum's read.
  ASSERT_TRUE(DigestOfFile("abc.hva", fromFile));
  EXPECT_TRUE(SameDigest(fromFile, digest));

  EXPECT_TRUE(VerifyArchiveFile("abc.hva", &digest));
  // Size and hash are each made wrong alone, since either one must be enough for a refusal.
  FileDigest otherSize = digest;
  otherSize.size = 28;
  FileDigest otherHash = digest;
  // One bit in the last of the 32 bytes, so a comparison that stopped early would miss it.
  otherHash.sha256[31] ^= 1;
  EXPECT_EQ(CheckArchiveFile("abc.hva", nullptr, nullptr, &otherSize), ArchiveCheck::kNotAsSigned);
  EXPECT_EQ(CheckArchiveFile("abc.hva", nullptr, nullptr, &otherHash), ArchiveCheck::kNotAsSigned);
  EXPECT_FALSE(VerifyArchiveFile("abc.hva", &otherHash));

  // A bad checksum stays a bad checksum, whatever the digest.
  WriteFileBytes("bad.hva", "0A6080EEF5FE082B2AF27B72abd");
  EXPECT_EQ(CheckArchiveFile("bad.hva", nullptr, nullptr, &digest), ArchiveCheck::kMismatch);
}

TEST_F(ArchiveDigestTest, ReadSizeDoesNotChangeTheDigest) {
  // Files that end at and just after a read's end, and one of many reads.
  for (std::size_t size : {4096u - 24u, 4096u - 23u, 3u * 65536u + 5u}) {
    SCOPED_TRACE(size);
    const std::string body(size, 'q');
    ArchiveChecksum checksum;
    checksum.AddBytes(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // The checksum covers the body alone and its text becomes the header, while the digest covers
    // both.
    const std::string file = ChecksumText(checksum) + body;
    WriteFileBytes("q.hva", file);
    FileDigest inRead;
    ASSERT_EQ(CheckArchiveFile("q.hva", nullptr, nullptr, nullptr, &inRead),
              ArchiveCheck::kVerifies);
    FileDigest whole;
    // The reference is computed from the file's bytes in memory, where no read boundary can play a
    // part.
    ASSERT_TRUE(DigestOfBytes(file, whole));
    EXPECT_TRUE(SameDigest(inRead, whole));
  }
}

}  // namespace
