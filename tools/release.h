// A published release folder as the tool reads it back: halvoran.lc and the
// archives it queues, each read through the launcher's own reader.
//
// Besides the keyword lines the launcher acts on, the tool keeps two kinds
// of comment lines in halvoran.lc (the launcher skips every line that starts
// with ";"): "; release N", the number of the release, and "; patch PATCH
// BASE" for each archive that carries the files changed or added since its
// base archive BASE was last written whole. A folder without a release line
// is release 1; one written by an older tool has no patches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The content of one file: its size and SHA-256 digest.
struct FileDigest {
  std::uintmax_t size = 0;
  std::string sha256;  // 32 bytes
  bool operator==(const FileDigest& other) const {
    return size == other.size && sha256 == other.sha256;
  }
  bool operator!=(const FileDigest& other) const { return !(*this == other); }
};

// The digest of the bytes; false when libcrypto fails. Any thread.
bool DigestOf(const unsigned char* data, std::size_t size, FileDigest& digest);

// Entry name -> content; for an archive that holds a name twice, the later
// entry (the one extraction leaves on disk).
using FileMap = std::map<std::string, FileDigest>;

// One archive queued by a "win32-x86-update" line.
struct ReleaseArchive {
  std::string name;         // the archive name
  std::string local;        // its local archive name, the file in the folder
  std::string patchOf;      // the base archive's name, for a patch; else empty
  std::uintmax_t size = 0;  // bytes of the archive file
  std::string header;       // its first 24 bytes (what the launcher compares)
  FileMap files;
};

struct Release {
  std::filesystem::path folder;
  int number = 1;
  std::vector<ReleaseArchive> archives;  // in queueing order
  std::vector<std::string> deletes;      // "win32-x86-delete" arguments
  std::uintmax_t commandFileSize = 0;

  const ReleaseArchive* Find(const std::string& name) const;
  // The archive (not a patch) that is `name` or a renamed version of it
  // (see RenamedArchive), or nullptr.
  const ReleaseArchive* FindVersion(const std::string& name) const;
  // The patch queued for the base archive `base`, or nullptr.
  const ReleaseArchive* PatchOf(const std::string& base) const;
  // What a player holds after installing the release: every archive's files,
  // later archives over earlier ones.
  FileMap InstalledFiles() const;
};

// Reads halvoran.lc of `folder` and every archive it queues (on all
// processors, with a progress line), which must be there under its local
// name and verify; fails (Fail) saying what is wrong, for every archive
// that is.
Release ReadRelease(const std::filesystem::path& folder);

// Reads only halvoran.lc of `folder`: its archives' names (sizes, headers
// and files left empty), deletes and release number; fails as ReadRelease.
Release ReadCommandFileOf(const std::filesystem::path& folder);

// An archive file that a published halvoran.lc names never changes its
// bytes: a launcher that began with that release, or a cache, may still be
// fetching it. An archive whose content changes is published under a new
// name, its release number inserted before the extension ("Maps-r3.pak";
// `attempt` > 0 adds "-attempt" when that name's local file is taken). The
// archive name is the key of its cipher and gives its local name, so both
// change with it.
std::string RenamedArchive(const std::string& name, int number, int attempt);
// Whether `candidate` is `name` or one of its renamed versions.
bool IsVersionOf(const std::string& candidate, const std::string& name);

// The comment lines named above, as the tool writes them.
std::string ReleaseLine(int number);
std::string PatchLine(const std::string& patch, const std::string& base);
