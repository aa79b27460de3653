// The resume record: what a later try needs to ask for the rest of a
// partial download instead of starting over. It lives beside the partial
// file "TMP<name>", as "TMP<name>.resume" (ResumeRecordName), and holds the
// validators the server gave for the copy being fetched (ETag,
// Last-Modified) and the file's first bytes (an archive's 24-byte checksum
// text; none for a file fetched without a prefix).
//
// A record is written as soon as those first bytes have gone to the
// partial file, so that a partial file left by Cancel, a kill or a dropped
// connection has its record on disk; it is removed whenever the partial
// file is removed or put in place. A record that is cut short or
// malformed counts as none, and so does one whose partial file does not
// begin with the record's first bytes.
//
// The file: text lines "quorvel-resume 1", "etag <value>",
// "last-modified <value>", "header <hex digits>", "end". Worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/launcher_files.h"  // kResumeRecordSuffix, appended to the partial file's name

std::string ResumeRecordName(const std::string& temporaryName);

// A validator that may be copied into a request line: 1 to 128 printable
// ASCII characters (spaces inside allowed), so a hostile server cannot
// inject request lines or overrun the request buffer.
bool IsUsableValidator(const std::string& value);

struct ResumeRecord {
  std::string etag;          // empty when the server sent no usable one
  std::string lastModified;  // likewise
  std::string header;        // the file's first bytes

  // The If-Range value: the ETag unless it is a weak one ("W/..."), which
  // If-Range must not use; else Last-Modified; empty when neither serves.
  std::string Validator() const;
};

bool SaveResumeRecord(const std::string& temporaryName, const ResumeRecord& record);
bool LoadResumeRecord(const std::string& temporaryName, ResumeRecord* record);
void RemoveResumeRecord(const std::string& temporaryName);

// Where the download into `temporaryName` can go on: usable when the file
// and a whole record are there, the record gives a validator and holds
// `prefixSize` header bytes, and the file (not empty) begins with them.
struct ResumePoint {
  bool usable = false;
  std::int64_t offset = 0;  // the partial file's length: the first byte to ask for
  ResumeRecord record;
};
ResumePoint FindResumePoint(const std::string& temporaryName, std::int32_t prefixSize);

// Writes the record of a download that starts from zero: the constructor
// removes any earlier record (its partial file is being truncated), Wrote()
// is told every run of bytes written to the partial file and saves the
// record once the first `prefixSize` are in (at once for 0). Unless Keep()
// is called, the destructor removes the record again: declare the recorder
// before the PendingFile, so the partial file goes first. A recorder made
// by Continuing() stands for a record already on disk.
class ResumeRecorder {
 public:
  ResumeRecorder(std::string temporaryName, const std::string& etag,
                 const std::string& lastModified, std::int32_t prefixSize);
  static ResumeRecorder Continuing(std::string temporaryName);
  ~ResumeRecorder();
  ResumeRecorder(ResumeRecorder&& other) noexcept;
  ResumeRecorder(const ResumeRecorder&) = delete;
  ResumeRecorder& operator=(const ResumeRecorder&) = delete;
  ResumeRecorder& operator=(ResumeRecorder&&) = delete;

  void Wrote(const char* data, std::size_t size);
  // True when the record is on disk.
  bool Saved() const { return saved_; }
  // Leaves the record on disk for the next try.
  void Keep() { kept_ = true; }
  // Removes the record now, with its partial file gone (before a fatal
  // stop, which never returns to run the destructor).
  void Discard();

 private:
  explicit ResumeRecorder(std::string temporaryName);
  void Save();

  std::string temporaryName_;
  ResumeRecord record_;
  std::size_t headerSize_ = 0;
  bool wanted_ = false;  // the server gave a validator, so the record can serve
  bool saved_ = false;
  bool kept_ = false;
};
