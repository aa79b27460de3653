// pack: one archive file from files and directories; and the collecting,
// checking and writing of an archive's files that publish shares.
#include "pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_name.h"
#include "archive/writer.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "options.h"
#include "progress.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// True when `path` is `outside` or lies below it (both canonical).
bool IsBelow(const fs::path& path, const fs::path& outside) {
  // An empty `outside` means that there is no output path to keep out, so nothing counts as below
  // it.
  if (outside.empty())
    return false;
  // Compares whole components, not characters: against /a/b, the path /a/b/c gives "c" and /a/b
  // itself ".", both below, while /a/bc gives "../bc" and is not.
  fs::path relative = path.lexically_relative(outside);
  return !relative.empty() && *relative.begin() != "..";
}

// The entry name of a file at `relative` below the packed folder, or empty
// (a problem told). Only names that every player's launcher writes as the
// same file get through.
std::string EntryNameOf(const fs::path& relative, const std::string& shown) {
  // Joins the components with backslashes, so Maps/x/a.txt becomes Maps\x\a.txt. An empty result
  // means that the problem has been recorded, and the caller just skips the file.
  std::string name;
  const std::string escaped = EscapedName(shown.c_str());
  // Normalising drops the "." that stands in front when the packed PATH is the base folder itself,
  // so "./a.txt" gives "a.txt".
  for (const fs::path& component : relative.lexically_normal()) {
    const std::string text = component.string();
    // A backslash in a POSIX file name would become a folder on the
    // player's disk.
    if (text.find('\\') != std::string::npos) {
      Problem("%s: a backslash in a file name, which the launcher reads as a folder separator",
              escaped.c_str());
      return "";
    }
    name += (name.empty() ? "" : "\\") + text;
  }
  if (name.size() > static_cast<std::size_t>(kEntryNameSize)) {
    Problem("%s: the entry name is longer than the %d characters an entry can hold",
            escaped.c_str(), kEntryNameSize);
    return "";
  }
  if (const char* refusal = CheckReleaseName(name.c_str())) {
    Problem("%s: %s", escaped.c_str(), refusal);
    return "";
  }
  return name;
}

// Adds the file at `file` (a link's target) as `inside` below the packed
// folder, with its size.
void AddFile(const fs::path& inside, const fs::path& file, const std::string& shown,
             std::vector<PackItem>& items) {
  // The name comes from `inside` and the size from `file`. A link met in the walk thus keeps its
  // own place in the archive and gets its target's content.
  const std::string name = EntryNameOf(inside, shown);
  if (name.empty())
    return;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) {
    Problem("%s: %s", EscapedName(shown.c_str()).c_str(), error.message().c_str());
    return;
  }
  items.push_back({name, file, shown, size});
}

}  // namespace

// Records each problem and goes on or returns, never ending the run, so that one run can tell the
// problems of every PATH. The caller must call EndIfProblems before it uses `items`.
void CollectPath(const fs::path& base, const std::string& path, const fs::path& output,
                 std::vector<PackItem>& items) {
  std::error_code error;
  // The comparisons below are purely textual. They are right only between canonical paths, in
  // which links and ".." have been resolved.
  fs::path canonicalBase = fs::canonical(base, error);
  if (error) {
    Problem("%s: %s", base.string().c_str(), error.message().c_str());
    return;
  }
  // An absolute `path` replaces `base` in this join and must still pass the test below. Links are
  // resolved here too, so a PATH that is itself a link is packed under its target's name.
  fs::path target = fs::canonical(base / path, error);
  if (error) {
    Problem("%s: %s", path.c_str(), error.message().c_str());
    return;
  }
  fs::path relative = target.lexically_relative(canonicalBase);
  // With the base /g, the target /g/Maps gives "Maps", while /h gives "../h" and is refused. An
  // empty result means that the two paths have no relation at all.
  if (relative.empty() || *relative.begin() == "..") {
    Problem("%s is not inside %s", path.c_str(), base.string().c_str());
    return;
  }
  if (IsBelow(target, output)) {
    Problem("%s is the output itself", path.c_str());
    return;
  }
  const fs::file_status status = fs::status(target, error);
  if (error) {
    Problem("%s: %s", path.c_str(), error.message().c_str());
    return;
  }
  if (fs::is_regular_file(status)) {
    // The target is the base itself, which is then a file and not a folder, so no name relative to
    // it is left.
    if (relative == ".") {
      Problem("%s is not inside %s", path.c_str(), base.string().c_str());
      return;
    }
    AddFile(relative, target, (base / path).lexically_normal().string(), items);
    return;
  }
  if (!fs::is_directory(status)) {
    Problem("%s is neither a file nor a directory", path.c_str());
    return;
  }
  // By default the iterator does not enter folders through symbolic links, so a link to a parent
  // folder cannot make the walk run in circles.
  fs::recursive_directory_iterator walk(target, error), end;
  if (error) {
    Problem("%s: %s", (base / path).lexically_normal().string().c_str(), error.message().c_str());
    return;
  }
  // The entry seen last: a folder the walk cannot enter is the one it was
  // about to.
  fs::path last = target;
  // A failed increment moves the iterator to the end, so the loop stops with `error` still set for
  // the test after it. A successful one clears `error`, so a problem already told before a
  // `continue` is not told again.
  for (; walk != end; walk.increment(error)) {
    if (error)
      break;
    last = walk->path();
    if (IsBelow(walk->path(), output)) {
      // When the output is a folder inside the packed one, this keeps the walk from going into it.
      // For an output that is a file, skipping the entry is enough.
      walk.disable_recursion_pending();
      continue;
    }
    const fs::path inside = relative / walk->path().lexically_relative(target);
    const std::string shown = (base / inside).lexically_normal().string();
    const std::string escaped = EscapedName(shown.c_str());
    fs::path file = walk->path();
    if (walk->is_symlink(error)) {
      file = fs::canonical(walk->path(), error);
      if (error) {
        Problem("%s: %s", escaped.c_str(), error.message().c_str());
        continue;
      }
      // Tested on the resolved target, so that a chain of links is judged by the file it ends at.
      if (!IsBelow(file, canonicalBase)) {
        Problem("%s: a symbolic link to %s, outside %s", escaped.c_str(), file.string().c_str(),
                base.string().c_str());
        continue;
      }
      if (fs::is_directory(file, error)) {
        Problem("%s: a symbolic link to a folder (pack the folder itself)", escaped.c_str());
        continue;
      }
    }
    if (error) {
      Problem("%s: %s", escaped.c_str(), error.message().c_str());
      continue;
    }
    const bool regular = fs::is_regular_file(file, error);
    if (error) {
      Problem("%s: %s", escaped.c_str(), error.message().c_str());
      continue;
    }
    // Folders fall through here without an entry, and the walk enters them by itself. A folder
    // that holds no files therefore leaves no trace in the archive.
    if (regular)
      AddFile(inside, file, shown, items);
  }
  if (error) {
    // The folder the walk could not enter (or read), as the operator would
    // name it.
    std::error_code ignored;
    // If the entry seen last is a real folder, the walk failed on entering it. Otherwise it failed
    // while reading on in the folder that holds that entry. symlink_status keeps a link to a
    // folder from passing as one.
    const fs::path failed =
        fs::is_directory(fs::symlink_status(last, ignored)) ? last : last.parent_path();
    const fs::path shown = base / relative / failed.lexically_relative(target);
    Problem("%s: %s", shown.lexically_normal().string().c_str(), error.message().c_str());
  }
}

void SortItems(std::vector<PackItem>& items) {
  // Sorting by name makes the order of entries independent of the order in which the file system
  // lists them, and brings equal names together, which std::unique needs.
  std::sort(items.begin(), items.end(),
            [](const PackItem& a, const PackItem& b) { return a.name < b.name; });
  // Equal names arise when PATHs overlap: "Maps" and "Maps/a.txt" both collect that file, and one
  // entry is kept.
  items.erase(std::unique(items.begin(), items.end(),
                          [](const PackItem& a, const PackItem& b) { return a.name == b.name; }),
              items.end());
}

void CaseCheck::Add(const PackItem& item) {
  std::string folded = item.name;
  std::transform(folded.begin(), folded.end(), folded.begin(), AsciiLower);
  // emplace does not overwrite, so on a clash `found` leads to the item added first, and the
  // message can name both. Maps\A.txt and maps\a.txt fold to the same key and are told, while
  // exactly equal names are not.
  auto found = seen_.emplace(folded, item);
  const PackItem& first = found.first->second;
  if (!found.second && first.name != item.name) {
    Problem("%s and %s differ only in letter case: on Windows they are one file",
            first.shown.c_str(), item.shown.c_str());
  }
}

void WarnLongName(const char* what, const std::string& name) {
  if (name.size() > kLongNameWarning) {
    Warn("%s '%s' is longer than %u characters", what, EscapedName(name.c_str()).c_str(),
         static_cast<unsigned>(kLongNameWarning));
  }
}

// Sets `problem` only on failure and leaves it alone on success, so callers must pass it in empty.
// They must test it and not the result, since an empty file also gives an empty vector.
std::vector<unsigned char> ReadWholeFile(const PackItem& item, std::string& problem) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(item.file, error);
  if (error) {
    problem = item.shown + ": " + error.message();
    return {};
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxEntrySize) {
    problem = item.shown + ": larger than the 100000000 bytes an entry may hold";
    return {};
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  errno = 0;
  StdioFile file(std::fopen(item.file.string().c_str(), "rb"));
  if (file == nullptr) {
    problem = item.shown + ": " + std::strerror(errno);
    return {};
  }
  // Reads as many bytes as were measured and then tries one more, which catches a file that
  // changed in between. Measured at 10 bytes, a file now of 8 falls short in fread, and one of 12
  // gives fgetc an eleventh byte. An empty file passes, as 0 equals 0 and fgetc meets the end.
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fgetc(file.get()) != EOF) {
    problem = item.shown + ": " +
              (std::ferror(file.get()) ? std::strerror(errno) : "changed while being read");
    return {};
  }
  return bytes;
}

// For callers that cannot go on without the file: a failure ends the run.
std::vector<unsigned char> ReadWholeFile(const PackItem& item) {
  std::string problem;
  std::vector<unsigned char> bytes = ReadWholeFile(item, problem);
  if (!problem.empty())
    Fail("%s", problem.c_str());
  return bytes;
}

// Returns a writer that is complete but not yet committed. The caller must still call Commit to
// put the archive in place. Every failure on the way ends the run.
std::unique_ptr<ArchiveWriter> WriteArchive(const std::string& out, const std::string& archiveName,
                                            const std::vector<PackItem>& items, bool listEntries) {
  auto writer = std::make_unique<ArchiveWriter>();
  if (!writer->Open(out.c_str(), archiveName.c_str()))
    Fail("%s", writer->Error().c_str());
  std::uintmax_t total = 0;
  // These sizes were taken when the files were collected and serve only the progress line. Each
  // entry's real size is that of the content read below.
  for (const PackItem& item : items)
    total += item.size;
  ProgressLine progress("packing " + archiveName, items.size(), total);
  for (const PackItem& item : items) {
    // One file's content is held at a time and released before the next is read.
    std::vector<unsigned char> content = ReadWholeFile(item);
    EntryInfo info;
    // The writer chooses between zlib and raw, and `info` brings back the method and sizes it
    // settled on for the line below.
    if (!writer->AddEntry(item.name.c_str(), content.data(), content.size(), EntryMethod::kSmaller,
                          &info)) {
      Fail("%s", writer->Error().c_str());
    }
    if (listEntries)
      PrintEntryLine(item.name.c_str(), info.zlib, info.storedSize, info.size);
    progress.Add(content.size());
  }
  if (!writer->Complete())
    Fail("%s", writer->Error().c_str());
  return writer;
}

int PackCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool pack --name ARCHIVE-NAME --out FILE [-C DIR] [-q|-v] PATH...\n"
        "\n"
        "Writes the archive file FILE for the archive published as ARCHIVE-NAME\n"
        "(its lower-cased name is the key). Each PATH, relative to DIR (default:\n"
        "the current directory), is a file or a directory whose files are packed\n"
        "recursively; entry names are the paths relative to DIR with backslash\n"
        "separators, and must stay inside DIR; a symbolic link is packed as the\n"
        "file it points to only when that lies inside DIR. Names must be ones\n"
        "that every player's launcher writes as the same file (see 'quorvel-tool\n"
        "publish --help'); every path that breaks a rule is named, in one run.\n"
        "Each entry is stored with zlib unless raw is smaller. Prints one line\n"
        "per entry: NAME, METHOD, stored size, unpacked size (bytes, separated by\n"
        "tabs; none with -q). FILE is replaced only once it is complete.\n"
        "\n"
        "Exit code 0 when FILE was written, 1 (with one line per problem on\n"
        "standard error) when not, FILE then as it was; 2 for a usage error.");
    return kExitSuccess;
  }
  const ParsedOptions options =
      ParseOptions(arguments, {{"--name", true}, {"--out", true}, {"-C", true}}, false);
  const std::string name = options.Value("--name");
  const std::string out = options.Value("--out");
  const std::string directory = options.Value("-C", ".");
  const Arguments& paths = options.Positional();
  if (name.empty())
    UsageError("needs --name ARCHIVE-NAME (try --help)");
  if (out.empty())
    UsageError("needs --out FILE (try --help)");
  if (paths.empty())
    UsageError("needs at least one PATH to pack (try --help)");
  std::error_code error;
  // Its temporary file lies beside it, "FILE.quorvel-tmp", and is no entry
  // either: it does not exist before the writer starts.
  const fs::path output = fs::weakly_canonical(out, error);
  WarnLongName("archive name", name);
  std::vector<PackItem> items;
  for (const std::string& path : paths)
    CollectPath(directory, path, output, items);
  // Sorting comes before the case check, so that each name is checked once and the clashes are
  // told in name order.
  SortItems(items);
  CaseCheck cases;
  for (const PackItem& item : items)
    cases.Add(item);
  // The last point before anything is written: with any problem recorded the run ends here and
  // FILE stays as it was.
  EndIfProblems();
  std::unique_ptr<ArchiveWriter> writer =
      WriteArchive(out, name, items, RunVerbosity() != Verbosity::kQuiet);
  // Only this step replaces FILE, so a failure before it leaves the old one in place.
  if (!writer->Commit())
    Fail("%s", writer->Error().c_str());
  return kExitSuccess;
}
