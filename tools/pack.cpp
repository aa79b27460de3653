// The commands that make archives: pack (one archive file) and publish (a
// release directory of archives under their local names and halvoran.lc).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "base/pending_file.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "pack.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// True when `path` is `outside` or lies below it (both canonical).
bool IsBelow(const fs::path& path, const fs::path& outside) {
  if (outside.empty())
    return false;
  fs::path relative = path.lexically_relative(outside);
  return !relative.empty() && *relative.begin() != "..";
}

// The entry name of a file at `relative` below the packed folder. Only names
// that every player's launcher writes as the same file get through.
std::string EntryNameOf(const fs::path& relative, const std::string& shown) {
  std::string name;
  for (const fs::path& component : relative.lexically_normal()) {
    const std::string text = component.string();
    // A backslash in a POSIX file name would become a folder on the
    // player's disk.
    if (text.find('\\') != std::string::npos) {
      Fail("%s: a backslash in a file name, which the launcher reads as a folder separator",
           EscapedName(shown.c_str()).c_str());
    }
    name += (name.empty() ? "" : "\\") + text;
  }
  if (name.size() > static_cast<std::size_t>(kEntryNameSize)) {
    Fail("%s: the entry name is longer than the %d characters an entry can hold",
         EscapedName(shown.c_str()).c_str(), kEntryNameSize);
  }
  if (const char* refusal = CheckReleaseName(name.c_str()))
    Fail("%s: %s", EscapedName(shown.c_str()).c_str(), refusal);
  return name;
}

}  // namespace

void CollectPath(const fs::path& base, const std::string& path, const fs::path& output,
                 std::vector<PackItem>& items) {
  std::error_code error;
  fs::path canonicalBase = fs::canonical(base, error);
  if (error)
    Fail("%s: %s", base.string().c_str(), error.message().c_str());
  fs::path target = fs::canonical(base / path, error);
  if (error)
    Fail("%s: %s", path.c_str(), error.message().c_str());
  fs::path relative = target.lexically_relative(canonicalBase);
  if (relative.empty() || *relative.begin() == "..") {
    Fail("%s is not inside %s", path.c_str(), base.string().c_str());
  }
  if (IsBelow(target, output))
    Fail("%s is the output itself", path.c_str());
  if (fs::is_regular_file(target)) {
    if (relative == ".")
      Fail("%s is not inside %s", path.c_str(), base.string().c_str());
    const std::string shown = (base / path).lexically_normal().string();
    items.push_back({EntryNameOf(relative, shown), target, shown});
    return;
  }
  if (!fs::is_directory(target))
    Fail("%s is neither a file nor a directory", path.c_str());
  for (fs::recursive_directory_iterator walk(target, error), end; walk != end;
       walk.increment(error)) {
    if (error)
      break;
    if (IsBelow(walk->path(), output)) {
      walk.disable_recursion_pending();
      continue;
    }
    const fs::path inside = relative / walk->path().lexically_relative(target);
    const std::string shown = (base / inside).lexically_normal().string();
    fs::path file = walk->path();
    if (walk->is_symlink()) {
      file = fs::canonical(walk->path(), error);
      if (error)
        Fail("%s: %s", EscapedName(shown.c_str()).c_str(), error.message().c_str());
      if (!IsBelow(file, canonicalBase)) {
        Fail("%s: a symbolic link to %s, outside %s", EscapedName(shown.c_str()).c_str(),
             file.string().c_str(), base.string().c_str());
      }
      if (fs::is_directory(file)) {
        Fail("%s: a symbolic link to a folder (pack the folder itself)",
             EscapedName(shown.c_str()).c_str());
      }
    }
    if (!fs::is_regular_file(file))
      continue;
    items.push_back({EntryNameOf(inside, shown), file, shown});
  }
  if (error)
    Fail("%s: %s", path.c_str(), error.message().c_str());
}

void SortItems(std::vector<PackItem>& items) {
  std::sort(items.begin(), items.end(),
            [](const PackItem& a, const PackItem& b) { return a.name < b.name; });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const PackItem& a, const PackItem& b) { return a.name == b.name; }),
              items.end());
}

namespace {

// Names that differ only in letter case are one file where case is ignored
// (Windows): the last archive's entry would silently win on some players'
// machines only. The same name in two archives of a release is one file
// everywhere, and the later archive's content wins.
class CaseCheck {
 public:
  void Add(const PackItem& item) {
    std::string folded = item.name;
    std::transform(folded.begin(), folded.end(), folded.begin(), AsciiLower);
    auto found = seen_.emplace(folded, item);
    const PackItem& first = found.first->second;
    if (!found.second && first.name != item.name) {
      Fail("%s and %s differ only in letter case: on Windows they are one file",
           first.shown.c_str(), item.shown.c_str());
    }
  }

 private:
  std::map<std::string, PackItem> seen_;
};

// Warns (and goes on) about a name that is longer than most tools on a
// player's machine handle well.
void WarnLongName(const char* what, const std::string& name) {
  if (name.size() > kLongNameWarning) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvel-tool: warning: %s '%s' is longer than %u characters\n", what,
                 EscapedName(name.c_str()).c_str(), static_cast<unsigned>(kLongNameWarning));
  }
}

// A file that publish writes and the launcher takes for a local archive:
// "hva", 40 characters, ".hva".
bool IsLocalArchiveFile(const std::string& name) {
  return name.size() == kLocalArchiveNameLength && name.compare(0, 3, "hva") == 0 &&
         name.compare(name.size() - 4, 4, ".hva") == 0;
}

}  // namespace

std::vector<unsigned char> ReadWholeFile(const PackItem& item) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(item.file, error);
  if (error)
    Fail("%s: %s", item.shown.c_str(), error.message().c_str());
  if (size > kMaxEntrySize) {
    Fail("%s: larger than the 100000000 bytes an entry may hold", item.shown.c_str());
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  errno = 0;
  StdioFile file(std::fopen(item.file.string().c_str(), "rb"));
  if (file == nullptr)
    Fail("%s: %s", item.shown.c_str(), std::strerror(errno));
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fgetc(file.get()) != EOF) {
    if (std::ferror(file.get()))
      Fail("%s: %s", item.shown.c_str(), std::strerror(errno));
    Fail("%s: changed while being read", item.shown.c_str());
  }
  return bytes;
}

namespace {

// True when both files can be read and hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(a, error);
  if (error || fs::file_size(b, error) != size || error)
    return false;
  StdioFile first(std::fopen(a.c_str(), "rb"));
  StdioFile second(std::fopen(b.c_str(), "rb"));
  if (first == nullptr || second == nullptr)
    return false;
  std::vector<char> one(1 << 20), two(1 << 20);
  for (;;) {
    const std::size_t got = std::fread(one.data(), 1, one.size(), first.get());
    if (std::fread(two.data(), 1, two.size(), second.get()) != got ||
        std::memcmp(one.data(), two.data(), got) != 0)
      return false;
    if (got < one.size())
      return !std::ferror(first.get()) && !std::ferror(second.get());
  }
}

// Writes the archive and prints one line per entry as `list` does. The file
// stays pending beside `out` until the caller commits the writer.
std::unique_ptr<ArchiveWriter> WriteArchive(const std::string& out, const std::string& archiveName,
                                            const std::vector<PackItem>& items) {
  auto writer = std::make_unique<ArchiveWriter>();
  if (!writer->Open(out.c_str(), archiveName.c_str()))
    Fail("%s", writer->Error().c_str());
  for (const PackItem& item : items) {
    std::vector<unsigned char> content = ReadWholeFile(item);
    EntryInfo info;
    if (!writer->AddEntry(item.name.c_str(), content.data(), content.size(), EntryMethod::kSmaller,
                          &info)) {
      Fail("%s", writer->Error().c_str());
    }
    PrintEntryLine(item.name.c_str(), info.zlib, info.storedSize, info.size);
  }
  if (!writer->Complete())
    Fail("%s", writer->Error().c_str());
  return writer;
}

}  // namespace

bool HasWhiteSpace(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

void RequireCommandWord(const char* what, const std::string& word, std::size_t maxLength) {
  if (word.empty())
    Fail("%s is empty", what);
  if (HasWhiteSpace(word)) {
    Fail("%s '%s' holds white space, which halvoran.lc cannot carry", what,
         EscapedName(word.c_str()).c_str());
  }
  const bool control = std::any_of(word.begin(), word.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) {
    Fail("%s '%s' holds a control character, which halvoran.lc cannot carry", what,
         EscapedName(word.c_str()).c_str());
  }
  if (word.size() > maxLength) {
    Fail("%s '%s' is longer than %u characters", what, word.c_str(),
         static_cast<unsigned>(maxLength));
  }
}

std::string CommandFileText(const CommandLines& lines) {
  std::string commands = "; written by quorvel-tool publish\n";
  for (const std::string& comment : lines.comments)
    commands += comment;
  for (const std::string& message : lines.messages)
    commands += "message " + message + "\n";
  for (const std::string& server : lines.servers)
    commands += "server " + server + "\n";
  for (const std::string& name : lines.deletes)
    commands += "win32-x86-delete " + name + "\n";
  for (const std::string& name : lines.updates)
    commands += "win32-x86-update " + name + "\n";
  if (lines.haveRun)
    commands += "run " + lines.run + "\n";
  return commands;
}

ReleaseWriter::ReleaseWriter(std::string out) : out_(std::move(out)) {
  std::error_code error;
  fs::create_directories(out_, error);
  if (error)
    Fail("cannot create %s: %s", out_.c_str(), error.message().c_str());
}

void ReleaseWriter::Write(const std::string& name, const std::string& local,
                          const std::vector<PackItem>& items) {
  const std::string target = (fs::path(out_) / local).string();
  written_.emplace_back(target, WriteArchive(target, name, items));
  locals_.insert(local);
}

void ReleaseWriter::Copy(const fs::path& from, const std::string& local) {
  StdioFile source(std::fopen(from.string().c_str(), "rb"));
  if (source == nullptr)
    Fail("%s: %s", from.string().c_str(), std::strerror(errno));
  const std::string to = (fs::path(out_) / local).string();
  auto target = std::make_unique<PendingFile>();
  if (!target->Open(to, to + kTemporaryFileSuffix))
    Fail("cannot create %s", target->Error().c_str());
  std::vector<unsigned char> chunk(1 << 20);
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), source.get())) > 0) {
    if (std::fwrite(chunk.data(), 1, got, target->file()) != got)
      Fail("cannot write %s", target->TemporaryName().c_str());
  }
  if (std::ferror(source.get()))
    Fail("%s: %s", from.string().c_str(), std::strerror(errno));
  if (!target->Close())
    Fail("cannot write %s", target->Error().c_str());
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(from, error);
  if (!error)
    fs::last_write_time(target->TemporaryName(), time, error);
  if (error)
    Fail("cannot set the time of %s: %s", target->TemporaryName().c_str(), error.message().c_str());
  copied_.emplace_back(to, std::move(target));
  locals_.insert(local);
}

void ReleaseWriter::Commit(const std::string& commands) {
  std::string commandFile = (fs::path(out_) / "halvoran.lc").string();
  PendingFile file;
  if (!file.Open(commandFile, commandFile + kTemporaryFileSuffix))
    Fail("cannot create %s", file.Error().c_str());
  std::fwrite(commands.data(), 1, commands.size(), file.file());
  if (!file.Close())
    Fail("cannot write %s", file.Error().c_str());

  // The command file goes last: until it is in place, the servers offer
  // the previous one, whose archives a launcher fetches by their headers.
  // An archive already in place byte for byte stays, its time with it; the
  // pending copy goes with its writer.
  for (const auto& writer : written_) {
    if (!SameBytes(writer.first + kTemporaryFileSuffix, writer.first) && !writer.second->Commit())
      Fail("%s", writer.second->Error().c_str());
  }
  for (const auto& copy : copied_) {
    if (SameBytes(copy.second->TemporaryName(), copy.first))
      copy.second->Discard();
    else if (!copy.second->Commit())
      Fail("cannot write %s", copy.second->Error().c_str());
  }
  if (!file.Commit())
    Fail("cannot write %s", file.Error().c_str());
  std::printf("wrote %s\n", commandFile.c_str());

  std::error_code error;
  std::vector<fs::path> stale;
  for (fs::directory_iterator walk(out_, error), end; !error && walk != end;
       walk.increment(error)) {
    const std::string name = walk->path().filename().string();
    if (IsLocalArchiveFile(name) && locals_.count(name) == 0 && walk->is_regular_file())
      stale.push_back(walk->path());
  }
  if (error)
    Fail("%s: %s", out_.c_str(), error.message().c_str());
  std::sort(stale.begin(), stale.end());
  for (const fs::path& path : stale) {
    fs::remove(path, error);
    if (error)
      Fail("cannot remove %s: %s", path.string().c_str(), error.message().c_str());
    std::printf("removed %s (no longer in halvoran.lc)\n", path.string().c_str());
  }
}

int PackCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool pack --name ARCHIVE-NAME --out FILE [-C DIR] PATH...\n"
        "\n"
        "Writes the archive file FILE for the archive published as ARCHIVE-NAME\n"
        "(its lower-cased name is the key). Each PATH, relative to DIR (default:\n"
        "the current directory), is a file or a directory whose files are packed\n"
        "recursively; entry names are the paths relative to DIR with backslash\n"
        "separators, and must stay inside DIR; a symbolic link is packed as the\n"
        "file it points to only when that lies inside DIR. Names must be ones\n"
        "that every player's launcher writes as the same file (see 'quorvel-tool\n"
        "publish --help'). Each entry is stored with zlib unless raw is smaller.\n"
        "Prints one line per entry: NAME, METHOD, stored size, unpacked size.\n"
        "FILE is replaced only once it is complete.\n"
        "\n"
        "Exit code 0 when FILE was written, 1 (with one line on standard error)\n"
        "when not; FILE is then as it was.");
    return 0;
  }
  std::string name;
  std::string out;
  std::string directory = ".";
  Arguments paths;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--name" || argument == "--out" || argument == "-C") {
      if (i + 1 == arguments.size())
        Fail("%s needs a value", argument.c_str());
      std::string& value = argument == "--name" ? name : argument == "--out" ? out : directory;
      value = arguments[++i];
    } else if (argument.size() > 1 && argument[0] == '-') {
      Fail("unknown option %s (try --help)", argument.c_str());
    } else {
      paths.push_back(argument);
    }
  }
  if (name.empty())
    Fail("needs --name ARCHIVE-NAME (try --help)");
  if (out.empty())
    Fail("needs --out FILE (try --help)");
  if (paths.empty())
    Fail("needs at least one PATH to pack (try --help)");
  std::error_code error;
  // Its temporary file lies beside it, "FILE.quorvel-tmp", and is no entry
  // either: it does not exist before the writer starts.
  const fs::path output = fs::weakly_canonical(out, error);
  WarnLongName("archive name", name);
  std::vector<PackItem> items;
  for (const std::string& path : paths)
    CollectPath(directory, path, output, items);
  SortItems(items);
  CaseCheck cases;
  for (const PackItem& item : items)
    cases.Add(item);
  std::unique_ptr<ArchiveWriter> writer = WriteArchive(out, name, items);
  if (!writer->Commit())
    Fail("%s", writer->Error().c_str());
  return 0;
}

int PublishCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool publish --out DIR [--server SPEC]... [--message WORD]...\n"
        "                            [--run COMMAND] [--previous FOLDER\n"
        "                            [--consolidate PERCENT]] [--dry-run]\n"
        "                            ARCHIVE-NAME=PATH...\n"
        "                            [--sign KEY-FILE [--expires DAYS] [--serial N]]\n"
        "\n"
        "Writes a release into DIR (created if missing), ready to be served:\n"
        "  - for each ARCHIVE-NAME=PATH, the archive ARCHIVE-NAME under its local\n"
        "    archive name (see 'quorvel-tool name'). PATH is a directory, whose\n"
        "    files are packed recursively with names relative to it (the tree\n"
        "    it holds, folders included, is what the launcher installs), or a\n"
        "    single file, packed under its own file name;\n"
        "  - halvoran.lc with a \"message WORD\" line for each --message (a notice\n"
        "    the launcher shows), a \"server SPEC\" line for each --server\n"
        "    (host[:port][/path]), a \"win32-x86-update\" line for each archive in\n"
        "    the order given, and \"run COMMAND\" when --run is given.\n"
        "\n"
        "What a release can hold:\n"
        "  - at most 20 archives; archive names that share a local name are\n"
        "    refused;\n"
        "  - one word per command-file argument: ARCHIVE-NAME, SPEC, WORD and\n"
        "    COMMAND hold no white space and no control character, COMMAND at\n"
        "    most 255 characters (a notice shows one word only);\n"
        "  - files in folders of any depth; symbolic links only to files inside\n"
        "    PATH; entry names of at most 128 characters;\n"
        "  - only names that every player's machine writes as the same file:\n"
        "    ASCII only; no control characters; no Windows device name (CON,\n"
        "    PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension); no name\n"
        "    ending in a dot or a blank; none of : < > \" | ? * or a backslash;\n"
        "    none of the launcher's own files (quorvel.bug, quorvel.state,\n"
        "    halvoran.lc, developer.lc, alteredclient.lc, ref.txt, TMP...,\n"
        "    hva....hva, ....quorvel-tmp); no two names that differ only in\n"
        "    letter case.\n"
        "    A name longer than 200 characters is warned about.\n"
        "\n"
        "The archives are written first and the command file last, each beside\n"
        "its place, and put in place only once all are complete: on a failure\n"
        "DIR keeps the previous release. Local archive files of an earlier\n"
        "release that the new halvoran.lc no longer names are removed (and\n"
        "listed); nothing else in DIR is touched.\n"
        "\n"
        "With --sign KEY-FILE [--expires DAYS] [--serial N], halvoran.sig is\n"
        "written last, as 'quorvel-tool sign' writes it.\n"
        "\n"
        "With --previous FOLDER (the release published before, left as it is),\n"
        "players who have that release download only what changed:\n"
        "  - an archive whose files did not change is copied byte for byte;\n"
        "  - the files changed or added since an archive was last written whole\n"
        "    go into one patch archive queued right behind it, named after it\n"
        "    and the release (\"Maps.pak.p3\"), which holds all of them, so that a\n"
        "    player who skipped releases needs only the newest patch;\n"
        "  - an archive that lost a file is written whole without it, and a\n"
        "    \"win32-x86-delete\" line removes the file from players' folders;\n"
        "  - an archive whose patch would reach PERCENT of its size (default 25),\n"
        "    or that must give up its patch to keep the release within the 20\n"
        "    archives the launcher takes, is written whole with the patch's files.\n"
        "The release number is kept in halvoran.lc as the comment \"; release N\".\n"
        "The output ends with the bytes that a player with the previous release\n"
        "and a new player download. --dry-run prints what the publish would do,\n"
        "as 'quorvel-tool diff' does, and writes nothing.\n"
        "\n"
        "Exit code 0 when the release was written, 1 (with one line on standard\n"
        "error) when not.");
    return 0;
  }
  std::string out;
  std::string run;
  bool haveRun = false;
  Arguments servers;
  Arguments messages;
  DeltaOptions delta;
  std::vector<std::pair<std::string, std::string>> archives;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (TakeSignOption(arguments, i, delta.signing))
      continue;
    if (argument == "--dry-run") {
      delta.dryRun = true;
    } else if (argument == "--out" || argument == "--server" || argument == "--run" ||
               argument == "--message" || argument == "--previous" || argument == "--consolidate") {
      if (i + 1 == arguments.size())
        Fail("%s needs a value", argument.c_str());
      const std::string& value = arguments[++i];
      if (argument == "--previous") {
        delta.previous = value;
      } else if (argument == "--consolidate") {
        delta.consolidatePercent = ParseConsolidatePercent(value);
      } else if (argument == "--out") {
        out = value;
      } else if (argument == "--server") {
        servers.push_back(value);
      } else if (argument == "--message") {
        messages.push_back(value);
      } else {
        run = value;
        haveRun = true;
      }
    } else if (argument.size() > 1 && argument[0] == '-') {
      Fail("unknown option %s (try --help)", argument.c_str());
    } else {
      std::size_t equals = argument.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
        Fail("'%s' is not ARCHIVE-NAME=PATH", argument.c_str());
      }
      archives.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
    }
  }
  if (out.empty())
    Fail("needs --out DIR (try --help)");
  if (archives.empty())
    Fail("needs at least one ARCHIVE-NAME=PATH (try --help)");
  if (archives.size() > 20)
    Fail("the launcher installs at most 20 archives per release");
  for (const std::string& message : messages)
    RequireCommandWord("message", message, 900);
  for (const std::string& server : servers)
    RequireCommandWord("server", server, 1000);
  if (haveRun)
    RequireCommandWord("run command", run, 255);
  CheckSignOptions(delta.signing);

  std::vector<std::string> localNames;
  for (const auto& archive : archives) {
    RequireCommandWord("archive name", archive.first, 255);
    if (archive.first[0] == ';')
      Fail("archive name '%s' begins with ';'", archive.first.c_str());
    WarnLongName("archive name", archive.first);
    char local[kLocalArchiveNameLength + 1];
    LocalArchiveName(archive.first.c_str(), local);
    for (std::size_t k = 0; k < localNames.size(); ++k) {
      if (localNames[k] == local) {
        Fail("%s and %s share the local archive name %s", archives[k].first.c_str(),
             archive.first.c_str(), local);
      }
    }
    localNames.push_back(local);
  }

  // Every name of the release is judged before anything is written.
  std::error_code error;
  const fs::path output = fs::weakly_canonical(out, error);
  std::vector<std::vector<PackItem>> contents;
  CaseCheck cases;
  for (const auto& archive : archives) {
    const fs::path path = archive.second;
    std::vector<PackItem> items;
    if (fs::is_directory(path)) {
      CollectPath(path, ".", output, items);
    } else {
      CollectPath(path.has_parent_path() ? path.parent_path() : fs::path("."),
                  path.filename().string(), output, items);
    }
    SortItems(items);
    for (const PackItem& item : items)
      cases.Add(item);
    contents.push_back(std::move(items));
  }

  CommandLines lines;
  lines.messages = messages;
  lines.servers = servers;
  lines.run = run;
  lines.haveRun = haveRun;
  if (!delta.previous.empty() || delta.dryRun)
    return PublishDelta(out, archives, contents, lines, delta);

  // All archives and the command file are complete beside their places
  // before the first is put in place; a failure before then (a full disk)
  // leaves the previous release as it was, and the exit handler removes
  // the pending files.
  ReleaseWriter release(out);
  for (std::size_t k = 0; k < archives.size(); ++k) {
    std::printf("%s -> %s\n", archives[k].first.c_str(), localNames[k].c_str());
    release.Write(archives[k].first, localNames[k], contents[k]);
    lines.updates.push_back(archives[k].first);
  }
  release.Commit(CommandFileText(lines));
  // The signature last: until it is in place, a launcher with the key
  // refuses the new command file beside the old signature, and takes no
  // half release.
  SignRelease(out, delta.signing);
  return 0;
}
