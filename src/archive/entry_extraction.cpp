/*
 * Holds the steps for putting one archive entry on disk: judging its name, preparing its folders,
 * and opening and filling a temporary file beside the target. Refusals come back as text and write
 * failures as false, while a blocked folder path ends in a fatal report.
 */
#include "archive/entry_extraction.h"

#include <cstdio>
#include <cstring>

#include "archive/entry_name.h"
#include "base/pending_file.h"
#include "platform/files.h"
#include "report/report.h"

bool IsExecutableContent(const unsigned char* data, std::size_t size) {
  // Each size test guards its read, so a lone "#" is simply not a program. The literal is split
  // because the E would otherwise be read as another hex digit of \x7F.
  return (size >= 2 && data[0] == '#' && data[1] == '!') || (size >= 4 && std::memcmp(data,
                                                                                      "\x7F"
                                                                                      "ELF",
                                                                                      4) == 0);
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
  // The later separator of either kind wins: "data\maps/x.bin" gives "data\maps".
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

bool WriteEntryFile(PendingFile& output, const unsigned char* data, std::size_t size) {
  output.SetExecutable(IsExecutableContent(data, size));
  // An empty entry passes, as 0 bytes written equals size 0.
  const bool written = std::fwrite(data, 1, size, output.file()) == size;
  // Closed here, checked: a full disk often shows only when the last
  // buffered bytes are flushed.
  return output.Close() && written;
}
