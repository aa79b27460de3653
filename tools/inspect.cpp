// The commands that read archives and names: list, verify, extract, name,
// checksum. They use the launcher's own reader, extractor and checksum.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/reader.h"
#include "base/stdio_file.h"
#include "platform/files.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// Prints one line per entry, "NAME<TAB>METHOD<TAB>STORED<TAB>SIZE", and
// writes nothing. Names the launcher would refuse stop the listing as they
// stop the launcher's extraction.
class ArchiveLister final : public ArchiveReader {
 public:
  using ArchiveReader::ArchiveReader;
  int entries = 0;

 protected:
  bool BeginEntry(const char* name) override {
    refusal_ = CheckEntryName(name, platform::kFileNamesIgnoreCase);
    return refusal_ == nullptr;
  }
  std::int32_t EntryData(const unsigned char*, std::int32_t size) override {
    PrintEntryLine(EntryName(), Entry().zlib, Entry().storedSize, static_cast<std::uint32_t>(size));
    ++entries;
    return size;
  }
  void EndEntry() override {}
  const char* RefusalReason() const override { return refusal_; }

 private:
  const char* refusal_ = nullptr;
};

// Fails with the error of an archive that stopped, naming its entry.
void FailExtract(const ArchiveReader& reader, const std::string& path, const char* error) {
  if (reader.EntryName()[0] != '\0')
    Fail("%s: entry %s: %s", path.c_str(), EscapedName(reader.EntryName()).c_str(), error);
  Fail("%s: %s", path.c_str(), error);
}

}  // namespace

void PrintEntryLine(const char* name, bool zlib, std::uint32_t storedSize, std::uint32_t size) {
  std::printf("%s\t%s\t%u\t%u\n", name, zlib ? "zlib" : "raw", static_cast<unsigned>(storedSize),
              static_cast<unsigned>(size));
}

void RequireVerifiedArchive(const std::string& path) {
  char stored[kArchiveHeaderSize + 1];
  char computed[kArchiveHeaderSize + 1];
  errno = 0;
  switch (CheckArchiveFile(path.c_str(), stored, computed)) {
    case ArchiveCheck::kVerifies:
      return;
    case ArchiveCheck::kCannotOpen:
      Fail("%s: %s", path.c_str(), std::strerror(errno));
    case ArchiveCheck::kTooShort:
      Fail("%s: shorter than the 24-character checksum header", path.c_str());
    case ArchiveCheck::kMismatch:
      Fail("%s: bad checksum: the header says %s, the body sums to %s", path.c_str(), stored,
           computed);
    case ArchiveCheck::kNotAsSigned:  // only when a signed digest is given
      Fail("%s: not the size and SHA-256 that were signed", path.c_str());
  }
}

int ListCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool list FILE ARCHIVE-NAME\n"
        "\n"
        "Lists the entries of the archive file FILE, published as ARCHIVE-NAME\n"
        "(which gives the key), one line each: NAME, METHOD (raw or zlib), the\n"
        "stored size and the unpacked size in bytes, separated by tabs.");
    return 0;
  }
  if (arguments.size() != 2)
    Fail("needs FILE and ARCHIVE-NAME (try --help)");
  RequireVerifiedArchive(arguments[0]);
  ArchiveLister lister(arguments[0].c_str(), arguments[1].c_str());
  if (const char* error = lister.Extract())
    FailExtract(lister, arguments[0], error);
  return 0;
}

int VerifyCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool verify FILE\n"
        "\n"
        "Checks that the first 24 characters of FILE are the checksum of the\n"
        "rest, as the launcher does before it uses an archive; says why not.");
    return 0;
  }
  if (arguments.size() != 1)
    Fail("needs FILE (try --help)");
  RequireVerifiedArchive(arguments[0]);
  std::printf("%s: checksum ok\n", arguments[0].c_str());
  return 0;
}

int ExtractCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool extract FILE ARCHIVE-NAME [-C DIR]\n"
        "\n"
        "Extracts the archive file FILE, published as ARCHIVE-NAME, into DIR\n"
        "(default: the current directory) exactly as the launcher does: the\n"
        "file must verify; entry names are paths inside DIR with backslashes as\n"
        "separators, and missing folders are created; a name the launcher\n"
        "refuses (see 'quorvel-tool publish --help') or a link on an entry's\n"
        "path stops the extraction; an entry replaces its file only once it has\n"
        "been written whole, keeping the old file's permissions.");
    return 0;
  }
  std::string directory = ".";
  Arguments positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "-C") {
      if (i + 1 == arguments.size())
        Fail("-C needs a directory");
      directory = arguments[++i];
    } else {
      positional.push_back(arguments[i]);
    }
  }
  if (positional.size() != 2)
    Fail("needs FILE and ARCHIVE-NAME (try --help)");
  RequireVerifiedArchive(positional[0]);
  std::error_code error;
  fs::path archive = fs::absolute(positional[0], error);
  if (error)
    Fail("%s: %s", positional[0].c_str(), error.message().c_str());
  // The extractor writes relative to the current directory, as the launcher.
  fs::current_path(directory, error);
  if (error)
    Fail("cannot enter %s: %s", directory.c_str(), error.message().c_str());
  std::string archivePath = archive.string();
  ArchiveExtractor extractor(archivePath.c_str(), positional[1].c_str());
  if (const char* failure = extractor.Extract())
    FailExtract(extractor, positional[0], failure);
  return 0;
}

int NameCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool name ARCHIVE-NAME\n"
        "\n"
        "Prints the local archive name under which the servers offer the\n"
        "archive ARCHIVE-NAME and the launcher keeps it: \"hva\", the SHA-1 of\n"
        "the lower-cased base name (no drive, directory or extension; only\n"
        "backslashes separate), \".hva\".");
    return 0;
  }
  if (arguments.size() != 1)
    Fail("needs ARCHIVE-NAME (try --help)");
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(arguments[0].c_str(), local);
  std::printf("%s\n", local);
  return 0;
}

int ChecksumCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool checksum FILE\n"
        "\n"
        "Prints the 24-digit archive checksum of all bytes of FILE.");
    return 0;
  }
  if (arguments.size() != 1)
    Fail("needs FILE (try --help)");
  errno = 0;
  StdioFile file(std::fopen(arguments[0].c_str(), "rb"));
  if (file == nullptr)
    Fail("%s: %s", arguments[0].c_str(), std::strerror(errno));
  ArchiveChecksum checksum;
  unsigned char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    checksum.AddBytes(chunk, got);
  if (std::ferror(file.get()))
    Fail("%s: %s", arguments[0].c_str(), std::strerror(errno));
  std::printf("%s\n", ChecksumText(checksum).c_str());
  return 0;
}
