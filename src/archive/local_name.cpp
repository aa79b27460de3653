// SHA-1 comes from OpenSSL's low-level interface, which OpenSSL 3 marks
// deprecated; the naming rule needs exactly this digest.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>

#include "archive/local_name.h"
#include "base/text.h"

PathParts SplitPath(const char* path) {
  PathParts parts{};
  if (path == nullptr || path[0] == '\0')
    return parts;
  CopyBounded(parts.wholePath, path, sizeof parts.wholePath);
  if (path[1] == '\0') {
    CopyBounded(parts.baseName, path, 256);
    return parts;
  }
  const char* rest = path;
  if (IsAsciiLetter(path[0]) && path[1] == ':') {
    parts.drive[0] = path[0];
    parts.drive[1] = ':';
    rest = path + 2;
  }
  if (rest[0] == '\0')
    return parts;

  char work[261];
  CopyBounded(work, rest, sizeof work);
  // Neither search looks at the first character, so a leading dot or
  // backslash stays with the name.
  for (int i = static_cast<int>(std::strlen(work)) - 1; i >= 1; --i) {
    // A backslash met before a dot ends the search, so a dot in a folder name starts no extension:
    // "a.b\c" has none.
    if (work[i] == '\\')
      break;
    if (work[i] == '.') {
      CopyBounded(parts.extension, work + i, sizeof parts.extension);
      // Cutting at the dot takes the extension off the text that the next loop searches.
      // "C:\Data\Pack.HVA" has become "\Data\Pack" here, which then gives the directory "\Data"
      // and the base name "Pack".
      work[i] = '\0';
      break;
    }
  }
  for (int i = static_cast<int>(std::strlen(work)) - 1; i >= 1; --i) {
    if (work[i] == '\\') {
      CopyBounded(parts.baseName, work + i + 1, sizeof parts.baseName);
      work[i] = '\0';
      CopyBounded(parts.directory, work, 256);
      return parts;
    }
  }
  CopyBounded(parts.baseName, work, 256);
  return parts;
}

// Drive, directory and extension play no part in the digest: "x\Pack.hva" and "pack.zip" both hash
// "pack" and so get the same local name.
void LocalArchiveName(const char* archiveName, char* output) {
  PathParts parts = SplitPath(archiveName);
  LowerAscii(parts.baseName);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, parts.baseName, std::strlen(parts.baseName));
  SHA1_Final(digest, &context);

  static const char kHexDigits[] = "0123456789abcdef";
  char* out = output;
  std::memcpy(out, "hva", 3);
  out += 3;
  for (unsigned char byte : digest) {
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 15];
  }
  // Five bytes take the terminator along: 3 + 40 + 4 characters and the NUL fill 48 bytes of
  // `output`.
  std::memcpy(out, ".hva", 5);
}
