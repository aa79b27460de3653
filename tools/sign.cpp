// The commands of signed releases: keygen (a new Ed25519 key), sign (the
// halvoran.sig of a release folder), check-release (a folder checked as a
// launcher with the public key checks it), and the signing step of publish.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/local_name.h"
#include "archive/manifest.h"
#include "base/pending_file.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "platform/files.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Expiry times stay far from the end of the 64-bit range.
constexpr std::int64_t kMaxExpiryDays = 36500;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// A whole decimal between `low` and `high`, or a failure naming `what`.
std::int64_t ReadCount(const std::string& text, const char* what, std::int64_t low,
                       std::int64_t high) {
  std::int64_t value = 0;
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) {
    digits = digits && IsAsciiDigit(c);
    if (digits)
      value = value * 10 + (c - '0');
  }
  if (!digits || value < low || value > high) {
    Fail("%s '%s' is not a whole number from %lld to %lld", what, text.c_str(),
         static_cast<long long>(low), static_cast<long long>(high));
  }
  return value;
}

std::string UtcDate(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* utc = std::gmtime(&time);
  char text[32] = "?";
  if (utc != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc);
  return text;
}

int NoPassphrase(char*, int, int, void*) {
  return 0;
}

Pkey LoadPrivateKey(const std::string& path) {
  StdioFile file(std::fopen(path.c_str(), "rb"));
  if (!file)
    Fail("%s: cannot open the key file: %s", path.c_str(), std::strerror(errno));
  // No passphrase is asked for: the tool runs unattended, and a key that
  // needs one is refused below like any other that does not read.
  Pkey key(PEM_read_PrivateKey(file.get(), nullptr, NoPassphrase, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    Fail("%s: not an Ed25519 private key in PEM form (one that 'quorvel-tool keygen' writes)",
         path.c_str());
  }
  return key;
}

std::string PublicKeyHex(EVP_PKEY* key, unsigned char* raw) {
  std::size_t length = kPublicKeySize;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != kPublicKeySize)
    Fail("cannot read the public key of the private key");
  return HexText(raw, kPublicKeySize);
}

std::string SignBody(EVP_PKEY* key, const std::string& body) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(body.data()), body.size()) != 1 ||
      length != sizeof signature) {
    Fail("signing failed in libcrypto");
  }
  return HexText(signature, sizeof signature);
}

// The archive names that a command file queues: the argument of every
// "win32-x86-update" line and, as the launcher falls back to them, of every
// "update" line. Keywords compare without regard to case; lines beginning
// with ";" are comments.
std::vector<std::string> QueuedArchives(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == ';')
      continue;
    char keyword[1024] = {};
    char argument[1024] = {};
    if (std::sscanf(line.c_str(), "%1023s %1023s", keyword, argument) != 2)
      continue;
    if (CompareNoCase(keyword, "win32-x86-update") == 0 || CompareNoCase(keyword, "update") == 0)
      names.push_back(argument);
  }
  return names;
}

std::string LocalNameOf(const std::string& archiveName) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archiveName.c_str(), local);
  return local;
}

std::string ReadCommandFile(const fs::path& folder) {
  const std::string path = (folder / "halvoran.lc").string();
  std::string text;
  // A command file is read in full by the launcher; the manifest's reader
  // takes the same bound as a download of it might.
  if (!ReadSmallFile(path.c_str(), 16 * 1024 * 1024, text))
    Fail("%s: cannot read the command file", path.c_str());
  return text;
}

// Writes folder/halvoran.sig for the folder's halvoran.lc and every archive
// it queues, all of which must be there and verify.
void SignFolder(const fs::path& folder, const SignOptions& options, EVP_PKEY* key) {
  const std::string commandText = ReadCommandFile(folder);
  ReleaseManifest manifest;
  if (!DigestOfBytes(commandText, manifest.commandFile))
    Fail("SHA-256 failed in libcrypto");
  for (const std::string& archive : QueuedArchives(commandText)) {
    const std::string local = LocalNameOf(archive);
    if (manifest.FindArchive(local.c_str()) != nullptr)
      continue;
    const std::string path = (folder / local).string();
    ManifestArchive entry;
    entry.localName = local;
    switch (CheckArchiveFile(path.c_str(), nullptr, nullptr, nullptr, &entry.digest)) {
      case ArchiveCheck::kVerifies:
        break;
      case ArchiveCheck::kCannotOpen:
        Fail("%s: missing: halvoran.lc names the archive %s", path.c_str(), archive.c_str());
      default:
        Fail("%s (archive %s): does not verify", path.c_str(), archive.c_str());
    }
    if (entry.digest.size == 0)
      Fail("%s: read failed", path.c_str());
    manifest.archives.push_back(entry);
  }

  const std::string signaturePath = (folder / "halvoran.sig").string();
  const std::int64_t now = Now();
  manifest.serial = options.haveSerial ? options.serial : now;
  std::string current;
  if (ReadSmallFile(signaturePath.c_str(), kManifestMaxSize, current)) {
    ReleaseManifest previous;
    if (ParseManifestFields(current, previous, nullptr) && manifest.serial < previous.serial) {
      Fail("serial %lld is lower than the serial %lld of %s (give a higher --serial)",
           static_cast<long long>(manifest.serial), static_cast<long long>(previous.serial),
           signaturePath.c_str());
    }
  }
  manifest.expires = now + options.expiryDays * kSecondsPerDay;

  const std::string body = ManifestBody(manifest);
  const std::string text = body + "signature " + SignBody(key, body) + "\n";
  unsigned char publicKey[kPublicKeySize];
  PublicKeyHex(key, publicKey);
  ReleaseManifest check;
  std::string why;
  if (!ParseSignedManifest(text, publicKey, check, &why))
    Fail("the manifest written does not read back: %s", why.c_str());

  PendingFile file;
  if (!file.Open(signaturePath, signaturePath + kTemporaryFileSuffix))
    Fail("cannot create %s", file.Error().c_str());
  std::fwrite(text.data(), 1, text.size(), file.file());
  if (!file.Commit())
    Fail("cannot write %s", file.Error().c_str());
  std::printf("wrote %s: serial %lld, %u archive(s), expires %s\n", signaturePath.c_str(),
              static_cast<long long>(manifest.serial),
              static_cast<unsigned>(manifest.archives.size()), UtcDate(manifest.expires).c_str());
}

}  // namespace

int KeygenCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool keygen KEY-FILE\n"
        "\n"
        "Writes a new Ed25519 private key to KEY-FILE (PEM, PKCS#8, readable by\n"
        "its owner only) and prints its public key as 64 hex digits: the\n"
        "RELEASE_PUBLIC_KEY to build the launcher with. An existing KEY-FILE is\n"
        "never overwritten. Keep the key file secret: whoever holds it can sign\n"
        "releases that the launcher runs.");
    return 0;
  }
  if (arguments.size() != 1 || arguments[0].empty() || arguments[0][0] == '-')
    Fail("needs exactly one KEY-FILE (try --help)");
  const std::string& path = arguments[0];
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key)
    Fail("key generation failed in libcrypto");
  errno = 0;
  StdioFile file(platform::CreatePrivateFile(path.c_str()));
  if (!file) {
    if (errno == EEXIST)
      Fail("%s already exists; it is not overwritten", path.c_str());
    Fail("cannot create %s: %s", path.c_str(), std::strerror(errno));
  }
  const bool written =
      PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      std::fflush(file.get()) == 0;
  if (!CloseStdioFile(file) || !written) {
    platform::RemoveFile(path.c_str());
    Fail("cannot write %s", path.c_str());
  }
  unsigned char raw[kPublicKeySize];
  std::printf("%s\n", PublicKeyHex(key.get(), raw).c_str());
  return 0;
}

int SignCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool sign KEY-FILE RELEASE-FOLDER [--expires DAYS] [--serial N]\n"
        "\n"
        "Writes RELEASE-FOLDER/halvoran.sig, the signed manifest of the release:\n"
        "the size and SHA-256 of its halvoran.lc and of every archive that\n"
        "halvoran.lc names (each must be in the folder and verify), a serial\n"
        "(default: the time now, in seconds; never lower than the folder's\n"
        "current halvoran.sig) and an expiry DAYS from now (default 30).\n"
        "A launcher built with the key's public half takes no other release.");
    return 0;
  }
  SignOptions options;
  Arguments positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--sign" && TakeSignOption(arguments, i, options))
      continue;
    if (arguments[i].size() > 1 && arguments[i][0] == '-')
      Fail("unknown option %s (try --help)", arguments[i].c_str());
    positional.push_back(arguments[i]);
  }
  if (positional.size() != 2)
    Fail("needs KEY-FILE and RELEASE-FOLDER (try --help)");
  Pkey key = LoadPrivateKey(positional[0]);
  SignFolder(positional[1], options, key.get());
  return 0;
}

int CheckReleaseCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool check-release PUBLIC-KEY RELEASE-FOLDER\n"
        "\n"
        "Checks RELEASE-FOLDER as a launcher built with PUBLIC-KEY (64 hex\n"
        "digits) checks what it downloads: halvoran.sig must be signed by the\n"
        "key and not expired, halvoran.lc must have the size and SHA-256 it\n"
        "gives, and every archive that halvoran.lc names must be in it and in\n"
        "the folder with that size and SHA-256 and a valid checksum. Prints\n"
        "every mismatch; exit code 1 when there is one.");
    return 0;
  }
  if (arguments.size() != 2)
    Fail("needs PUBLIC-KEY and RELEASE-FOLDER (try --help)");
  unsigned char publicKey[kPublicKeySize];
  if (!ParsePublicKeyHex(arguments[0].c_str(), publicKey))
    Fail("public key '%s' is not 64 hex digits", arguments[0].c_str());
  const fs::path folder = arguments[1];
  const std::string signaturePath = (folder / "halvoran.sig").string();
  std::string text;
  if (!ReadSmallFile(signaturePath.c_str(), kManifestMaxSize, text))
    Fail("%s: cannot read it (or larger than %u bytes)", signaturePath.c_str(),
         static_cast<unsigned>(kManifestMaxSize));
  ReleaseManifest manifest;
  std::string why;
  if (!ParseSignedManifest(text, publicKey, manifest, &why))
    Fail("%s: %s", signaturePath.c_str(), why.c_str());

  int problems = 0;
  const std::string commandText = ReadCommandFile(folder);
  FileDigest commandDigest;
  if (!DigestOfBytes(commandText, commandDigest) ||
      !SameDigest(commandDigest, manifest.commandFile)) {
    std::printf("halvoran.lc: %u bytes, SHA-256 %s; halvoran.sig says %u bytes, SHA-256 %s\n",
                static_cast<unsigned>(commandDigest.size),
                HexText(commandDigest.sha256, kSha256Size).c_str(),
                static_cast<unsigned>(manifest.commandFile.size),
                HexText(manifest.commandFile.sha256, kSha256Size).c_str());
    ++problems;
  }
  if (Now() > manifest.expires) {
    std::printf("halvoran.sig: expired at %s\n", UtcDate(manifest.expires).c_str());
    ++problems;
  }
  for (const std::string& archive : QueuedArchives(commandText)) {
    const std::string local = LocalNameOf(archive);
    const FileDigest* expected = manifest.FindArchive(local.c_str());
    if (expected == nullptr) {
      std::printf("%s (archive %s): not in halvoran.sig\n", local.c_str(), archive.c_str());
      ++problems;
      continue;
    }
    const std::string path = (folder / local).string();
    switch (CheckArchiveFile(path.c_str(), nullptr, nullptr, expected)) {
      case ArchiveCheck::kVerifies:
        continue;
      case ArchiveCheck::kCannotOpen:
        std::printf("%s (archive %s): missing\n", local.c_str(), archive.c_str());
        break;
      case ArchiveCheck::kNotAsSigned:
        std::printf("%s (archive %s): not the size and SHA-256 in halvoran.sig\n", local.c_str(),
                    archive.c_str());
        break;
      case ArchiveCheck::kTooShort:
      case ArchiveCheck::kMismatch:
        std::printf("%s (archive %s): bad checksum\n", local.c_str(), archive.c_str());
        break;
    }
    ++problems;
  }
  if (problems > 0)
    Fail("%s does not verify with this key", folder.string().c_str());
  std::printf("%s: signed, serial %lld, expires %s; halvoran.lc and its archives match\n",
              folder.string().c_str(), static_cast<long long>(manifest.serial),
              UtcDate(manifest.expires).c_str());
  return 0;
}

bool TakeSignOption(const Arguments& arguments, std::size_t& i, SignOptions& options) {
  const std::string& argument = arguments[i];
  if (argument != "--sign" && argument != "--expires" && argument != "--serial")
    return false;
  if (i + 1 == arguments.size())
    Fail("%s needs a value", argument.c_str());
  const std::string& value = arguments[++i];
  if (argument == "--sign") {
    options.keyFile = value;
  } else if (argument == "--expires") {
    options.expiryDays = ReadCount(value, "--expires", 1, kMaxExpiryDays);
    options.expiryGiven = true;
  } else {
    options.serial = ReadCount(value, "--serial", 0, 999999999999999999LL);
    options.haveSerial = true;
  }
  return true;
}

void CheckSignOptions(const SignOptions& options) {
  if (options.keyFile.empty()) {
    if (options.haveSerial || options.expiryGiven)
      Fail("--serial and --expires need --sign KEY-FILE");
    return;
  }
  LoadPrivateKey(options.keyFile);
}

void SignRelease(const std::string& folder, const SignOptions& options) {
  if (options.keyFile.empty())
    return;
  Pkey key = LoadPrivateKey(options.keyFile);
  SignFolder(folder, options, key.get());
}
