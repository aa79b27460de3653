// The commands that make archives: pack (one archive file) and publish (a
// release directory of archives under their local names and halvoran.lc).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/local_name.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "base/pending_file.h"
#include "base/stdio_file.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// One file to pack and the entry name it gets.
struct PackItem {
  std::string name;  // backslash separators
  fs::path file;
};

std::string EntryNameOf(const fs::path& relative) {
  std::string name = relative.lexically_normal().generic_string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// True when `path` is `outside` or lies below it (both canonical).
bool IsBelow(const fs::path& path, const fs::path& outside) {
  if (outside.empty())
    return false;
  fs::path relative = path.lexically_relative(outside);
  return !relative.empty() && *relative.begin() != "..";
}

// Adds `path` (a file, or a directory walked recursively) below `base`.
// Entry names are relative to `base`; a path that leads out of it fails.
// What lies at or below `output` (the tool's own output, canonical, or
// empty) is left out, so that an archive never packs itself or its release.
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
    items.push_back({EntryNameOf(relative), target});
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
    if (!walk->is_regular_file())
      continue;
    items.push_back(
        {EntryNameOf(relative / walk->path().lexically_relative(target)), walk->path()});
  }
  if (error)
    Fail("%s: %s", path.c_str(), error.message().c_str());
}

// Sorted by name, each name once.
void SortItems(std::vector<PackItem>& items) {
  std::sort(items.begin(), items.end(),
            [](const PackItem& a, const PackItem& b) { return a.name < b.name; });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const PackItem& a, const PackItem& b) { return a.name == b.name; }),
              items.end());
}

std::vector<unsigned char> ReadWholeFile(const fs::path& path) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  if (error)
    Fail("%s: %s", path.string().c_str(), error.message().c_str());
  if (size > kMaxEntrySize) {
    Fail("%s: larger than the 100000000 bytes an entry may hold", path.string().c_str());
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  StdioFile file(std::fopen(path.string().c_str(), "rb"));
  if (file == nullptr)
    Fail("%s: cannot open the file", path.string().c_str());
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fgetc(file.get()) != EOF) {
    Fail("%s: changed or failed while being read", path.string().c_str());
  }
  return bytes;
}

// Writes the archive and prints one line per entry as `list` does.
void WriteArchive(const std::string& out, const std::string& archiveName,
                  const std::vector<PackItem>& items) {
  ArchiveWriter writer;
  if (!writer.Open(out.c_str(), archiveName.c_str()))
    Fail("%s", writer.Error().c_str());
  for (const PackItem& item : items) {
    std::vector<unsigned char> content = ReadWholeFile(item.file);
    EntryInfo info;
    if (!writer.AddEntry(item.name.c_str(), content.data(), content.size(), EntryMethod::kSmaller,
                         &info)) {
      Fail("%s", writer.Error().c_str());
    }
    PrintEntryLine(item.name.c_str(), info.zlib, info.storedSize, info.size);
  }
  if (!writer.Finish())
    Fail("%s", writer.Error().c_str());
}

bool HasWhiteSpace(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// A word that a command-file line carries intact: the launcher keeps only
// the first word of an argument and takes a line that begins with ";" as a
// comment.
void RequireCommandWord(const char* what, const std::string& word, std::size_t maxLength) {
  if (word.empty())
    Fail("%s is empty", what);
  if (HasWhiteSpace(word))
    Fail("%s '%s' holds white space, which halvoran.lc cannot carry", what, word.c_str());
  if (word.size() > maxLength) {
    Fail("%s '%s' is longer than %u characters", what, word.c_str(),
         static_cast<unsigned>(maxLength));
  }
}

}  // namespace

int PackCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool pack --name ARCHIVE-NAME --out FILE [-C DIR] PATH...\n"
        "\n"
        "Writes the archive file FILE for the archive published as ARCHIVE-NAME\n"
        "(its lower-cased name is the key). Each PATH, relative to DIR (default:\n"
        "the current directory), is a file or a directory whose files are packed\n"
        "recursively; entry names are the paths relative to DIR with backslash\n"
        "separators, and must stay inside DIR. Each entry is stored with zlib\n"
        "unless raw is smaller. Prints one line per entry: NAME, METHOD, stored\n"
        "size, unpacked size. FILE is replaced only once it is complete.");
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
  std::vector<PackItem> items;
  for (const std::string& path : paths)
    CollectPath(directory, path, output, items);
  SortItems(items);
  WriteArchive(out, name, items);
  return 0;
}

int PublishCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool publish --out DIR [--server SPEC]... [--run COMMAND]\n"
        "                            ARCHIVE-NAME=PATH...\n"
        "\n"
        "Writes a release into DIR (created if missing), ready to be served:\n"
        "  - for each ARCHIVE-NAME=PATH, the archive ARCHIVE-NAME under its local\n"
        "    archive name (see 'quorvel-tool name'). PATH is a directory, whose\n"
        "    files are packed recursively with names relative to it (the tree\n"
        "    it holds is what the launcher installs), or a single file, packed\n"
        "    under its own file name;\n"
        "  - halvoran.lc with a \"server SPEC\" line for each --server\n"
        "    (host[:port][/path]), a \"win32-x86-update\" line for each archive in\n"
        "    the order given, and \"run COMMAND\" when --run is given.\n"
        "The command file carries one word per argument: ARCHIVE-NAME, SPEC and\n"
        "COMMAND may hold no white space, and COMMAND at most 255 characters.\n"
        "Archive names that share a local name are refused.");
    return 0;
  }
  std::string out;
  std::string run;
  bool haveRun = false;
  Arguments servers;
  std::vector<std::pair<std::string, std::string>> archives;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--out" || argument == "--server" || argument == "--run") {
      if (i + 1 == arguments.size())
        Fail("%s needs a value", argument.c_str());
      const std::string& value = arguments[++i];
      if (argument == "--out") {
        out = value;
      } else if (argument == "--server") {
        servers.push_back(value);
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
  for (const std::string& server : servers)
    RequireCommandWord("server", server, 1000);
  if (haveRun)
    RequireCommandWord("run command", run, 255);

  std::vector<std::string> localNames;
  for (const auto& archive : archives) {
    RequireCommandWord("archive name", archive.first, 255);
    if (archive.first[0] == ';')
      Fail("archive name '%s' begins with ';'", archive.first.c_str());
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

  std::error_code error;
  fs::create_directories(out, error);
  if (error)
    Fail("cannot create %s: %s", out.c_str(), error.message().c_str());
  const fs::path output = fs::canonical(out, error);
  for (std::size_t k = 0; k < archives.size(); ++k) {
    const fs::path path = archives[k].second;
    std::vector<PackItem> items;
    if (fs::is_directory(path)) {
      CollectPath(path, ".", output, items);
    } else {
      CollectPath(path.has_parent_path() ? path.parent_path() : fs::path("."),
                  path.filename().string(), output, items);
    }
    SortItems(items);
    std::printf("%s -> %s\n", archives[k].first.c_str(), localNames[k].c_str());
    WriteArchive((fs::path(out) / localNames[k]).string(), archives[k].first, items);
  }

  std::string commands = "; written by quorvel-tool publish\n";
  for (const std::string& server : servers)
    commands += "server " + server + "\n";
  for (const auto& archive : archives)
    commands += "win32-x86-update " + archive.first + "\n";
  if (haveRun)
    commands += "run " + run + "\n";
  std::string commandFile = (fs::path(out) / "halvoran.lc").string();
  PendingFile file;
  if (!file.Open(commandFile, commandFile + kTemporaryFileSuffix))
    Fail("cannot create %s", file.Error().c_str());
  std::fwrite(commands.data(), 1, commands.size(), file.file());
  if (!file.Commit())
    Fail("cannot write %s", file.Error().c_str());
  std::printf("wrote %s\n", commandFile.c_str());
  return 0;
}
