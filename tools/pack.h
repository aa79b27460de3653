// The files an archive is made of, and writing one: what pack does, and
// publish for each archive of a release.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/writer.h"

// One file to pack and the entry name it gets.
struct PackItem {
  std::string name;            // backslash separators
  std::filesystem::path file;  // what is read (a link's target)
  std::string shown;           // the file as the operator named it, for errors
  std::uintmax_t size = 0;     // when collected
};

// Adds `path` (a file, or a directory walked recursively) below `base`.
// Entry names are relative to `base`; a path that leads out of it is a
// problem (see Problem), and so is a symbolic link whose target lies outside
// `base` (one inside packs its target's content under the link's name) or
// that names a folder, and a name the launcher would not write alike on
// every player's machine: the walk goes on, so that every such path is told.
// What lies at or below `output` (the tool's own output, canonical, or
// empty) is left out, so that an archive never packs itself or its release.
void CollectPath(const std::filesystem::path& base, const std::string& path,
                 const std::filesystem::path& output, std::vector<PackItem>& items);

// Sorted by name, each name once.
void SortItems(std::vector<PackItem>& items);

// Names that differ only in letter case are one file where case is ignored
// (Windows): the last archive's entry would silently win on some players'
// machines only; each such pair is a problem. The same name in two archives
// of a release is one file everywhere, and the later archive's content wins.
class CaseCheck {
 public:
  void Add(const PackItem& item);

 private:
  std::map<std::string, PackItem> seen_;
};

// Warns (and goes on) about a name that is longer than most tools on a
// player's machine handle well.
void WarnLongName(const char* what, const std::string& name);

// The whole file, or empty with `problem` set (the path as shown and the
// reason: larger than an entry may be, or not read whole). Any thread.
std::vector<unsigned char> ReadWholeFile(const PackItem& item, std::string& problem);
// The same, failing (Fail) on a problem.
std::vector<unsigned char> ReadWholeFile(const PackItem& item);

// Writes the archive `archiveName` of `items` to `out`, which stays pending
// beside its place until the writer is committed; with `listEntries` each
// entry is printed as `list` prints it. Each is counted on the progress line.
std::unique_ptr<ArchiveWriter> WriteArchive(const std::string& out, const std::string& archiveName,
                                            const std::vector<PackItem>& items, bool listEntries);
