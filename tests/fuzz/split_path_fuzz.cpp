// SplitPath and LocalArchiveName on any path.
//
// Checks: every part is terminated within its capacity and no longer than its
// limit; the drive is empty or a letter and a colon; the whole path is the
// path cut to 260 characters; a path of at most 255 characters is given back
// whole by its parts (drive, directory, "\" when there is a directory, base
// name, extension); the local archive name is always "hva", 40 lower-case
// hexadecimal digits and ".hva", written into a buffer of exactly 48
// characters, and does not change when the path's ASCII capitals are made
// small.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "archive/local_name.h"
#include "fuzz_support.h"

namespace {

// The length of a part, or -1 when it has no terminator within its capacity.
long PartLength(const char* part, std::size_t capacity) {
  const void* end = std::memchr(part, '\0', capacity);
  return end == nullptr ? -1 : static_cast<const char*>(end) - part;
}

void CheckPart(const char* part, std::size_t capacity, long limit, const char* what) {
  const long length = PartLength(part, capacity);
  FuzzCheck(length >= 0, std::string(what) + " is not terminated");
  FuzzCheck(length <= limit, std::string(what) + " is too long");
}

std::string LocalName(const std::string& path) {
  // Exactly the promised room, on the heap so that a write past it is seen.
  std::unique_ptr<char[]> output(new char[kLocalArchiveNameLength + 1]);
  LocalArchiveName(path.c_str(), output.get());
  const std::string name(output.get(), strnlen(output.get(), kLocalArchiveNameLength + 1));
  FuzzCheck(name.size() == kLocalArchiveNameLength, "the local archive name is not 47 long");
  FuzzCheck(name.compare(0, 3, "hva") == 0 && name.compare(43, 4, ".hva") == 0,
            "the local archive name is not hva....hva");
  for (std::size_t i = 3; i < 43; ++i) {
    const char c = name[i];
    FuzzCheck((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'),
              "the local archive name holds a non-hexadecimal digit");
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = InputText(data, size, size);
  const PathParts parts = SplitPath(path.c_str());

  CheckPart(parts.drive, sizeof parts.drive, 2, "the drive");
  CheckPart(parts.directory, sizeof parts.directory, 255, "the directory");
  CheckPart(parts.baseName, sizeof parts.baseName, 256, "the base name");
  CheckPart(parts.extension, sizeof parts.extension, 256, "the extension");
  CheckPart(parts.wholePath, sizeof parts.wholePath, 260, "the whole path");

  const std::string drive = parts.drive;
  FuzzCheck(drive.empty() ||
                (drive.size() == 2 && drive[1] == ':' &&
                 ((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z'))),
            "the drive is not a letter and a colon");
  FuzzCheck(path.compare(0, 260, parts.wholePath) == 0, "the whole path is not the path");
  const std::string extension = parts.extension;
  FuzzCheck(extension.empty() || extension[0] == '.', "the extension does not begin with a dot");
  if (path.size() <= 255) {
    const std::string directory = parts.directory;
    const std::string joined =
        drive + directory + (directory.empty() ? "" : "\\") + parts.baseName + extension;
    FuzzCheck(joined == path, "the parts do not give the path back");
  }

  std::string lower = path;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  FuzzCheck(LocalName(path) == LocalName(lower), "the local name depends on letter case");
  return 0;
}
