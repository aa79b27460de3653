/*
 * Reads, checks and writes the text of a signed release list, and computes the sizes and SHA-256
 * digests it is made of. A text is first checked as a whole and cut into body and signature line,
 * then the body is read line by line, and only then is the signature verified over the body's
 * exact bytes. ManifestBody writes the same lines back, so reader and writer must change together.
 * Refusals pass one reason up through `why`. File and memory digests both run through
 * Sha256Stream, which keeps a failure until Finish reports it.
 */
#include "archive/manifest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/stdio_file.h"
#include "base/text.h"

namespace {

constexpr char kVersionLine[] = "quorvel-release 1";
constexpr std::size_t kSignatureSize = 64;
// The longest line a manifest holds is an archive's (about 140 characters).
constexpr std::size_t kMaxLineLength = 200;
// "hva", 40 digits and ".hva": 3 + 40 + 4. Must stay equal to kLocalArchiveNameLength in
// local_name.h, or names made there are refused here.
constexpr std::size_t kLocalNameLength = 47;

// Deleters for unique_ptr, so that each early return in VerifySignature frees what OpenSSL
// allocated.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// True for an empty text as well; the caller fixes the length.
bool IsLowerHex(const std::string& text) {
  for (char c : text) {
    if (HexDigitValue(c, HexLetters::kLower) < 0)
      return false;
  }
  return true;
}

// Lower-case hex of exactly 2 * size digits into `bytes`.
bool ReadHex(const std::string& text, unsigned char* bytes, std::size_t size) {
  return text.size() == 2 * size && DecodeHex(text.c_str(), size, bytes, HexLetters::kLower);
}

// A plain decimal: digits only, no leading zero (but "0"), at most `limit`.
bool ReadNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  // "0" passes and "007" does not, so a number has a single spelling.
  if (text.size() > 1 && text[0] == '0')
    return false;
  const DecimalRun run = ReadDecimalRun(text.c_str());
  // The run must reach the end of the text, which refuses "12x", and an overflowed value is
  // refused before it is compared with the limit.
  if (run.digits == 0 || run.end != text.c_str() + text.size() || run.overflow || run.value > limit)
    return false;
  value = run.value;
  return true;
}

// The words of a line split at single blanks; an empty word (two blanks in
// a row, a blank at either end) makes the line malformed.
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    // Without a further blank the length is npos - start, which substr cuts to the rest of the
    // line. For "a  b" the second round starts on a blank and gets an empty word.
    const std::string word = line.substr(start, blank - start);
    if (word.empty())
      return false;
    words.push_back(word);
    if (blank == std::string::npos)
      return true;
    start = blank + 1;
  }
}

bool IsLocalArchiveName(const std::string& name) {
  // The length is compared first, so the fixed positions after it exist: the ending at 43, the 40
  // digits from 3.
  return name.size() == kLocalNameLength && name.compare(0, 3, "hva") == 0 &&
         name.compare(kLocalNameLength - 4, 4, ".hva") == 0 &&
         IsLowerHex(name.substr(3, kLocalNameLength - 7));
}

bool ReadDigest(const std::string& size, const std::string& hex, FileDigest& digest) {
  return ReadNumber(size, UINT64_MAX, digest.size) && ReadHex(hex, digest.sha256, kSha256Size);
}

// Returns false in every case, so that a parser can give its reason and fail in one statement.
bool Refuse(std::string* why, const std::string& text) {
  if (why != nullptr)
    *why = text;
  return false;
}

// `signature` must hold 64 bytes and `publicKey` 32; neither length is checked here.
bool VerifySignature(const std::string& body, const unsigned char* signature,
                     const unsigned char* publicKey) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, kPublicKeySize));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!key || !context)
    return false;
  // No digest is named because Ed25519 does its own hashing; it also takes the message in one
  // call, not in pieces.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
  // exactly 1 counts as verified.
  return EVP_DigestVerify(context.get(), signature, kSignatureSize,
                          reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
}

// The fields of the lines before the signature line, in their order.
bool ParseBody(const std::string& body, ReleaseManifest& manifest, std::string* why) {
  manifest = ReleaseManifest();
  std::vector<std::string> words;
  std::size_t start = 0;
  int field = 0;  // 0 version, 1 serial, 2 expires, 3 command file, 4 archives
  for (int number = 1; start < body.size(); ++number) {
    const std::size_t end = body.find('\n', start);  // the body ends with '\n'
    const std::string line = body.substr(start, end - start);
    start = end + 1;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!SplitWords(line, words))
      return Refuse(why, where + "not words separated by single blanks");
    std::uint64_t value = 0;
    switch (field) {
      case 0:
        // The whole line is compared, so another format version is refused before any field is
        // read.
        if (line != kVersionLine)
          return Refuse(why, where + "not \"" + kVersionLine + "\"");
        break;
      case 1:
      case 2:
        // The limit INT64_MAX keeps the cast to the signed field below from changing the value.
        if (words.size() != 2 || words[0] != (field == 1 ? "serial" : "expires") ||
            !ReadNumber(words[1], INT64_MAX, value)) {
          return Refuse(why, where + (field == 1 ? "no serial" : "no expiry time"));
        }
        (field == 1 ? manifest.serial : manifest.expires) = static_cast<std::int64_t>(value);
        break;
      case 3:
        if (words.size() != 3 || words[0] != "command-file" ||
            !ReadDigest(words[1], words[2], manifest.commandFile)) {
          return Refuse(why, where + "no size and SHA-256 of halvoran.lc");
        }
        break;
      default: {
        ManifestArchive archive;
        if (words.size() != 4 || words[0] != "archive" || !IsLocalArchiveName(words[1]) ||
            !ReadDigest(words[2], words[3], archive.digest)) {
          return Refuse(why, where + "not an archive's local name, size and SHA-256");
        }
        archive.localName = words[1];
        // Archives are searched one by one for each new line; kManifestMaxSize bounds how many
        // there can be.
        if (manifest.FindArchive(archive.localName.c_str()) != nullptr)
          return Refuse(why, where + "archive " + archive.localName + " named twice");
        manifest.archives.push_back(archive);
        break;
      }
    }
    // The count stops at 4, so every line after the command file's is read as an archive. A
    // release with no archives is accepted.
    if (field < 4)
      ++field;
  }
  if (field < 4)
    return Refuse(why, "ends before the size and SHA-256 of halvoran.lc");
  return true;
}

}  // namespace

bool SameDigest(const FileDigest& a, const FileDigest& b) {
  return a.size == b.size && std::memcmp(a.sha256, b.sha256, kSha256Size) == 0;
}

// The comparison is exact, letter case included. The pointer leads into `archives` and is valid
// only until that vector changes; `localName` must not be null.
const FileDigest* ReleaseManifest::FindArchive(const char* localName) const {
  for (const ManifestArchive& archive : archives) {
    if (archive.localName == localName)
      return &archive.digest;
  }
  return nullptr;
}

namespace {

// The fields, the signed body and the signature of a manifest's text.
bool SplitManifest(const std::string& text, ReleaseManifest& manifest, std::string& body,
                   unsigned char* signature, std::string* why) {
  if (text.size() > kManifestMaxSize)
    return Refuse(why, "larger than " + std::to_string(kManifestMaxSize) + " bytes");
  // The number and hex readers take terminated texts, which a NUL would end early.
  if (text.find('\0') != std::string::npos || text.find('\r') != std::string::npos)
    return Refuse(why, "holds a NUL or carriage return");
  if (text.empty() || text.back() != '\n')
    return Refuse(why, "does not end with a line end");
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end - start > kMaxLineLength)
      return Refuse(why, "a line longer than " + std::to_string(kMaxLineLength) + " characters");
    start = end + 1;
  }
  // The last line is the signature; everything before it is what it signs.
  const std::size_t lastStart = text.rfind('\n', text.size() - 2);
  // A text of one line has no earlier line end: the body is then empty, and ParseBody refuses it
  // for its missing fields.
  const std::size_t signatureStart = lastStart == std::string::npos ? 0 : lastStart + 1;
  const std::string last = text.substr(signatureStart, text.size() - 1 - signatureStart);
  const std::string prefix = "signature ";
  if (last.compare(0, prefix.size(), prefix) != 0 ||
      !ReadHex(last.substr(prefix.size()), signature, kSignatureSize)) {
    return Refuse(why, "does not end with the line \"signature\" and 128 hex digits");
  }
  // The body keeps its last line end, which is signed too and which ParseBody needs to find the
  // end of each line.
  body = text.substr(0, signatureStart);
  return ParseBody(body, manifest, why);
}

}  // namespace

// The signature line must still be well formed; its bytes are read and then dropped.
bool ParseManifestFields(const std::string& text, ReleaseManifest& manifest, std::string* why) {
  std::string body;
  unsigned char signature[kSignatureSize];
  return SplitManifest(text, manifest, body, signature, why);
}

bool ParseSignedManifest(const std::string& text, const unsigned char* publicKey,
                         ReleaseManifest& manifest, std::string* why) {
  std::string body;
  unsigned char signature[kSignatureSize];
  if (!SplitManifest(text, manifest, body, signature, why))
    return false;
  if (!VerifySignature(body, signature, publicKey)) {
    // The fields were filled before the signature was checked, so they are cleared rather than
    // left for the caller to use.
    manifest = ReleaseManifest();
    return Refuse(why, "the signature does not verify with the public key");
  }
  return true;
}

// Lines must keep ParseBody's order and spelling. Serial and expiry must not be negative, since
// ReadNumber takes no sign.
std::string ManifestBody(const ReleaseManifest& manifest) {
  std::string body = std::string(kVersionLine) + "\n";
  body += "serial " + std::to_string(manifest.serial) + "\n";
  body += "expires " + std::to_string(manifest.expires) + "\n";
  body += "command-file " + std::to_string(manifest.commandFile.size) + " " +
          HexText(manifest.commandFile.sha256, kSha256Size) + "\n";
  for (const ManifestArchive& archive : manifest.archives) {
    body += "archive " + archive.localName + " " + std::to_string(archive.digest.size) + " " +
            HexText(archive.digest.sha256, kSha256Size) + "\n";
  }
  return body;
}

bool ParsePublicKeyHex(const char* text, unsigned char* key) {
  return std::strlen(text) == 2 * kPublicKeySize && DecodeHex(text, kPublicKeySize, key);
}

// The high half of a byte comes first: 0xA7 gives "a7". Lower case is what ReadHex demands.
std::string HexText(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

bool DigestOfBytes(const std::string& bytes, FileDigest& digest) {
  Sha256Stream stream;
  // Add returns nothing; a failure in it makes Finish return false.
  stream.Add(bytes.data(), bytes.size());
  return stream.Finish(digest);
}

bool DigestOfFile(const char* path, FileDigest& digest) {
  StdioFile file(std::fopen(path, "rb"));
  if (!file)
    return false;
  Sha256Stream stream;
  unsigned char chunk[4096];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got == 0)
      break;
    stream.Add(chunk, got);
  }
  // fread gives 0 at the end and on an error alike; ferror tells them apart, so a partly read file
  // yields no digest.
  return std::ferror(file.get()) == 0 && stream.Finish(digest);
}

bool ReadSmallFile(const char* path, std::size_t maxSize, std::string& bytes) {
  StdioFile file(std::fopen(path, "rb"));
  if (!file)
    return false;
  bytes.clear();
  char chunk[4096];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got == 0)
      break;
    // Checked before appending, so `bytes` never exceeds the limit. With a limit of 5000, a first
    // chunk of 4096 leaves room for exactly 904 more. After a refusal `bytes` holds the chunks
    // read so far.
    if (bytes.size() + got > maxSize)
      return false;
    bytes.append(chunk, got);
  }
  return std::ferror(file.get()) == 0;
}

// A constructor has no result to return, so a failed setup leaves `ok_` false and shows in Finish.
Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()), ok_(false) {
  if (context_ != nullptr)
    ok_ = EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream() {
  // Freeing a null context does nothing, so a failed allocation needs no test.
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256Stream::Add(const void* data, std::size_t size) {
  if (ok_)
    ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
  // Counted even after a failure, which does no harm: the size is handed out only with a digest.
  size_ += size;
}

bool Sha256Stream::Finish(FileDigest& digest) {
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.sha256, &length) != 1 ||
      length != kSha256Size) {
    ok_ = false;
    return false;
  }
  // Cleared on success too: a finished context takes no more data, so a later Add skips it and a
  // second Finish returns false.
  ok_ = false;
  digest.size = size_;
  return true;
}
