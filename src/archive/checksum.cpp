#include "archive/checksum.h"

#include <cstdio>
#include <cstring>

#include "archive/manifest.h"
#include "base/stdio_file.h"

namespace {

// 24 digits and the terminator.
void FormatChecksum(const ArchiveChecksum& checksum, char (&text)[kArchiveHeaderSize + 1]) {
  std::snprintf(text, sizeof text, "%08X%08X%08X", static_cast<unsigned>(checksum.first),
                static_cast<unsigned>(checksum.second), static_cast<unsigned>(checksum.third));
}

}  // namespace

const char* ChecksumText(const ArchiveChecksum& checksum) {
  static char text[kArchiveHeaderSize + 1];
  FormatChecksum(checksum, text);
  return text;
}

bool HeaderMatches(const char* header, const ArchiveChecksum& checksum) {
  char text[kArchiveHeaderSize + 1];
  FormatChecksum(checksum, text);
  // Case counts: lower-case digits do not verify.
  return std::memcmp(header, text, kArchiveHeaderSize) == 0;
}

bool VerifyArchiveFile(const char* path, const FileDigest* expected) {
  return CheckArchiveFile(path, nullptr, nullptr, expected) == ArchiveCheck::kVerifies;
}

ArchiveCheck CheckArchiveFile(const char* path, char* stored, char* computed,
                              const FileDigest* expected, FileDigest* digest) {
  StdioFile file(std::fopen(path, "rb"));
  if (file == nullptr)
    return ArchiveCheck::kCannotOpen;
  char header[kArchiveHeaderSize + 1];
  if (std::fread(header, 1, kArchiveHeaderSize, file.get()) != kArchiveHeaderSize) {
    return ArchiveCheck::kTooShort;
  }
  header[kArchiveHeaderSize] = '\0';

  // The signed release's hash rides on the checksum's read: each chunk is
  // fed to both while it is in memory, so the file is read only once.
  const bool hashing = expected != nullptr || digest != nullptr;
  Sha256Stream sha256;
  if (hashing)
    sha256.Add(header, kArchiveHeaderSize);
  ArchiveChecksum checksum;
  unsigned char chunk[1024];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got == 0)
      break;
    checksum.AddBytes(chunk, got);
    if (hashing)
      sha256.Add(chunk, got);
  }
  // A read that failed part-way leaves no digest: a file that is only
  // partly known cannot match a signed one.
  FileDigest whole;
  const bool hashed = hashing && std::ferror(file.get()) == 0 && sha256.Finish(whole);
  file.reset();
  if (digest != nullptr)
    *digest = hashed ? whole : FileDigest();
  // Not ChecksumText's shared buffer: archives are checked on several
  // threads at once.
  char text[kArchiveHeaderSize + 1];
  FormatChecksum(checksum, text);
  if (stored != nullptr)
    std::memcpy(stored, header, sizeof header);
  if (computed != nullptr)
    std::memcpy(computed, text, kArchiveHeaderSize + 1);
  // Case counts: lower-case digits do not verify.
  if (std::memcmp(header, text, kArchiveHeaderSize + 1) != 0)
    return ArchiveCheck::kMismatch;
  if (expected != nullptr && !(hashed && SameDigest(whole, *expected)))
    return ArchiveCheck::kNotAsSigned;
  return ArchiveCheck::kVerifies;
}
