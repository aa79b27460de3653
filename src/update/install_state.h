// Install state: the record of what the last update left installed, kept in
// the game folder as kInstallStateFileName (base/launcher_files.h).
//
// The release those archives make: the SHA-256 of the command file that
// queued them, the signed serial (0 without a release key), and whether the
// folder is that release whole. An update that changes anything first
// records the release as not complete, and records the new one complete once
// every archive installed: a run cut in between leaves no complete release.
//
// Per archive of that update, in list order: the archive's name, its local
// archive name, the local copy's 24-byte header and FileStamp, the SHA-256
// that a signed manifest gave the copy and that was verified when it was
// installed (empty without one), and for every
// entry it wrote either the installed file's name and stamp (taken once the
// whole update was installed) or, when a later archive of the update wrote
// over that file, the name of that later archive, which then owns the file.
//
// The file is text: a first line naming the format, one line per archive and
// per file, each text a word with "%" and two hexadecimal digits for a byte
// that is no printable ASCII character (an entry name may hold any byte but
// NUL) or for "%" itself, and a last line with the CRC-32 of every byte
// before it.
// A file that is missing, does not parse or fails its checksum holds no
// records, so every archive takes the full path. A file of the format before
// the release was recorded is read with its records and no complete release.
// Worker thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

struct InstalledFile {
  std::string name;  // the entry's name as the archive gives it
  platform::FileStamp stamp;
};

// A file an archive wrote that a later archive of the update wrote over.
struct ShadowedFile {
  std::string name;
  std::string owner;  // the later archive's name
};

struct ArchiveRecord {
  std::string archiveName;  // as the command file queues it
  std::string localName;
  std::string header;           // the local copy's first 24 bytes
  platform::FileStamp archive;  // the local copy
  std::string sha256;           // 32 bytes, the signed digest verified; or empty
  std::vector<InstalledFile> files;
  std::vector<ShadowedFile> shadowed;
};

struct InstalledRelease {
  std::string commandFile;  // the SHA-256 of its command file, 32 bytes; empty: none
  std::int64_t serial = 0;  // its signed serial; 0 unsigned
  bool complete = false;    // the folder is that release whole
};

struct InstallState {
  InstalledRelease release;
  std::vector<ArchiveRecord> archives;
};

// The text of the state file.
std::string FormatInstallState(const InstallState& state);
// False (and an empty state) when `text` is not a whole, undamaged state
// file.
bool ParseInstallState(const std::string& text, InstallState* state);

// The state file at `path`; an empty state when it is missing or damaged.
InstallState LoadInstallState(const char* path);
// Writes the state beside `path` and puts it in its place in one step
// (PendingFile). False, with the system's text in `error`, when that fails;
// the old file is then as it was.
bool SaveInstallState(const char* path, const InstallState& state, std::string* error);
