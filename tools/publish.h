// The pieces of publish that a release with and without --previous share:
// the words a command-file line can carry, its lines, and writing a release
// folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/writer.h"
#include "base/pending_file.h"
#include "pack.h"
#include "release.h"
#include "tool.h"

bool HasWhiteSpace(const std::string& text);

// A word that a command-file line carries intact: the launcher keeps only
// the first word of an argument and takes a line that begins with ";" as a
// comment. A problem (see Problem) naming `what` otherwise; false then.
bool CheckCommandWord(const char* what, const std::string& word, std::size_t maxLength);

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

// A release being written into DIR (created if missing) as release
// `number`: every archive is written or copied beside its place, and Commit
// puts them in place, then halvoran.lc, and removes the local archive files
// that neither the new halvoran.lc nor the one it replaces names. The files
// of the release being replaced stay until the next publish, so that a
// launch that began with it finishes it.
//
// An archive file that DIR's halvoran.lc (or a release given to Reserve)
// names never changes its bytes: a changed archive is written under a new
// name (RenamedArchive), and one that DIR holds byte for byte is left as it
// is, its time with it; a copy gets its source's modification time. A
// server's ETag and Last-Modified come from size and time, and the caches
// in front fetch again whatever those say changed. A failure before Commit
// is done (Fail) leaves the previous release in DIR as it was; the exit
// handler removes the pending files.
class ReleaseWriter {
 public:
  explicit ReleaseWriter(std::string out);
  // The number DIR's halvoran.lc gives (0 when DIR has none).
  int LiveNumber() const { return liveNumber_; }
  // The number of the release being written (default: one past DIR's).
  void SetNumber(int number) { number_ = number; }
  // The names of `release` are not reused for other bytes either (the
  // previous release of --previous, served before this one).
  void Reserve(const Release& release);
  // Writes the archive `name` (or the version of it that DIR's release
  // queues, when it comes out the same) and gives the name it is written
  // under (its entries listed with -v).
  std::string Write(const std::string& name, const std::vector<PackItem>& items);
  // How Write wrote the archive it named `written`: "new archive",
  // "unchanged, kept" or "changed: a new name".
  const std::string& What(const std::string& written) const { return what_.at(written); }
  // Copies the archive file `from` of the archive `name` byte for byte.
  void Copy(const std::filesystem::path& from, const std::string& name);
  void Commit(const std::string& commands);

 private:
  // Whether the local file `local` of a reserved release holds other bytes
  // than `file`.
  bool DiffersFromReserved(const std::string& local, const std::string& file) const;

  std::string out_;
  int liveNumber_ = 0;
  int number_ = 1;
  std::map<std::string, std::string> what_;
  // Reserved local names -> the folders whose release names them.
  std::map<std::string, std::vector<std::filesystem::path>> reserved_;
  std::set<std::string> liveLocals_;    // named by DIR's halvoran.lc
  std::vector<std::string> liveNames_;  // archive names that halvoran.lc queues
  // Each with its target's path.
  std::vector<std::pair<std::string, std::unique_ptr<ArchiveWriter>>> written_;
  std::vector<std::pair<std::string, std::unique_ptr<PendingFile>>> copied_;
  std::set<std::string> locals_;
};

// Removes folder/halvoran.sig if it is there, saying so: the release in the
// folder is unsigned now.
void RemoveSignature(const std::string& folder);

// How publish writes the release: --previous, --consolidate, --dry-run and
// the signing options.
struct DeltaOptions {
  std::string previous;  // the previous release's folder, or empty
  int consolidatePercent = 25;
  bool dryRun = false;
  SignOptions signing;  // publish --sign: halvoran.sig after halvoran.lc
  bool unsign = false;  // publish --unsigned: halvoran.sig removed
};

// PERCENT of --consolidate: a whole number from 1 to 100; a usage error
// otherwise.
int ParseConsolidatePercent(const std::string& text);

// Publishes the archives (ARCHIVE-NAME, PATH), whose files `contents` holds
// in the same order, into `out`, against the previous release if one is
// given, or only prints the plan with dryRun; `lines` holds the messages,
// servers and the run command. The names have been checked as publish
// checks them. Prints the report (text or JSON) and gives the exit code.
int PublishDelta(const std::string& out,
                 const std::vector<std::pair<std::string, std::string>>& archives,
                 const std::vector<std::vector<PackItem>>& contents, CommandLines lines,
                 const DeltaOptions& options);
