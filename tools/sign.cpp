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
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/local_name.h"
#include "archive/manifest.h"
#include "base/pending_file.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "json.h"
#include "options.h"
#include "platform/files.h"
#include "run_program.h"
#include "server_spec.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// Signing reads halvoran.lc, digests it and the archives it queues, picks a serial and an expiry,
// signs the resulting text and reads it back before halvoran.sig is written. Checking runs the
// other way: it verifies halvoran.sig first and then compares the folder with it. Both find the
// archives through the same line reader, so they agree on what a release contains. Signing stops
// at the first failure, because Fail ends the process, while checking collects its findings in a
// ReleaseCheck that the command prints afterwards.
constexpr std::int64_t kSecondsPerDay = 86400;
// Expiry times stay far from the end of the 64-bit range.
constexpr std::int64_t kMaxExpiryDays = 36500;

// Deleter for Pkey, so that a key is released on every return path; unique_ptr does not call it
// for a null pointer.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Whole seconds since 1970. The default serial and the expiry are both built from this value, and
// CheckFolder compares the expiry with it again.
std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// A whole decimal between `low` and `high`, or a failure naming `what`.
std::int64_t ReadCount(const std::string& text, const char* what, std::int64_t low,
                       std::int64_t high) {
  std::int64_t value = 0;
  // At most 18 digits are taken, so the largest value is 999999999999999999, which fits in 64
  // bits; a longer text is refused before any arithmetic. A sign or a space is refused too, while
  // leading zeros are accepted: "030" reads as 30.
  bool digits = !text.empty() && text.size() <= 18;
  for (char c : text) {
    digits = digits && IsAsciiDigit(c);
    // Once one character fails, `digits` stays false and nothing more is added, so `value` cannot
    // overflow on a long text.
    if (digits)
      value = value * 10 + (c - '0');
  }
  // UsageError does not return, so a caller only ever gets a value within its bounds.
  if (!digits || value < low || value > high) {
    UsageError("%s '%s' is not a whole number from %lld to %lld", what, text.c_str(),
               static_cast<long long>(low), static_cast<long long>(high));
  }
  return value;
}

// Seconds since 1970 as a readable date: 86400 gives "1970-01-02 00:00:00 UTC". A time that gmtime
// cannot convert leaves the "?" that the buffer starts with.
std::string UtcDate(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* utc = std::gmtime(&time);
  char text[32] = "?";
  if (utc != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc);
  return text;
}

// Passphrase callback for libcrypto that supplies zero characters. Passing no callback would make
// libcrypto ask on the terminal and wait there.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

// Returns an owned Ed25519 key or ends the process; it never returns null. The access check is
// made on the open file handle, so it concerns the same file that the key is then read from.
Pkey LoadPrivateKey(const std::string& path) {
  StdioFile file(std::fopen(path.c_str(), "rb"));
  if (!file)
    Fail("%s: cannot open the key file: %s", path.c_str(), std::strerror(errno));
  // A key that others may read is a key that others may sign with.
  if (platform::OthersMayAccess(file.get())) {
    Fail(
        "%s: others may read or write this private key; make it the owner's alone (chmod 600 "
        "%s), and replace it if others may have read it",
        path.c_str(), path.c_str());
  }
  // No passphrase is asked for: the tool runs unattended, and a key that
  // needs one is refused below like any other that does not read.
  Pkey key(PEM_read_PrivateKey(file.get(), nullptr, NoPassphrase, nullptr));
  // The null test must come first, as the type is read from the key. A key of another type, such
  // as RSA, is refused here because SignBody expects a signature of the fixed Ed25519 size.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    Fail("%s: not an Ed25519 private key in PEM form (one that 'quorvel-tool keygen' writes)",
         path.c_str());
  }
  return key;
}

// Fills `raw`, which must have room for kPublicKeySize bytes, and returns the same bytes as hex.
// SignFolder needs only the raw bytes, KeygenCommand only the text.
std::string PublicKeyHex(EVP_PKEY* key, unsigned char* raw) {
  std::size_t length = kPublicKeySize;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != kPublicKeySize)
    Fail("cannot read the public key of the private key");
  return HexText(raw, kPublicKeySize);
}

// Signs the exact bytes of `body` and returns the 64-byte signature as hex. Any change to the text
// after this call, even of a line end, makes the signature wrong.
std::string SignBody(EVP_PKEY* key, const std::string& body) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  unsigned char signature[64];
  // Room in the buffer on the way in, bytes written on the way out; the last test below compares
  // it with the full size again.
  std::size_t length = sizeof signature;
  // Ed25519 hashes the message itself, so no digest is named here, and the message has to be
  // passed in a single EVP_DigestSign call rather than in pieces.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(body.data()), body.size()) != 1 ||
      length != sizeof signature) {
    Fail("signing failed in libcrypto");
  }
  return HexText(signature, sizeof signature);
}

// The first argument of every line of the command file whose keyword is
// one of `keywords` (compared without regard to case); lines beginning with
// ";" are comments.
std::vector<std::string> KeywordArguments(const std::string& text,
                                          std::initializer_list<const char*> keywords) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    // Either character ends a line, so "\r\n" yields one extra empty line, which is skipped below.
    // In "server a\r\nrun b" the first line ends at index 8, the empty one at 9, and "run b"
    // starts at 10.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    // For a last line without a line end this goes one past the size of the text, which ends the
    // loop.
    start = end + 1;
    if (line.empty() || line[0] == ';')
      continue;
    char keyword[1024] = {};
    char argument[1024] = {};
    // The widths leave room for the terminating zero in each buffer. Words after the second are
    // ignored, and a line with a keyword but no argument is skipped, so a bare "server" does not
    // count as a server line.
    if (std::sscanf(line.c_str(), "%1023s %1023s", keyword, argument) != 2)
      continue;
    for (const char* wanted : keywords) {
      if (CompareNoCase(keyword, wanted) == 0) {
        names.push_back(argument);
        // One line adds its argument at most once, even if a keyword were listed twice.
        break;
      }
    }
  }
  return names;
}

// The archive names that a command file queues: the argument of every
// "win32-x86-update" line and, as the launcher falls back to them, of every
// "update" line.
std::vector<std::string> QueuedArchives(const std::string& text) {
  // Names come back in file order and may repeat; SignFolder drops repeats by their local name.
  return KeywordArguments(text, {"win32-x86-update", "update"});
}

// Why ReadSmallFile could not read `path` (at most `maxSize` bytes).
std::string UnreadableReason(const std::string& path, std::size_t maxSize) {
  // Looks at the file again after the failed read, so the answer describes its state now. A
  // failure to get the size comes first, then the limit; a file of exactly `maxSize` bytes is not
  // called too large, and whatever remains gets the general text.
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error)
    return error.message();
  if (size > maxSize)
    return "larger than the " + std::to_string(maxSize) + " bytes such a file may have";
  return "cannot be read whole";
}

// Returns the whole text or ends the process. SignFolder digests this same string and also takes
// the archive names from it, so both come from one read of the file.
std::string ReadCommandFile(const fs::path& folder) {
  const std::string path = (folder / "halvoran.lc").string();
  std::string text;
  // A command file is read in full by the launcher; the manifest's reader
  // takes the same bound as a download of it might.
  constexpr std::size_t kMaxCommandFile = 16 * 1024 * 1024;
  if (!ReadSmallFile(path.c_str(), kMaxCommandFile, text))
    Fail("%s: %s", path.c_str(), UnreadableReason(path, kMaxCommandFile).c_str());
  return text;
}

// Writes folder/halvoran.sig for the folder's halvoran.lc and every archive
// it queues, all of which must be there and verify.
SignedRelease SignFolder(const fs::path& folder, const SignOptions& options, EVP_PKEY* key) {
  const std::string commandText = ReadCommandFile(folder);
  ReleaseManifest manifest;
  if (!DigestOfBytes(commandText, manifest.commandFile))
    Fail("SHA-256 failed in libcrypto");
  for (const std::string& archive : QueuedArchives(commandText)) {
    const std::string local = LocalNameOf(archive);
    // Two archive names may share a local name, and the same archive may be queued twice; the
    // manifest gets one entry for each file.
    if (manifest.FindArchive(local.c_str()) != nullptr)
      continue;
    const std::string path = (folder / local).string();
    ManifestArchive entry;
    entry.localName = local;
    // No expected digest is passed, since this is where it is made: the check covers the archive's
    // own checksum and hands back the size and SHA-256 for the entry.
    switch (CheckArchiveFile(path.c_str(), nullptr, nullptr, nullptr, &entry.digest)) {
      case ArchiveCheck::kVerifies:
        break;
      case ArchiveCheck::kCannotOpen:
        Fail("%s: missing: halvoran.lc names the archive %s", path.c_str(), archive.c_str());
      default:
        Fail("%s (archive %s): does not verify", path.c_str(), archive.c_str());
    }
    // A digest of size 0 is taken as a failed read, so no entry of that size gets into the
    // manifest.
    if (entry.digest.size == 0)
      Fail("%s: read failed", path.c_str());
    manifest.archives.push_back(entry);
  }

  const std::string signaturePath = (folder / "halvoran.sig").string();
  // Taken once, so that the default serial and the expiry count from the same second.
  const std::int64_t now = Now();
  // Launchers refuse a serial below the one they hold, and an equal one with
  // other content: the serial goes past the folder's own signature and the
  // previous release's, even when the clock does not (two publishes in one
  // second, a clock set back).
  ReleaseManifest previous;
  std::string previousPath;
  // The folder's own signature comes first and a later one must have a higher serial to replace
  // it, so on a tie the folder's own is the one named in messages. An empty previous folder is
  // skipped.
  for (const fs::path& place : {folder, fs::path(options.previousFolder)}) {
    if (place.empty())
      continue;
    const std::string path = (place / "halvoran.sig").string();
    std::string current;
    ReleaseManifest found;
    // No key takes part here, so a serial counts whichever key signed it. A file that is absent or
    // does not parse is treated as no earlier release, not as an error.
    if (ReadSmallFile(path.c_str(), kManifestMaxSize, current) &&
        ParseManifestFields(current, found, nullptr) &&
        (previousPath.empty() || found.serial > previous.serial)) {
      previous = found;
      previousPath = path;
    }
  }
  // The "or" binds before the "?": the clock is used when there is no earlier serial or it is past
  // that one. With an earlier serial of 1000, a clock at 1005 gives 1005, while a clock at 1000 or
  // 990 gives 1001.
  if (!options.haveSerial) {
    manifest.serial = previousPath.empty() || now > previous.serial ? now : previous.serial + 1;
  } else if (!previousPath.empty() && options.serial < previous.serial) {
    Fail("serial %lld is lower than the serial %lld of %s (give a higher --serial)",
         static_cast<long long>(options.serial), static_cast<long long>(previous.serial),
         previousPath.c_str());
  } else if (!previousPath.empty() && options.serial == previous.serial &&
             !SameDigest(previous.commandFile, manifest.commandFile)) {
    Fail(
        "serial %lld is the serial of %s, which signs another halvoran.lc; launchers refuse "
        "it (give a higher --serial)",
        static_cast<long long>(options.serial), previousPath.c_str());
  } else {
    // Reached with a serial above the earlier one, with no earlier one, or with an equal one for
    // an unchanged halvoran.lc, so a folder can be signed again under its serial, for example with
    // a later expiry.
    manifest.serial = options.serial;
  }
  // The default of 30 days adds 2592000 seconds. ReadCount holds a given number of days to
  // kMaxExpiryDays, so the sum stays small against 64 bits.
  manifest.expires = now + options.expiryDays * kSecondsPerDay;

  const std::string body = ManifestBody(manifest);
  // The signature covers the body only, not the line that carries it, so that line has to be added
  // after signing.
  const std::string text = body + "signature " + SignBody(key, body) + "\n";
  unsigned char publicKey[kPublicKeySize];
  // Only the raw bytes are wanted here; the hex text returned is dropped.
  PublicKeyHex(key, publicKey);
  ReleaseManifest check;
  std::string why;
  // Reads the finished text back with the public half of the signing key, through the same parser
  // that CheckFolder uses. This comes before the output file is opened, so a text that fails
  // leaves the current halvoran.sig alone.
  if (!ParseSignedManifest(text, publicKey, check, &why))
    Fail("the manifest written does not read back: %s", why.c_str());

  PendingFile file;
  if (!file.Open(signaturePath, signaturePath + kTemporaryFileSuffix))
    Fail("cannot create %s", file.Error().c_str());
  // Commit runs only after every byte was accepted, so a short write never becomes the release's
  // signature.
  if (std::fwrite(text.data(), 1, text.size(), file.file()) != text.size() || !file.Commit())
    Fail("cannot write %s", file.Error().c_str());
  Say("wrote %s: serial %lld, %u archive(s), expires %s\n", signaturePath.c_str(),
      static_cast<long long>(manifest.serial), static_cast<unsigned>(manifest.archives.size()),
      UtcDate(manifest.expires).c_str());
  return SignedRelease{true, manifest.serial, manifest.expires};
}

}  // namespace

int KeygenCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool keygen [--json] [-q] KEY-FILE\n"
        "\n"
        "Writes a new Ed25519 private key to KEY-FILE (PEM, PKCS#8, readable by\n"
        "its owner only) and prints its public key as 64 hex digits on the\n"
        "first line, then where the key went and the option to build the\n"
        "launcher with (-DRELEASE_PUBLIC_KEY=...); -q prints the public key\n"
        "only, --json {\"key_file\", \"public_key\", \"cmake_option\"}. An\n"
        "existing KEY-FILE is never overwritten. Keep the key file secret and\n"
        "out of the release folder: whoever holds it can sign releases that the\n"
        "launcher runs.");
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments, {}, true);
  if (options.Positional().size() != 1 || options.Positional()[0].empty())
    UsageError("needs exactly one KEY-FILE (try --help)");
  const std::string& path = options.Positional()[0];
  // The key is made before the file is created, so a failure in libcrypto leaves no empty key file
  // behind.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key)
    Fail("key generation failed in libcrypto");
  // Cleared so that the EEXIST test below sees only what creating the file reported.
  errno = 0;
  StdioFile file(platform::CreatePrivateFile(path.c_str()));
  if (!file) {
    if (errno == EEXIST)
      Fail("%s already exists; it is not overwritten", path.c_str());
    Fail("cannot create %s: %s", path.c_str(), std::strerror(errno));
  }
  errno = 0;
  // The flush pushes buffered bytes out now, so that a full disk, for instance, shows up here with
  // its error code.
  const bool written =
      PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      std::fflush(file.get()) == 0;
  // Saved before closing, because the close may change errno and hide the first cause.
  const int writeError = errno;
  // The close stands first so that it runs even after a failed write: the file is closed before it
  // is removed, and a failing close counts as a failed write. EIO stands in when no call left an
  // error code.
  if (!CloseStdioFile(file) || !written) {
    const int error = writeError != 0 ? writeError : errno;
    platform::RemoveFile(path.c_str());
    Fail("cannot write %s: %s", path.c_str(), std::strerror(error != 0 ? error : EIO));
  }
  unsigned char raw[kPublicKeySize];
  const std::string publicKey = PublicKeyHex(key.get(), raw);
  const std::string option = "-DRELEASE_PUBLIC_KEY=" + publicKey;
  if (JsonOutput()) {
    JsonWriter json;
    json.BeginObject();
    json.Key("key_file").String(path);
    json.Key("public_key").String(publicKey);
    json.Key("cmake_option").String(option);
    json.EndObject().Print();
    return kExitSuccess;
  }
  // Printed with printf rather than Say, so that -q still leaves the public key as the only
  // output.
  std::printf("%s\n", publicKey.c_str());
  Say("The private key is in %s (readable by you only). Keep it secret and out of\n"
      "the release folder: whoever holds it can sign releases that launchers run.\n"
      "The public key above is what a launcher checks releases with; build the\n"
      "launcher with it:\n"
      "  cmake -S . -B build %s\n",
      path.c_str(), option.c_str());
  return kExitSuccess;
}

int SignCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool sign [--expires DAYS] [--serial N] KEY-FILE RELEASE-FOLDER\n"
        "\n"
        "Writes RELEASE-FOLDER/halvoran.sig, the signed manifest of the release:\n"
        "the size and SHA-256 of its halvoran.lc and of every archive that\n"
        "halvoran.lc names (each must be in the folder and verify), a serial\n"
        "(default: the time now, in seconds, or one more than the serial of the\n"
        "folder's current halvoran.sig when the clock is not past it; a --serial\n"
        "lower than that one, or equal to it for another halvoran.lc, is refused)\n"
        "and an expiry DAYS from now (default 30).\n"
        "A launcher built with the key's public half takes no other release.");
    return 0;
  }
  const ParsedOptions parsed =
      ParseOptions(arguments, {{"--expires", true}, {"--serial", true}}, false);
  // The key file is a positional argument of this command, so the --sign option is not looked up.
  const SignOptions options = SignOptionsOf(parsed, false);
  const Arguments& positional = parsed.Positional();
  if (positional.size() != 2)
    UsageError("needs KEY-FILE and RELEASE-FOLDER (try --help)");
  Pkey key = LoadPrivateKey(positional[0]);
  SignFolder(positional[1], options, key.get());
  return kExitSuccess;
}

namespace {

// What check-release found: every mismatch, then the verdict.
struct ReleaseCheck {
  std::string folder;
  // Also tells whether `manifest` holds values that may be shown; the command prints serial and
  // expiry only when this is true.
  bool signedFolder = false;  // a halvoran.sig that verifies with the key
  ReleaseManifest manifest;
  std::vector<std::string> problems;
};

// Adds to `check.problems` and never ends the process for a mismatch. Each return before
// `signedFolder` is set has added one problem first, and CheckReleaseCommand relies on that when
// it takes the front of the list.
void CheckFolder(const unsigned char* publicKey, ReleaseCheck& check) {
  const fs::path folder = check.folder;
  const std::string signaturePath = (folder / "halvoran.sig").string();
  std::string text;
  if (!ReadSmallFile(signaturePath.c_str(), kManifestMaxSize, text)) {
    std::error_code error;
    // "Missing" is claimed only when the lookup itself worked; if it failed, for instance for lack
    // of access to the folder, the other branch gives the reason.
    if (!fs::exists(signaturePath, error) && !error) {
      check.problems.push_back(signaturePath +
                               ": missing: the release is not signed (publish it with --sign "
                               "KEY-FILE, or run 'quorvel-tool sign KEY-FILE " +
                               check.folder + "')");
    } else {
      check.problems.push_back(signaturePath + ": " +
                               UnreadableReason(signaturePath, kManifestMaxSize));
    }
    return;
  }
  std::string why;
  if (!ParseSignedManifest(text, publicKey, check.manifest, &why)) {
    check.problems.push_back(signaturePath + ": " + why);
    return;
  }
  check.signedFolder = true;
  const ReleaseManifest& manifest = check.manifest;
  const std::string commandPath = (folder / "halvoran.lc").string();
  std::string commandText;
  constexpr std::size_t kMaxCommandFile = 16 * 1024 * 1024;
  // Without the command file there are no servers, archives or program to look at, so the check
  // ends here. A file that is readable but differs from the manifest is still examined, so that
  // one run tells more of what is wrong.
  if (!ReadSmallFile(commandPath.c_str(), kMaxCommandFile, commandText)) {
    check.problems.push_back(commandPath + ": " + UnreadableReason(commandPath, kMaxCommandFile));
    return;
  }
  FileDigest commandDigest;
  if (!DigestOfBytes(commandText, commandDigest) ||
      !SameDigest(commandDigest, manifest.commandFile)) {
    check.problems.push_back("halvoran.lc: " + std::to_string(commandDigest.size) +
                             " bytes, SHA-256 " + HexText(commandDigest.sha256, kSha256Size) +
                             "; halvoran.sig says " + std::to_string(manifest.commandFile.size) +
                             " bytes, SHA-256 " +
                             HexText(manifest.commandFile.sha256, kSha256Size));
  }
  // The second named by the expiry is still valid; the release counts as expired from the next
  // one.
  if (Now() > manifest.expires)
    check.problems.push_back("halvoran.sig: expired at " + UtcDate(manifest.expires));
  // What would strand the players even with a good signature.
  const std::vector<std::string> servers = KeywordArguments(commandText, {"server"});
  // A "server-fallback" line with an argument also counts as a place to download from, but only
  // the "server" arguments have their form checked below.
  const bool fallback = !KeywordArguments(commandText, {"server-fallback"}).empty();
  if (servers.empty() && !fallback)
    check.problems.push_back(
        "halvoran.lc: no server line: launchers find no server to download from");
  for (const std::string& server : servers) {
    const std::string problem = ServerSpecProblem(server);
    if (!problem.empty())
      check.problems.push_back("halvoran.lc: " + problem);
  }
  // Remembered so that the program check below can tell whether the archives added problems;
  // earlier ones, such as an expiry or a bad server line, do not stop that check.
  const std::size_t problemsBefore = check.problems.size();
  for (const std::string& archive : QueuedArchives(commandText)) {
    const std::string local = LocalNameOf(archive);
    const std::string what = local + " (archive " + archive + "): ";
    // The manifest is searched by local name, the same key that SignFolder stores.
    const FileDigest* expected = manifest.FindArchive(local.c_str());
    if (expected == nullptr) {
      check.problems.push_back(what + "not in halvoran.sig");
      continue;
    }
    const std::string path = (folder / local).string();
    // With an expected digest the check also compares size and SHA-256, which is what can give
    // kNotAsSigned; SignFolder passes none.
    switch (CheckArchiveFile(path.c_str(), nullptr, nullptr, expected)) {
      case ArchiveCheck::kVerifies:
        break;
      case ArchiveCheck::kCannotOpen:
        check.problems.push_back(what + "missing");
        break;
      case ArchiveCheck::kNotAsSigned:
        check.problems.push_back(what + "not the size and SHA-256 in halvoran.sig");
        break;
      case ArchiveCheck::kTooShort:
      case ArchiveCheck::kMismatch:
        check.problems.push_back(what + "bad checksum");
        break;
    }
  }
  // The client command runs from the game folder: a program that no archive
  // installs strands every player, unless publish was told the players have
  // it from elsewhere. (Archives that do not verify were told above.)
  const std::vector<std::string> runs = KeywordArguments(commandText, {"run"});
  // With archive problems the search for the program would rest on files already known to be
  // wrong. The marker is looked for in the whole text, since KeywordArguments passes over comment
  // lines.
  if (runs.empty() || check.problems.size() != problemsBefore ||
      commandText.find(kRunOutsideLine) != std::string::npos)
    return;
  // With several "run" lines only the last one is checked; the list is not empty here, as the test
  // above has returned for that case.
  const std::string program = RunProgramEntry(runs.back());
  if (!ReleaseInstalls(folder, program)) {
    check.problems.push_back("halvoran.lc: run " + runs.back() +
                             ": no archive of the release installs " + program +
                             " (publish it with --run-outside if the players have it "
                             "from elsewhere)");
  }
}

}  // namespace

int CheckReleaseCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool check-release [--json] [-q] PUBLIC-KEY RELEASE-FOLDER\n"
        "\n"
        "Checks RELEASE-FOLDER as a launcher built with PUBLIC-KEY (64 hex\n"
        "digits) checks what it downloads: halvoran.sig must be signed by the\n"
        "key and not expired, halvoran.lc must have the size and SHA-256 it\n"
        "gives, and every archive that halvoran.lc names must be in it and in\n"
        "the folder with that size and SHA-256 and a valid checksum; halvoran.lc\n"
        "must name a server, each as host[:port][/path]. Prints every mismatch.\n"
        "--json prints {\"folder\", \"verifies\", \"signed\",\n"
        "\"serial\", \"expires\", \"problems\"} instead.\n"
        "\n"
        "Exit code 0 when the folder verifies, 1 when it does not (or cannot be\n"
        "read), 2 for a usage error.");
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments, {}, true);
  const Arguments& positional = options.Positional();
  if (positional.size() != 2)
    UsageError("needs PUBLIC-KEY and RELEASE-FOLDER (try --help)");
  unsigned char publicKey[kPublicKeySize];
  if (!ParsePublicKeyHex(positional[0].c_str(), publicKey))
    UsageError("public key '%s' is not 64 hex digits", positional[0].c_str());
  ReleaseCheck check;
  check.folder = positional[1];
  CheckFolder(publicKey, check);
  // Stricter than `signedFolder`: a folder with a good signature but a changed archive is signed
  // and yet does not verify.
  const bool verifies = check.problems.empty();
  if (JsonOutput()) {
    JsonWriter json;
    json.BeginObject();
    json.Key("folder").String(check.folder);
    json.Key("verifies").Bool(verifies);
    json.Key("signed").Bool(check.signedFolder);
    // Serial and expiry become null instead of 0 without a verified signature, so a reader cannot
    // take a default for a signed value.
    json.Key("serial");
    if (check.signedFolder)
      json.Number(check.manifest.serial);
    else
      json.Null();
    json.Key("expires");
    if (check.signedFolder)
      json.Number(check.manifest.expires);
    else
      json.Null();
    json.Key("problems").BeginArray();
    for (const std::string& problem : check.problems)
      json.String(problem);
    json.EndArray().EndObject().Print();
  } else if (check.signedFolder) {
    for (const std::string& problem : check.problems)
      std::printf("%s\n", problem.c_str());
  }
  // No text was printed for this case above, so the single problem found becomes the error line
  // itself. With --json the object has already been printed, and Fail still sets the exit code.
  if (!check.signedFolder)
    Fail("%s", check.problems.front().c_str());
  if (!verifies)
    Fail("%s does not verify with this key", check.folder.c_str());
  Say("%s: signed, serial %lld, expires %s; halvoran.lc and its archives match\n",
      check.folder.c_str(), static_cast<long long>(check.manifest.serial),
      UtcDate(check.manifest.expires).c_str());
  return kExitSuccess;
}

// Fields that were not given keep the defaults of SignOptions. The two flags record that an option
// was present, which the values cannot show: --expires 30 equals the default, and 0 is a valid
// serial.
SignOptions SignOptionsOf(const ParsedOptions& parsed, bool withKey) {
  SignOptions options;
  if (withKey)
    options.keyFile = parsed.Value("--sign");
  if (parsed.Has("--expires")) {
    options.expiryDays = ReadCount(parsed.Value("--expires"), "--expires", 1, kMaxExpiryDays);
    options.expiryGiven = true;
  }
  if (parsed.Has("--serial")) {
    // The upper bound is the largest number of 18 digits, the most that ReadCount accepts.
    options.serial = ReadCount(parsed.Value("--serial"), "--serial", 0, 999999999999999999LL);
    options.haveSerial = true;
  }
  return options;
}

// An expiry or serial without a key is a usage error, as it would otherwise be dropped silently;
// with none of the three the release is simply unsigned.
void CheckSignOptions(const SignOptions& options) {
  if (options.keyFile.empty()) {
    if (options.haveSerial || options.expiryGiven)
      UsageError("--serial and --expires need --sign KEY-FILE");
    return;
  }
  // Called only for its failures: the key is freed at once, and SignRelease loads it again when it
  // signs.
  LoadPrivateKey(options.keyFile);
}

// Without a key file nothing is written and the result has `signedRelease` false. Otherwise it
// returns only after halvoran.sig is written, since any failure on the way ends the process.
SignedRelease SignRelease(const std::string& folder, const SignOptions& options) {
  if (options.keyFile.empty())
    return SignedRelease();
  Pkey key = LoadPrivateKey(options.keyFile);
  return SignFolder(folder, options, key.get());
}
