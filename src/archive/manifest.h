// ReleaseManifest: the signed list of a release's files ("halvoran.sig").
//
// The operator publishes it beside halvoran.lc. It is a small text of LF
// lines, one field per line, in this order:
//
//   quorvel-release 1                      format version
//   serial 1766322000                      grows with every release
//   expires 1768914000                     seconds since 1970 (UTC)
//   command-file 412 <64 hex>              size and SHA-256 of halvoran.lc
//   archive hva<40 hex>.hva 9043 <64 hex>  one line per archive, by local name
//   signature <128 hex>                    Ed25519 over every byte before it
//
// Hex is lower case, numbers are plain decimals without sign or leading
// zeros, words are separated by one blank, and nothing follows the
// signature's line end: every release has exactly one text, so a parser
// that accepts it can take no other bytes for the same release. Ed25519 and
// SHA-256 come from OpenSSL libcrypto (EVP). Plain data and functions; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kPublicKeySize = 32;
// Largest halvoran.sig that is read: room for a few hundred archives.
constexpr std::size_t kManifestMaxSize = 64 * 1024;

// The size and SHA-256 of one file.
struct FileDigest {
  std::uint64_t size = 0;
  unsigned char sha256[kSha256Size] = {};
};
bool SameDigest(const FileDigest& a, const FileDigest& b);

struct ManifestArchive {
  std::string localName;  // "hva" + 40 hex digits + ".hva"
  FileDigest digest;
};

struct ReleaseManifest {
  std::int64_t serial = 0;
  std::int64_t expires = 0;
  FileDigest commandFile;
  std::vector<ManifestArchive> archives;  // no local name twice

  // The archive's entry, or nullptr when the manifest does not name it.
  const FileDigest* FindArchive(const char* localName) const;
};

// Reads the manifest's fields and checks the signature over its bytes with
// the 32-byte Ed25519 public key. False for any text that is not exactly one
// well-formed manifest signed by that key; `why` (may be nullptr) then says
// what is wrong, for the operator's tool.
bool ParseSignedManifest(const std::string& text, const unsigned char* publicKey,
                         ReleaseManifest& manifest, std::string* why);

// The same reading without the signature check, for the operator's tool
// (the serial of a folder's current manifest, whoever signed it).
bool ParseManifestFields(const std::string& text, ReleaseManifest& manifest, std::string* why);

// The text before the signature line of `manifest`, as ParseSignedManifest
// reads it.
std::string ManifestBody(const ReleaseManifest& manifest);

// 64 hex digits (either case) into 32 bytes. False for any other text.
bool ParsePublicKeyHex(const char* text, unsigned char* key);
// Bytes as lower-case hex.
std::string HexText(const unsigned char* bytes, std::size_t size);

// Size and SHA-256 of the bytes; false when libcrypto failed.
bool DigestOfBytes(const std::string& bytes, FileDigest& digest);

// Size and SHA-256 of a file, read once in chunks; false when it cannot be
// opened or read, or libcrypto failed.
bool DigestOfFile(const char* path, FileDigest& digest);

// Reads a whole small file (at most `maxSize` bytes) into `bytes`. False
// when it cannot be opened or read, or is larger.
bool ReadSmallFile(const char* path, std::size_t maxSize, std::string& bytes);

// Incremental SHA-256 with its byte count (one EVP digest context, owned).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Add(const void* data, std::size_t size);
  // The digest of everything added; the stream is spent afterwards. False
  // when libcrypto failed (out of memory): no digest is known then.
  bool Finish(FileDigest& digest);

 private:
  void* context_;  // EVP_MD_CTX, nullptr when it could not be made
  bool ok_;
  std::uint64_t size_ = 0;
};
