// What a player downloads when a release replaces another, and which files
// change: printed by `diff` for two published folders and by `publish`
// for the release it writes (or plans, with --dry-run), as text or JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release.h"
#include "tool.h"

// One archive of the new release.
struct ArchiveRow {
  std::string name;
  std::string local;
  std::string what;         // how it came to be: "unchanged, copied", "patch of Maps.pak", ...
  std::string patchOf;      // the base archive of a patch, else empty
  std::uintmax_t size = 0;  // bytes of the archive file
  bool downloaded = true;   // by a player who has the previous release
};

struct ReleaseReport {
  std::string folder;     // the new release's
  int number = 1;         // the new release's number
  bool written = true;    // by this run (false: a dry run, or diff)
  bool planned = false;   // a dry run: the release is not there
  bool listFiles = true;  // the files that change, appear and go, one line each
  bool hasPrevious = false;
  int previousNumber = 0;
  FileMap oldFiles;  // what a player of the previous release holds
  FileMap newFiles;  // what a player of the new release holds
  std::vector<std::string> deletes;
  std::vector<ArchiveRow> archives;
  std::uintmax_t commandFileSize = 0;
  SignedRelease signature;
};

// True when a player who installed `previous` keeps its copy of the archive
// `local` with this 24-byte header: the launcher downloads an archive only
// when its local copy's header differs.
bool HeldByPlayer(const Release& previous, const std::string& local, const std::string& header);

// True when a player of the previous release has anything to install: a
// file that changes, appears or goes, or an archive to download.
bool PlayersSeeAChange(const ReleaseReport& report);

// Text: the files that change, appear and go, one line per archive, the
// bytes a player of the previous release and a new player download (every
// archive the player lacks, and halvoran.lc), and a summary line. With
// --json, one JSON document of the same facts instead.
void PrintReleaseReport(const ReleaseReport& report);
