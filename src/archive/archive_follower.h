// ArchiveFollower: the check of an archive file taken while it is being
// written, on a thread of its own, so that the writer (a download) goes on at
// the network's pace and the file is not read again once it is complete.
//
// The writer tells it how far the file is written (flushed to the file, so
// that another handle sees the bytes); the follower reads up to there with
// its own handle, from the first byte: the 24-byte header, the checksum of
// the body, and with `expected` the whole file's size and SHA-256. The bytes
// it reads were just written, so they come from the system's file cache.
// End gives the final length; Verdict waits for the check and gives what
// CheckArchiveFile would say of the file, and Checked tells without
// waiting (a given ProgressEvent is signalled when the check ends). The follower's handle is closed
// before Verdict returns, so the file may then be renamed (Windows refuses
// that while a handle without delete sharing is open). The methods are called
// one at a time, in order: Wrote by whichever thread writes the file, the
// rest by the writer's owner once those writes are done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "archive/checksum.h"
#include "archive/manifest.h"
#include "base/progress_event.h"
#include "platform/files.h"
#include "platform/threads.h"

class ArchiveFollower {
 public:
  // Follows the file at `path` (opened at the first bytes told of). With
  // `expected` (kept by the caller until Verdict) a signed release's size
  // and SHA-256 must match too. `checked` (nullptr, or kept by the caller
  // while the follower lives) is signalled once the check has ended.
  ArchiveFollower(std::string path, const FileDigest* expected, ProgressEvent* checked = nullptr);
  // Stops reading (at once, between reads) and waits for the thread.
  ~ArchiveFollower();
  ArchiveFollower(const ArchiveFollower&) = delete;
  ArchiveFollower& operator=(const ArchiveFollower&) = delete;

  // The file holds `length` bytes, flushed.
  void Wrote(std::int64_t length);
  // The file is complete at `length` bytes and closed by the writer.
  void End(std::int64_t length);
  // Waits for the check of the complete file (after End).
  ArchiveCheck Verdict();
  // Without waiting: true, with the verdict, once the check has ended
  // (after End; a follower without a thread of its own checks here).
  bool Checked(ArchiveCheck* verdict);

 private:
  void Follow();
  // Reads [done_, target) and adds it; false when the file could not be
  // read (the check then fails).
  bool ReadUpTo(std::int64_t target);

  const std::string path_;
  const FileDigest* const expected_;
  ProgressEvent* const checkedEvent_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t written_ = 0;  // told by the writer
  bool ended_ = false;
  std::atomic<bool> stopping_{false};  // read between reads without the lock
  bool checked_ = false;
  ArchiveCheck verdict_ = ArchiveCheck::kCannotOpen;

  // The follower thread's own, until checked_.
  std::unique_ptr<platform::ReadAtFile> file_;
  bool opened_ = true;  // false when the file could not be opened
  bool failed_ = false;
  std::int64_t done_ = 0;
  char header_[kArchiveHeaderSize] = {};
  ArchiveChecksum checksum_;
  Sha256Stream sha256_;
  std::unique_ptr<unsigned char[]> chunk_;

  platform::OwnedThread thread_;  // joined by the destructor's body
};
