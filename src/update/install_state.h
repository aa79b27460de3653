// Install state: the record of what the last update left installed, kept in
// the game folder as kInstallStateFileName (base/launcher_files.h).
//
// Per archive of that update, in list order: the archive's name, its local
// archive name, the local copy's 24-byte header and FileStamp, and for every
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
// records, so every archive takes the full path. Worker thread only.
#pragma once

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
  std::vector<InstalledFile> files;
  std::vector<ShadowedFile> shadowed;
};

// The text of the state file.
std::string FormatInstallState(const std::vector<ArchiveRecord>& records);
// False (and no records) when `text` is not a whole, undamaged state file.
bool ParseInstallState(const std::string& text, std::vector<ArchiveRecord>* records);

// The records of the state file at `path`; none when it is missing or
// damaged.
std::vector<ArchiveRecord> LoadInstallState(const char* path);
// Writes the records beside `path` and puts them in its place in one step
// (PendingFile). False, with the system's text in `error`, when that fails;
// the old file is then as it was.
bool SaveInstallState(const char* path, const std::vector<ArchiveRecord>& records,
                      std::string* error);
