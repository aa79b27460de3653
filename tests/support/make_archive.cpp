// make-test-archive OUT ARCHIVE-NAME NAME=FILE...: writes the archive file
// OUT, published as ARCHIVE-NAME, whose entries are the FILEs stored raw
// under the NAMEs given, in order and unchecked: also names that the tool
// refuses to let into a release, so that the tests can show the launcher
// refusing them. Exit code 0, or 1 with a line on standard error.
#include <cstdio>
#include <string>

#include "archive/reader.h"
#include "archive/writer.h"

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "make-test-archive: %s\n", text.c_str());
  return 1;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->append(chunk, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return Fail("usage: make-test-archive OUT ARCHIVE-NAME NAME=FILE...");
  std::string stream(kArchiveId, kArchiveIdSize);
  for (int i = 3; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.rfind('=');
    if (equals == std::string::npos || equals == 0 || equals > kEntryNameSize)
      return Fail("not NAME=FILE: " + argument);
    std::string content;
    if (!ReadFile(argument.substr(equals + 1), &content))
      return Fail("cannot read " + argument.substr(equals + 1));
    std::string name = argument.substr(0, equals);
    name.resize(kEntryNameSize, '\0');
    char size[kSizeFieldSize + 1];
    std::snprintf(size, sizeof size, "%08X", static_cast<unsigned>(content.size()));
    stream += name + size + "raw " + content;
  }
  stream.append(kEntryNameSize, '\0');
  char key[256];
  SecureFileWriter writer;
  if (!writer.Open(argv[1], MakeArchiveKeyText(key, argv[2])))
    return Fail(writer.Error());
  writer.Write(stream.data(), stream.size());
  if (!writer.Finish())
    return Fail(writer.Error());
  return 0;
}
