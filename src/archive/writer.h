// Writers of archive files, the inverse of SecureFile and ArchiveReader.
//
// SecureFileWriter writes an archive file from its plaintext body: the
// checksum header, then the body enciphered segment by segment with the key
// text (see secure_file.h). ArchiveWriter builds the decrypted archive stream
// on it (see reader.h): the identifier, the entries, and an all-NUL name
// field that ends the stream. Used by the operator's tool and by tests; they
// report nothing to the user, every failure is an error text.
//
// The file is written to "<path>.quorvel-tmp" (a PendingFile) and put in
// place of `path` by Finish (or Complete, then Commit) only when all of it
// has been written; a writer
// destroyed before Finish, or a process that ends through exit() meanwhile,
// removes its temporary file. One thread at a time.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/checksum.h"
#include "archive/reader.h"
#include "archive/secure_file.h"
#include "base/pending_file.h"

class SecureFileWriter {
 public:
  SecureFileWriter() = default;
  ~SecureFileWriter();
  SecureFileWriter(const SecureFileWriter&) = delete;
  SecureFileWriter& operator=(const SecureFileWriter&) = delete;

  // Starts the file at `path`, enciphered with `key` (a terminated text,
  // used as SecureFile uses it).
  bool Open(const char* path, const char* key);
  // Appends plaintext to the body. A failed write shows in Finish.
  void Write(const void* data, std::size_t size);
  // Writes the last segment and the header and closes the file, which stays
  // pending beside its target (removed when the writer goes).
  bool Complete();
  // Puts the completed file in place.
  bool Commit();
  // Complete, then Commit.
  bool Finish();

  bool IsOpen() const { return file_.file() != nullptr; }
  // Why the last call failed.
  const std::string& Error() const { return error_; }

 private:
  void FlushSegment();

  BF_KEY key_;
  PendingFile file_;
  unsigned char segment_[kSegmentSize];
  std::size_t fill_ = 0;  // plaintext bytes waiting in segment_
  ArchiveChecksum checksum_;
  bool writeFailed_ = false;
  std::string error_;
};

enum class EntryMethod {
  kSmaller,  // zlib unless "raw " is smaller
  kRaw,
  kZlib,
};

class ArchiveWriter {
 public:
  // Starts the archive that will be published as `archiveName` (which gives
  // the key text) at `path`.
  bool Open(const char* path, const char* archiveName);
  // Adds one entry; `info` (if given) receives what was stored. The name
  // must be one the launcher extracts on every system (CheckEntryName with
  // letter case ignored) and at most 128 characters long; at most kMaxEntrySize bytes of content
  // and of stored data.
  bool AddEntry(const char* name, const unsigned char* data, std::size_t size, EntryMethod method,
                EntryInfo* info = nullptr);
  // Ends the stream and writes the header; the file stays pending beside its
  // target until Commit (so that several files can be put in place only once
  // all of them are complete).
  bool Complete();
  // Puts the completed file in place.
  bool Commit();
  // Complete, then Commit.
  bool Finish();

  // Why the last call failed.
  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string error);
  void PutSizeField(std::uint32_t value);

  SecureFileWriter file_;
  std::string error_;
};
