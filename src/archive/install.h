// Update installation: every queued archive fetched (or found current) under
// its local archive name and extracted; and the rule that names the local
// copies. Worker thread only.
//
// InstallUpdates lives in install.cpp, apart from the naming rule
// (local_name.cpp), so that a program using only the rule (the operator's
// tool) does not link the download.
#pragma once

#include <cstddef>

// For each name of the UpdateList in order: DownloadWithRetry under the
// local archive name with the 24-byte header check and no pass limit, then
// an ArchiveExtractor over the local copy. An error of an archive is shown as
// a warning naming the archive (and the entry it stopped in) and the next
// archive is taken; fatal stops do not return.
void InstallUpdates();

// The parts of a path, each a terminated text; empty when absent. Only the
// backslash separates; a forward slash is part of a name.
struct PathParts {
  char drive[4];        // a letter and a colon at the start
  char directory[257];  // after the drive, before the last backslash
  char baseName[257];   // after the last backslash, without the extension
  char extension[257];  // from the last dot after the last backslash
  char wholePath[261];  // the path itself
};

// Splits a path; parts that are too long are cut (the directory to 255
// characters, the base name to 256 with a directory and 255 without, the
// extension to 256, the whole path to 260). A one-character path is all
// base name.
PathParts SplitPath(const char* path);

// "hva", the 40 lower-case hexadecimal digits of the SHA-1 of the archive
// name's base name with ASCII capitals made small, and ".hva".
constexpr std::size_t kLocalArchiveNameLength = 47;

// Writes the local archive name of `archiveName` and a terminator into
// `output`, which holds at least kLocalArchiveNameLength + 1 characters.
void LocalArchiveName(const char* archiveName, char* output);
