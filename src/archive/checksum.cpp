#include "archive/checksum.h"

#include <cstdio>
#include <cstring>

#include "base/stdio_file.h"

const char* ChecksumText(const ArchiveChecksum& checksum) {
  // 24 digits and the terminator.
  static char text[kArchiveHeaderSize + 1];
  std::snprintf(text, sizeof text, "%08X%08X%08X", static_cast<unsigned>(checksum.first),
                static_cast<unsigned>(checksum.second), static_cast<unsigned>(checksum.third));
  return text;
}

bool VerifyArchiveFile(const char* path) {
  return CheckArchiveFile(path, nullptr, nullptr) == ArchiveCheck::kVerifies;
}

ArchiveCheck CheckArchiveFile(const char* path, char* stored, char* computed) {
  StdioFile file(std::fopen(path, "rb"));
  if (file == nullptr)
    return ArchiveCheck::kCannotOpen;
  char header[kArchiveHeaderSize + 1];
  if (std::fread(header, 1, kArchiveHeaderSize, file.get()) != kArchiveHeaderSize) {
    return ArchiveCheck::kTooShort;
  }
  header[kArchiveHeaderSize] = '\0';

  ArchiveChecksum checksum;
  unsigned char chunk[1024];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got == 0)
      break;
    checksum.AddBytes(chunk, got);
  }
  file.reset();
  const char* text = ChecksumText(checksum);
  if (stored != nullptr)
    std::memcpy(stored, header, sizeof header);
  if (computed != nullptr)
    std::memcpy(computed, text, kArchiveHeaderSize + 1);
  // Case counts: lower-case digits do not verify.
  return std::memcmp(header, text, kArchiveHeaderSize + 1) == 0 ? ArchiveCheck::kVerifies
                                                                : ArchiveCheck::kMismatch;
}
