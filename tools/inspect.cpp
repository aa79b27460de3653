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
#include "archive/parallel_extractor.h"
#include "archive/reader.h"
#include "base/stdio_file.h"
#include "json.h"
#include "options.h"
#include "platform/files.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// Prints one line per entry, "NAME<TAB>METHOD<TAB>STORED<TAB>SIZE" (with
// --json, adds it to the document), and writes nothing. Names the launcher
// would refuse stop the listing as they stop the launcher's extraction.
class ArchiveLister final : public ArchiveReader {
 public:
  // The writer is borrowed, not owned: null selects text lines, and a non-null one must outlive
  // the lister and already stand inside an open array, since EntryData adds bare objects to it.
  ArchiveLister(const char* path, const char* name, JsonWriter* json)
      : ArchiveReader(path, name), json_(json) {}
  // Totals over the entries read so far. ListCommand puts them in the document only after Extract
  // has succeeded, so a partial count is never shown.
  int entries = 0;
  std::uintmax_t bytes = 0;

 protected:
  // Keeps the reason for a refused name in refusal_, because the return value can only say yes or
  // no. RefusalReason then hands the text over. An accepted name resets it to null.
  bool BeginEntry(const char* name) override {
    refusal_ = CheckEntryName(name, platform::kFileNamesIgnoreCase);
    return refusal_ == nullptr;
  }
  // Counts one entry per call, so it relies on getting an entry's data whole. The bytes themselves
  // are not looked at. It returns the size it was given because nothing is written that could fall
  // short.
  std::int32_t EntryData(const unsigned char*, std::int32_t size) override {
    // The two forms exclude each other: a text line on standard output would spoil the JSON
    // document. With -q and no JSON nothing is shown, but the counting below still goes on.
    if (json_ != nullptr) {
      json_->BeginObject();
      json_->Key("name").String(EntryName());
      json_->Key("method").String(Entry().zlib ? "zlib" : "raw");
      json_->Key("stored").Unsigned(Entry().storedSize);
      // The size arrives signed and the document wants an unsigned number. The cast states the
      // 32-bit width before the value is widened for Unsigned.
      json_->Key("size").Unsigned(static_cast<std::uint32_t>(size));
      json_->EndObject();
    } else if (RunVerbosity() != Verbosity::kQuiet) {
      PrintEntryLine(EntryName(), Entry().zlib, Entry().storedSize,
                     static_cast<std::uint32_t>(size));
    }
    ++entries;
    bytes += static_cast<std::uint32_t>(size);
    return size;
  }
  void EndEntry() override {}
  const char* RefusalReason() const override { return refusal_; }

 private:
  // Null while the current name is accepted. The text belongs to CheckEntryName and is not freed
  // here.
  const char* refusal_ = nullptr;
  JsonWriter* json_;
};

// Fails with the error of an archive that stopped, naming its entry. A
// wrong archive name gives a key that makes the archive's first field
// garbage: said as such.
void FailExtract(const char* entryName, const std::string& path, const std::string& archiveName,
                 const char* error) {
  // An empty entry name means that the reader stopped outside an entry, so there is none to blame.
  // The name is escaped because it comes from the archive and may hold bytes unfit for a terminal.
  if (entryName[0] != '\0')
    Fail("%s: entry %s: %s", path.c_str(), EscapedName(entryName).c_str(), error);
  // This compares addresses, not text: it recognises the error only when the reader returns the
  // constant itself, so a copy of the same words would get the plain message below.
  if (error == ArchiveReader::kBadFileId) {
    Fail(
        "%s: does not read as the archive '%s': the name gives the key, so it must be the name "
        "the archive was packed or published as (letter case aside)",
        path.c_str(), EscapedName(archiveName.c_str()).c_str());
  }
  Fail("%s: %s", path.c_str(), error);
}

}  // namespace

// Used by both `list` and `pack`, so that their lines have the same four columns. An entry of 300
// bytes stored with zlib in 120 prints as NAME, zlib, 120, 300. It prints unconditionally: callers
// must check -q and --json first.
void PrintEntryLine(const char* name, bool zlib, std::uint32_t storedSize, std::uint32_t size) {
  std::printf("%s\t%s\t%u\t%u\n", name, zlib ? "zlib" : "raw", static_cast<unsigned>(storedSize),
              static_cast<unsigned>(size));
}

// Turns the result of the check into one line for the operator. An empty string means that the
// archive verifies, so callers test for emptiness and not for a particular text.
std::string ArchiveFileProblem(const std::string& path) {
  // One character more than the header, for the terminating zero: the mismatch message appends
  // both buffers as C strings.
  char stored[kArchiveHeaderSize + 1];
  char computed[kArchiveHeaderSize + 1];
  // Cleared first, so that a value left by an earlier call is not reported as the reason. If the
  // failed open sets none, EIO stands in for it.
  errno = 0;
  switch (CheckArchiveFile(path.c_str(), stored, computed)) {
    case ArchiveCheck::kVerifies:
      return "";
    case ArchiveCheck::kCannotOpen:
      return path + ": " + std::strerror(errno != 0 ? errno : EIO);
    case ArchiveCheck::kTooShort:
      return path + ": shorter than the 24-character checksum header";
    case ArchiveCheck::kMismatch:
      return path + ": bad checksum: the header says " + stored + ", the body sums to " + computed;
    case ArchiveCheck::kNotAsSigned:  // only when a signed digest is given
      return path + ": not the size and SHA-256 that were signed";
  }
  // Reached only by a result that none of the cases names. It still counts as a problem, so an
  // unknown result cannot pass as verified.
  return path + ": cannot be checked";
}

// Returns only when the checksum holds. Otherwise Fail ends the run, so the code after a call may
// take the file as verified.
void RequireVerifiedArchive(const std::string& path) {
  const std::string problem = ArchiveFileProblem(path);
  if (!problem.empty())
    Fail("%s", problem.c_str());
}

int ListCommand(const Arguments& arguments) {
  // Help is looked for before the options are parsed. Otherwise `list --help` would end in a usage
  // error for the missing arguments.
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool list [--json] [-q] FILE ARCHIVE-NAME\n"
        "\n"
        "Lists the entries of the archive file FILE, published as ARCHIVE-NAME\n"
        "(which gives the key), one line each: NAME, METHOD (raw or zlib), the\n"
        "stored size and the unpacked size in bytes, separated by tabs. --json\n"
        "prints {\"file\", \"archive\", \"entries\": [{\"name\", \"method\",\n"
        "\"stored\", \"size\"}], \"count\", \"bytes\"} instead.\n"
        "\n"
        "Exit code 0 when every entry was read, 1 when not, 2 for a usage error.");
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments, {}, true);
  const Arguments& positional = options.Positional();
  if (positional.size() != 2)
    UsageError("needs FILE and ARCHIVE-NAME (try --help)");
  // The whole file is checked before the first entry is read, so a damaged archive gives one
  // checksum error and no partial listing.
  RequireVerifiedArchive(positional[0]);
  // The document grows in memory and is printed only at the end. When the listing stops halfway,
  // standard output holds no broken JSON.
  JsonWriter json;
  if (JsonOutput()) {
    json.BeginObject();
    json.Key("file").String(positional[0]);
    json.Key("archive").String(positional[1]);
    json.Key("entries").BeginArray();
  }
  ArchiveLister lister(positional[0].c_str(), positional[1].c_str(),
                       JsonOutput() ? &json : nullptr);
  // Extract drives the lister's callbacks entry by entry and returns null on success. On an error,
  // EntryName still tells where it stopped.
  if (const char* error = lister.Extract())
    FailExtract(lister.EntryName(), positional[0], positional[1], error);
  if (JsonOutput()) {
    // The array must be closed before the totals are added, or they would land among the entries.
    // They come last because they are known only now.
    json.EndArray();
    json.Key("count").Number(lister.entries);
    json.Key("bytes").Unsigned(lister.bytes);
    json.EndObject().Print();
  }
  return kExitSuccess;
}

int VerifyCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool verify FILE\n"
        "\n"
        "Checks that the first 24 characters of FILE are the checksum of the\n"
        "rest, as the launcher does before it uses an archive; says why not.");
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments, {}, false);
  if (options.Positional().size() != 1)
    UsageError("needs FILE (try --help)");
  const std::string& path = options.Positional()[0];
  RequireVerifiedArchive(path);
  // With -q nothing is printed on success, and the exit code alone gives the answer.
  Say("%s: checksum ok\n", path.c_str());
  return kExitSuccess;
}

int ExtractCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool extract [-C DIR] [-q] FILE ARCHIVE-NAME\n"
        "\n"
        "Extracts the archive file FILE, published as ARCHIVE-NAME, into DIR\n"
        "(default: the current directory) exactly as the launcher does: the\n"
        "file must verify; entry names are paths inside DIR with backslashes as\n"
        "separators, and missing folders are created; a name the launcher\n"
        "refuses (see 'quorvel-tool publish --help') or a link on an entry's\n"
        "path stops the extraction; an entry replaces its file only once it has\n"
        "been written whole, keeping the old file's permissions. Each entry is\n"
        "shown as it is extracted (\"Extracting - NAME\"; nothing with -q).");
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments, {{"-C", true}}, false);
  const std::string directory = options.Value("-C", ".");
  const Arguments& positional = options.Positional();
  if (positional.size() != 2)
    UsageError("needs FILE and ARCHIVE-NAME (try --help)");
  // This must come before the change of directory below, because FILE is relative to the directory
  // the tool was started in.
  RequireVerifiedArchive(positional[0]);
  std::error_code error;
  // Made absolute while the starting directory still holds. For `extract -C out a.hva Maps` run in
  // /work, the extractor must open /work/a.hva, and the relative path would mean /work/out/a.hva
  // after the change.
  fs::path archive = fs::absolute(positional[0], error);
  if (error)
    Fail("%s: %s", positional[0].c_str(), error.message().c_str());
  // The extractor writes relative to the current directory, as the launcher.
  fs::current_path(directory, error);
  if (error)
    Fail("cannot enter %s: %s", directory.c_str(), error.message().c_str());
  const std::string archivePath = archive.string();
  // On all processors, as the launcher extracts.
  ParallelExtractor extractor(archivePath.c_str(), positional[1].c_str());
  // The error names the file as the operator typed it, not by its absolute path.
  if (const char* failure = extractor.Extract())
    FailExtract(extractor.EntryName(), positional[0], positional[1], failure);
  return kExitSuccess;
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
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments, {}, false);
  if (options.Positional().size() != 1)
    UsageError("needs ARCHIVE-NAME (try --help)");
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(options.Positional()[0].c_str(), local);
  // Printed directly and not through Say, because the name is the result itself: -q must not
  // swallow it.
  std::printf("%s\n", local);
  return kExitSuccess;
}

int ChecksumCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool checksum FILE\n"
        "\n"
        "Prints the 24-digit archive checksum of all bytes of FILE.");
    return kExitSuccess;
  }
  const ParsedOptions options = ParseOptions(arguments, {}, false);
  if (options.Positional().size() != 1)
    UsageError("needs FILE (try --help)");
  const std::string& path = options.Positional()[0];
  errno = 0;
  // Binary mode matters on Windows, where text mode would translate line ends and change the sum.
  StdioFile file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr)
    Fail("%s: %s", path.c_str(), std::strerror(errno));
  ArchiveChecksum checksum;
  unsigned char chunk[65536];
  std::size_t got;
  // Reading in pieces keeps memory use the same for any file size. A count of zero means either
  // the end or an error, which the ferror test after the loop tells apart. An empty file skips the
  // loop and gets the checksum of no bytes.
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    checksum.AddBytes(chunk, got);
  if (std::ferror(file.get()))
    Fail("%s: %s", path.c_str(), std::strerror(errno));
  std::printf("%s\n", ChecksumText(checksum).c_str());
  return kExitSuccess;
}
