// Local archive names: the name under which a download server offers an
// archive and under which its copy is kept in the installation folder, and
// the path splitter that the rule rests on.
#pragma once

#include <cstddef>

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
