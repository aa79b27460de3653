// The decrypted archive stream and its extraction into files.
//
// Stream layout: the identifier "Halvora2", then entries, each a 128-byte
// name field (ended by its first NUL or filling all 128 bytes), an 8-digit
// stored size, a 4-byte method ("raw " exactly, or "zlib" in any letter
// case), for "zlib" an 8-digit unpacked size (an upper bound), and the stored
// data. A name field that begins with NUL, or the end of the stream where a
// name would begin, ends the archive. Sizes are at most kMaxEntrySize.
//
// ArchiveReader walks the stream of one archive once, front to back, through
// its own SecureFile, and hands every entry to three virtual operations.
// ArchiveExtractor writes each entry to the file of its name. Worker thread
// only; no locking. Fatal stops (ReportFatal) may unwind in tests, so every
// resource here has an owner.
#pragma once

#include <cstdint>
#include <string>

#include "archive/secure_file.h"
#include "base/pending_file.h"

// Largest stored or unpacked size of an entry.
constexpr std::uint32_t kMaxEntrySize = 100000000;
// Sizes of the stream's fixed fields.
constexpr int kArchiveIdSize = 8;
constexpr int kEntryNameSize = 128;
constexpr int kSizeFieldSize = 8;
constexpr int kMethodFieldSize = 4;
// The stream's identifier.
extern const char kArchiveId[kArchiveIdSize + 1];

// The fields of one entry as stored.
struct EntryInfo {
  bool zlib = false;             // method "zlib" (else "raw ")
  std::uint32_t storedSize = 0;  // bytes of data behind the header fields
  std::uint32_t size = 0;        // the content's size
};

// The key text of an archive: its whole name (directory and extension
// included) cut to 255 characters, with the ASCII capitals made small.
const char* MakeArchiveKeyText(char (&keyText)[256], const char* archiveName);

class ArchiveReader {
 public:
  // Makes the key text (the archive name, at most 255 characters, with ASCII
  // capitals made small) and opens `path` with it; failures there are fatal.
  ArchiveReader(const char* path, const char* name);
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Runs the whole stream: nullptr when it was read to its end, else the
  // static text of the first error, where it stopped: "Bad File ID", "Bad
  // file size", "Bad Compression Type", "Unexpected EOF", "Invalid
  // compressed data"; and, when an operation fails an entry, kRefusedName
  // (BeginEntry gave false), kWriteFailed (EntryData took fewer bytes than it
  // was given) or kNoMemory (the entry's buffers could not be allocated).
  // Entries before the error are complete; those after it are not read. The
  // failing entry gets no EndEntry, and no EntryData unless that was what
  // failed. A refused entry gives RefusalReason() instead of kRefusedName.
  // Call once.
  const char* Extract();

  // The next n bytes of the stream (n cut to 255) as a terminated text in
  // the reader's field buffer, shorter at the end of the stream.
  const char* ReadField(int n);

  // The name of the entry being read: after Extract gave an error, the entry
  // it stopped in; empty when it stopped outside an entry.
  const char* EntryName() const { return entryName_; }

  // The stored fields of the entry being read, complete when EntryData is
  // called (size is then the real content's size).
  const EntryInfo& Entry() const { return entry_; }

  // The key text made from the archive name.
  const char* KeyText() const { return keyText_; }

  static const char kBadFileId[];              // "Bad File ID"
  static const char kBadFileSize[];            // "Bad file size"
  static const char kBadCompressionType[];     // "Bad Compression Type"
  static const char kUnexpectedEof[];          // "Unexpected EOF"
  static const char kInvalidCompressedData[];  // "Invalid compressed data"
  static const char kRefusedName[];            // "Unsafe file name"
  static const char kWriteFailed[];            // "Unable to write file"
  static const char kNoMemory[];               // "Out of memory"

  virtual ~ArchiveReader() = default;

 protected:
  // An entry with this name starts. The text lives in the field buffer and
  // is overwritten by the next field read: copy it if it is needed later.
  // False refuses the entry, which stops the archive.
  virtual bool BeginEntry(const char* name) = 0;
  // The entry's whole content, valid only during the call. Gives the number
  // of bytes taken; fewer than size stops the archive.
  virtual std::int32_t EntryData(const unsigned char* data, std::int32_t size) = 0;
  // The entry is complete.
  virtual void EndEntry() = 0;
  // Why BeginEntry refused the entry, a static text; kRefusedName unless a
  // reader says more.
  virtual const char* RefusalReason() const { return kRefusedName; }

 private:
  const char* ReadEntry();

  char field_[256];
  char keyText_[256];
  char entryName_[kEntryNameSize + 1] = {};
  EntryInfo entry_;
  SecureFile archive_;
};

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

// Writes every entry to the file of its name, relative to the current
// directory, with backslashes or slashes as directory separators on every
// system. Missing folders on the path are created.
//
// Safe form: a name that the name rule refuses (see entry_name.h; compared
// as the platform's file system compares names), whose path with the
// temporary suffix would not fit what the Windows build opens
// (kRefusedTooLong, measured from the current directory), or that has a
// link or junction in any component (kRefusedLink) is refused before
// anything is created: Extract gives RefusalReason() (the caller tells the
// user, naming EntryName() and the archive). An entry is written to a
// temporary file beside its target, "<name>.quorvel-tmp" (created
// exclusively, never through a link), and put in place of the target in
// one step only once all of it has been written and closed; an entry that
// fails leaves the old file untouched and removes its temporary file. A
// replaced file keeps its permission bits; a new one whose content begins
// with "#!" or the ELF magic is made executable (POSIX). A folder on the path
// that is a file, a temporary file that cannot be created, or a complete
// entry that cannot be put in place is the fatal stop "Fatal: Unable to
// extract file: %s".
class ArchiveExtractor : public ArchiveReader {
 public:
  ArchiveExtractor(const char* path, const char* name);
  ~ArchiveExtractor() override;

 protected:
  bool BeginEntry(const char* name) override;
  std::int32_t EntryData(const unsigned char* data, std::int32_t size) override;
  void EndEntry() override;
  const char* RefusalReason() const override { return refusal_; }

 private:
  PendingFile output_;        // the current entry, beside its target
  std::size_t folderLength_;  // of the current directory, for FitsWindowsPath
  const char* refusal_ = kRefusedName;
};
