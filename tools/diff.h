// What a player downloads when a release replaces another, and which files
// change: printed by `diff` for two published folders and by `publish
// --previous` / `--dry-run` for the release it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release.h"

// One archive of the new release.
struct ArchiveRow {
  std::string name;
  std::string local;
  std::string what;         // how it came to be: "unchanged", "patch of Maps.pak", ...
  std::uintmax_t size = 0;  // bytes of the archive file
  bool downloaded = true;   // by a player who has the previous release
};

struct ReleaseReport {
  bool hasPrevious = false;
  int previousNumber = 0;
  FileMap oldFiles;  // what a player of the previous release holds
  FileMap newFiles;  // what a player of the new release holds
  std::vector<std::string> deletes;
  std::vector<ArchiveRow> archives;
  std::uintmax_t commandFileSize = 0;
};

// True when a player who installed `previous` keeps its copy of the archive
// `local` with this 24-byte header: the launcher downloads an archive only
// when its local copy's header differs.
bool HeldByPlayer(const Release& previous, const std::string& local, const std::string& header);

// Prints the files that change, appear and go, one line per archive, and
// closes with the bytes a player of the previous release and a new player
// download (every archive the player lacks, and halvoran.lc).
void PrintReleaseReport(const ReleaseReport& report);
