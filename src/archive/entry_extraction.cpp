#include "archive/entry_extraction.h"

#include <cstdio>
#include <cstring>

#include "archive/entry_name.h"
#include "base/pending_file.h"
#include "base/text.h"
#include "platform/files.h"
#include "report/report.h"

std::uint32_t ParseHex8(const char* text) {
  if (text[0] == '0' && text[1] == 'x')
    text += 2;
  if (std::strlen(text) != 8)
    return 0;
  std::uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    int c = static_cast<signed char>(text[i]);
    int digit = c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - '0';
    // Wraps modulo 2^32 like the byte-wise sum it stands for.
    value = value * 16u + static_cast<std::uint32_t>(digit);
  }
  return value;
}

const char* ReadSizeField(const char* field, std::uint32_t* size) {
  *size = ParseHex8(field);
  return *size > kMaxEntrySize ? ArchiveReader::kBadFileSize : nullptr;
}

const char* ReadMethodField(const char* field, bool* zlib) {
  // The field comes terminated: "raw " exactly, its terminator compared too.
  if (std::memcmp(field, "raw ", 5) == 0)
    *zlib = false;
  else if (CompareNoCase(field, "zlib") == 0)
    *zlib = true;
  else
    return ArchiveReader::kBadCompressionType;
  return nullptr;
}

const char* RefuseEntryName(const char* name, std::size_t folderLength) {
  if (const char* refusal = CheckEntryName(name, platform::kFileNamesIgnoreCase))
    return refusal;
  return FitsWindowsPath(folderLength, name) ? nullptr : kRefusedTooLong;
}

const char* MakeEntryFolders(const char* name) {
  switch (platform::CheckPathComponents(name, true)) {
    case platform::PathState::kReady:
      return nullptr;
    case platform::PathState::kLink:
      return kRefusedLink;
    case platform::PathState::kBlocked:
      break;
  }
  ReportFatal("Fatal: Unable to extract file: %s", name);
}

std::string EntryFolder(const char* name) {
  const char* cut = std::strrchr(name, '\\');
  const char* slash = std::strrchr(name, '/');
  if (slash != nullptr && (cut == nullptr || slash > cut))
    cut = slash;
  return cut == nullptr ? std::string() : std::string(name, cut);
}

bool FolderIsReady(const std::string& folder) {
  // The separator after it makes its last component one of the path's
  // folders, which a file there blocks.
  const std::string path = folder + "/";
  return platform::CheckPathComponents(path.c_str(), false) == platform::PathState::kReady &&
         platform::PathExists(folder.c_str());
}

bool OpenEntryFile(PendingFile& output, const char* name) {
  const std::string target = platform::NativePath(name);
  return output.Open(target, target + kTemporaryFileSuffix);
}

const char* WriteEntryFile(PendingFile& output, const unsigned char* data, std::size_t size) {
  output.SetExecutable(IsExecutableContent(data, size));
  const bool written = std::fwrite(data, 1, size, output.file()) == size;
  // Closed here, checked: a full disk often shows only when the last
  // buffered bytes are flushed.
  return output.Close() && written ? nullptr : ArchiveReader::kWriteFailed;
}
