// The steps of extracting one entry that ArchiveExtractor and
// ParallelExtractor share (see reader.h for the stream and the safe form):
// reading the fields after its name, the checks of its name and path, the
// folders of its path, and its temporary file. One code for both, so that
// the parallel extractor gives what the serial one gives.
//
// Functions that look at the disk take the name as the archive gives it
// ("\" or "/" between components) and work relative to the current
// directory. Any thread; no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/reader.h"

class PendingFile;

// Decodes the text of a size field: 8 characters, most significant first,
// "A"-"F" for 10-15 and any other character its code (as a signed byte) less
// 48, modulo 2^32. A leading "0x" is dropped first; a text that is then not 8
// characters long gives 0. Lower-case letters are no digits: "a" counts 49.
std::uint32_t ParseHex8(const char* text);

// The stored size field's text as a size: nullptr, or kBadFileSize when it
// is over kMaxEntrySize.
const char* ReadSizeField(const char* field, std::uint32_t* size);
// The method field's text: "raw " exactly, or "zlib" in any letter case;
// nullptr, or kBadCompressionType.
const char* ReadMethodField(const char* field, bool* zlib);

// Reads the fields that follow an entry's name into `info` (its size is
// the stated one: the stored size, or for "zlib" the unpacked size, an
// upper bound), each through `readField(n)`, which gives the next n bytes
// of the stream as a terminated text (shorter at its end). nullptr, or the
// error that ends the archive there; no field after it is read.
template <typename ReadField>
const char* ReadEntryFields(ReadField readField, EntryInfo* info) {
  if (const char* error = ReadSizeField(readField(kSizeFieldSize), &info->storedSize))
    return error;
  if (const char* error = ReadMethodField(readField(kMethodFieldSize), &info->zlib))
    return error;
  info->size = info->storedSize;
  return info->zlib ? ReadSizeField(readField(kSizeFieldSize), &info->size) : nullptr;
}

// The checks of the name before anything is created for it: the name rule
// as the platform's file system compares names, and the Windows path length
// below a current directory of `folderLength` characters. nullptr, or the
// refusal (kRefusedTooLong, or CheckEntryName's text).
const char* RefuseEntryName(const char* name, std::size_t folderLength);

// Makes the folders missing on the entry's path: nullptr, or kRefusedLink
// when a component is a link or junction. A component that is a file, or a
// folder that cannot be made, is the fatal stop "Fatal: Unable to extract
// file: %s".
const char* MakeEntryFolders(const char* name);

// The folder part of the entry's name (up to its last separator), "" for a
// file of the current directory.
std::string EntryFolder(const char* name);
// True when every component of `folder` is there, is a folder and none is
// a link: the entry's path needs nothing made.
bool FolderIsReady(const std::string& folder);

// Creates the entry's temporary file beside its target
// ("<name>.quorvel-tmp", as the platform names it); false when it cannot.
bool OpenEntryFile(PendingFile& output, const char* name);
// Writes the whole content of an entry to its open temporary file (made
// executable when it is a program, see IsExecutableContent) and closes it:
// nullptr, or kWriteFailed.
const char* WriteEntryFile(PendingFile& output, const unsigned char* data, std::size_t size);
