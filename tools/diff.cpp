// diff: compares two published release folders as players see them; and
// the report that diff and publish print.
#include "diff.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "json.h"
#include "options.h"
#include "tool.h"

namespace {

// The files as a player of the previous release sees them change.
struct FileChanges {
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> removed;  // with a delete line
  std::vector<std::string> kept;     // removed, but no delete line: players keep it
};

// Compares names and digests, never archives: a file that moved to another archive with the same
// content is no change. Each name lands in one list at most. With old {a:1, b:2, c:3}, new {a:1,
// b:9, d:4} and a delete line for c, the result is added d, changed b, removed c; without that
// line c goes to kept instead.
FileChanges ChangesOf(const ReleaseReport& report) {
  FileChanges changes;
  for (const auto& file : report.newFiles) {
    auto old = report.oldFiles.find(file.first);
    if (old == report.oldFiles.end())
      changes.added.push_back(file.first);
    else if (old->second != file.second)
      changes.changed.push_back(file.first);
  }
  // The first pass sees only names that the new release has, so files that left it need this
  // second walk over the old ones.
  for (const auto& file : report.oldFiles) {
    if (report.newFiles.count(file.first) != 0)
      continue;
    // Without a delete line the file stays in the folders of players who
    // have it.
    const bool deleted =
        std::find(report.deletes.begin(), report.deletes.end(), file.first) != report.deletes.end();
    (deleted ? changes.removed : changes.kept).push_back(file.first);
  }
  return changes;
}

// Download sizes in bytes, with the command file counted in both.
struct Totals {
  std::uintmax_t update = 0;  // a player of the previous release
  std::uintmax_t whole = 0;   // a new player
};

Totals TotalsOf(const ReleaseReport& report) {
  // Both sums start at the command file's size, since either player fetches it. With a command
  // file of 100 bytes, a held archive of 5000 and a downloaded one of 300, whole ends at 5400 and
  // update at 400.
  Totals totals{report.commandFileSize, report.commandFileSize};
  for (const ArchiveRow& row : report.archives) {
    totals.whole += row.size;
    if (row.downloaded)
      totals.update += row.size;
  }
  return totals;
}

// Must be called inside an open object, as it starts with a key. An empty list still gives its
// key, with an empty array.
void Names(JsonWriter& json, const char* key, const std::vector<std::string>& names) {
  json.Key(key).BeginArray();
  for (const std::string& name : names)
    json.String(name);
  json.EndArray();
}

// Every key is written whatever the report holds, with null where a value does not apply, so a
// reader can rely on the same fields each time. Each Begin call needs its End call at the same
// depth.
void PrintJson(const ReleaseReport& report, const FileChanges& changes, const Totals& totals) {
  JsonWriter json;
  json.BeginObject();
  json.Key("folder").String(report.folder);
  json.Key("written").Bool(report.written);
  json.Key("release").Number(report.number);
  json.Key("previous_release");
  if (report.hasPrevious)
    json.Number(report.previousNumber);
  else
    json.Null();
  json.Key("signed").Bool(report.signature.signedRelease);
  json.Key("serial");
  // The serial means something only for a signed release; otherwise the field is null.
  if (report.signature.signedRelease)
    json.Number(report.signature.serial);
  else
    json.Null();
  json.Key("archives").BeginArray();
  for (const ArchiveRow& row : report.archives) {
    json.BeginObject();
    json.Key("name").String(row.name);
    json.Key("local").String(row.local);
    json.Key("size").Unsigned(row.size);
    json.Key("what").String(row.what);
    json.Key("patch_of");
    if (row.patchOf.empty())
      json.Null();
    else
      json.String(row.patchOf);
    // This is the download flag: true when the player has to fetch the archive, which says nothing
    // about which files in it differ.
    json.Key("changed").Bool(row.downloaded);
    json.EndObject();
  }
  json.EndArray();
  json.Key("files").BeginObject();
  Names(json, "added", changes.added);
  Names(json, "changed", changes.changed);
  Names(json, "removed", changes.removed);
  Names(json, "kept", changes.kept);
  json.EndObject();
  Names(json, "deletes", report.deletes);
  json.Key("command_file_size").Unsigned(report.commandFileSize);
  json.Key("download").BeginObject();
  json.Key("previous_player");
  if (report.hasPrevious)
    json.Unsigned(totals.update);
  else
    json.Null();
  json.Key("new_player").Unsigned(totals.whole);
  json.EndObject();
  // The warnings, told on standard error as they came.
  Names(json, "problems", WarningsGiven());
  json.EndObject();
  json.Print();
}

}  // namespace

// Looks the archive up by local name, and the first match decides by its header. The same header
// under another local name does not count as held, and a previous release without archives holds
// nothing, so everything is downloaded.
bool HeldByPlayer(const Release& previous, const std::string& local, const std::string& header) {
  for (const ReleaseArchive& archive : previous.archives) {
    if (archive.local == local)
      return archive.header == header;
  }
  return false;
}

// Works out the file changes afresh, so the answer does not depend on report.listFiles. Files that
// players keep count as a change too, and so does an archive to download even if every file in it
// has the same digest. A command file of another size does not count by itself.
bool PlayersSeeAChange(const ReleaseReport& report) {
  const FileChanges changes = ChangesOf(report);
  if (!changes.added.empty() || !changes.changed.empty() || !changes.removed.empty() ||
      !changes.kept.empty())
    return true;
  return std::any_of(report.archives.begin(), report.archives.end(),
                     [](const ArchiveRow& row) { return row.downloaded; });
}

void PrintReleaseReport(const ReleaseReport& report) {
  // With listFiles off the four lists stay empty, in the JSON document as well, while the totals
  // are still summed from the archives.
  const FileChanges changes = report.listFiles ? ChangesOf(report) : FileChanges();
  const Totals totals = TotalsOf(report);
  // The JSON document replaces the text altogether, so the return keeps the lines below out of it.
  if (JsonOutput()) {
    PrintJson(report, changes, totals);
    return;
  }
  for (const std::string& name : changes.added)
    Say("added   %s\n", name.c_str());
  for (const std::string& name : changes.changed)
    Say("changed %s\n", name.c_str());
  for (const std::string& name : changes.removed)
    Say("removed %s\n", name.c_str());
  for (const std::string& name : changes.kept)
    Say("removed %s (no delete line: players keep it)\n", name.c_str());
  for (const ArchiveRow& row : report.archives) {
    Say("archive %s (%s): %s, %s, %s\n", row.name.c_str(), row.local.c_str(), row.what.c_str(),
        SizeText(row.size).c_str(),
        report.hasPrevious && !row.downloaded ? "already held" : "downloaded");
  }
  // These two lines stay in bytes, whole: release scripts read them.
  // Sizes go through std::to_string: the Windows C library's printf does
  // not know every length modifier.
  if (report.hasPrevious) {
    Say("a player with release %d downloads %s bytes\n", report.previousNumber,
        std::to_string(totals.update).c_str());
  }
  Say("a new player downloads %s bytes\n", std::to_string(totals.whole).c_str());
  std::string summary = "release " + std::to_string(report.number) + " " +
                        (report.planned ? "planned for " : "in ") + report.folder + ": " +
                        std::to_string(report.archives.size()) + " archive(s), " +
                        SizeText(totals.whole) + " for a new player";
  // The summary repeats the totals through SizeText for people; the exact byte counts are in the
  // lines above.
  if (report.hasPrevious) {
    summary += ", " + SizeText(totals.update) + " for a player of release " +
               std::to_string(report.previousNumber);
  }
  if (report.signature.signedRelease)
    summary += "; signed, serial " + std::to_string(report.signature.serial);
  Say("%s\n", summary.c_str());
}

// Fills the same report that publish does, but from two release folders read back, then prints it
// and turns it into the exit code.
int DiffCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool diff [--json] [-q] OLD-FOLDER NEW-FOLDER\n"
        "\n"
        "Compares two published releases as the launcher sees them. Prints a\n"
        "line for each file that a player of OLD-FOLDER sees change (\"changed\"),\n"
        "appear (\"added\") or go (\"removed\") when NEW-FOLDER replaces it, one\n"
        "line per archive of NEW-FOLDER with its size and whether such a player\n"
        "downloads it (the launcher fetches an archive whose local copy has\n"
        "another header), and then the bytes that a player of OLD-FOLDER and a\n"
        "new player download, halvoran.lc included. --json prints the same as\n"
        "one JSON document (the fields of 'publish --json').\n"
        "\n"
        "Exit code, as diff's: 0 when a player of OLD-FOLDER has nothing to\n"
        "install, 1 when the releases differ, 2 for trouble (a usage error, or\n"
        "a folder that cannot be read).");
    return kExitSuccess;
  }
  // Trouble is told apart from a difference.
  SetFailureExitCode(kExitUsage);
  const ParsedOptions options = ParseOptions(arguments, {}, true);
  if (options.Positional().size() != 2)
    UsageError("needs OLD-FOLDER and NEW-FOLDER (try --help)");
  // The order matters: swapping the folders would turn added files into removed or kept ones.
  const Release old = ReadRelease(options.Positional()[0]);
  const Release release = ReadRelease(options.Positional()[1]);
  ReleaseReport report;
  report.folder = options.Positional()[1];
  report.written = false;
  report.number = release.number;
  report.hasPrevious = true;
  report.previousNumber = old.number;
  report.oldFiles = old.InstalledFiles();
  report.newFiles = release.InstalledFiles();
  // Only the new release's delete lines count. A file that just the old release had, with no line
  // here, is reported as kept.
  report.deletes = release.deletes;
  report.commandFileSize = release.commandFileSize;
  for (const ReleaseArchive& archive : release.archives) {
    ArchiveRow row;
    row.name = archive.name;
    row.local = archive.local;
    row.what = archive.patchOf.empty() ? "archive" : "patch of " + archive.patchOf;
    row.patchOf = archive.patchOf;
    row.size = archive.size;
    // Every archive is judged by its header, since nothing here tells which ones were copied from
    // the old release.
    row.downloaded = !HeldByPlayer(old, archive.local, archive.header);
    report.archives.push_back(row);
  }
  PrintReleaseReport(report);
  // A difference ends with kExitFailure, which is why errors were given another code before the
  // options were parsed.
  return PlayersSeeAChange(report) ? kExitFailure : kExitSuccess;
}
