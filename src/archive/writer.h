// ArchiveWriter: makes archive files in the form that ArchiveReader and
// SecureFile read (see reader.h and secure_file.h): the stream identifier,
// the entries, an all-NUL name field that ends the stream, enciphered
// segment by segment with the archive's key text, behind the checksum
// header. Used by the operator's tool and by tests; it reports nothing to
// the user, every failure is an error text.
//
// The archive is written to "<path>.quorvel-tmp" and put in place of `path`
// by Finish only when all of it has been written; a writer destroyed before
// Finish removes its temporary file. One thread at a time.
#pragma once

#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/checksum.h"
#include "archive/reader.h"
#include "archive/secure_file.h"
#include "archive/stdio_file.h"

enum class EntryMethod {
  kSmaller,  // zlib unless "raw " is smaller
  kRaw,
  kZlib,
};

class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Starts the archive that will be published as `archiveName` (which gives
  // the key text) at `path`.
  bool Open(const char* path, const char* archiveName);
  // Adds one entry; `info` (if given) receives what was stored. The name must be one the launcher
  // extracts: 1 to 128 characters, inside the installation folder; at most kMaxEntrySize bytes of
  // content and of stored data.
  bool AddEntry(const char* name, const unsigned char* data, std::size_t size, EntryMethod method,
                EntryInfo* info = nullptr);
  // Ends the stream, writes the header and puts the file in place.
  bool Finish();

  // Why the last call failed.
  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string error);
  void Put(const void* data, std::size_t size);
  void PutSizeField(std::uint32_t value);
  void FlushSegment();

  BF_KEY key_;
  StdioFile file_;
  std::string path_;
  std::string temporary_;
  unsigned char segment_[kSegmentSize];
  std::size_t fill_ = 0;  // plaintext bytes waiting in segment_
  ArchiveChecksum checksum_;
  bool writeFailed_ = false;
  std::string error_;
};
