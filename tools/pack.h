// The pieces of pack and publish that the release commands share: the
// files an archive is made of, writing a release, and the words a
// command-file line can carry.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/writer.h"
#include "base/pending_file.h"
#include "tool.h"

// One file to pack and the entry name it gets.
struct PackItem {
  std::string name;            // backslash separators
  std::filesystem::path file;  // what is read (a link's target)
  std::string shown;           // the file as the operator named it, for errors
};

// Adds `path` (a file, or a directory walked recursively) below `base`.
// Entry names are relative to `base`; a path that leads out of it fails, and
// so does a symbolic link whose target lies outside `base` (one inside
// packs its target's content under the link's name) or that names a folder.
// What lies at or below `output` (the tool's own output, canonical, or
// empty) is left out, so that an archive never packs itself or its release.
void CollectPath(const std::filesystem::path& base, const std::string& path,
                 const std::filesystem::path& output, std::vector<PackItem>& items);

// Sorted by name, each name once.
void SortItems(std::vector<PackItem>& items);

// The whole file; fails when it is larger than an entry may be or cannot be
// read whole.
std::vector<unsigned char> ReadWholeFile(const PackItem& item);

bool HasWhiteSpace(const std::string& text);

// A word that a command-file line carries intact: the launcher keeps only
// the first word of an argument and takes a line that begins with ";" as a
// comment. Fails naming `what` otherwise.
void RequireCommandWord(const char* what, const std::string& word, std::size_t maxLength);

// The lines of halvoran.lc, in this order after the tool's own first
// comment line.
struct CommandLines {
  std::vector<std::string> comments;  // each a whole line with its LF
  Arguments messages;
  Arguments servers;
  Arguments deletes;
  Arguments updates;
  std::string run;
  bool haveRun = false;
};

std::string CommandFileText(const CommandLines& lines);

// A release being written into DIR (created if missing): every archive is
// written or copied beside its place, and Commit puts them in place, then
// halvoran.lc, and removes the local archive files of an earlier release
// that the new one does not name. An archive that DIR already holds byte
// for byte is left as it is, and a copy gets its source's modification
// time: a server's ETag and Last-Modified come from size and time, and the
// caches in front fetch again whatever those say changed. A failure before
// Commit is done (Fail) leaves the previous release in DIR as it was; the
// exit handler removes the pending files.
class ReleaseWriter {
 public:
  explicit ReleaseWriter(std::string out);
  // Writes the archive `name` under its local name, printing its entries.
  void Write(const std::string& name, const std::string& local, const std::vector<PackItem>& items);
  // Copies the archive file `from` byte for byte under the local name.
  void Copy(const std::filesystem::path& from, const std::string& local);
  void Commit(const std::string& commands);

 private:
  std::string out_;
  // Each with its target's path.
  std::vector<std::pair<std::string, std::unique_ptr<ArchiveWriter>>> written_;
  std::vector<std::pair<std::string, std::unique_ptr<PendingFile>>> copied_;
  std::set<std::string> locals_;
};

// publish --previous / --dry-run.
struct DeltaOptions {
  std::string previous;  // the previous release's folder, or empty
  int consolidatePercent = 25;
  bool dryRun = false;
  SignOptions signing;  // publish --sign: halvoran.sig after halvoran.lc
};

// PERCENT of --consolidate: a whole number from 1 to 100; fails otherwise.
int ParseConsolidatePercent(const std::string& text);

// Publishes the archives (ARCHIVE-NAME, PATH), whose files `contents` holds
// in the same order, into `out` against the previous release, or only
// prints the plan with dryRun; `lines` holds the messages, servers and the
// run command. The names have been checked as publish checks them. Gives the
// exit code.
int PublishDelta(const std::string& out,
                 const std::vector<std::pair<std::string, std::string>>& archives,
                 const std::vector<std::vector<PackItem>>& contents, CommandLines lines,
                 const DeltaOptions& options);
