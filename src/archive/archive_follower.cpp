/*
 * Checks an archive while its writer is still producing it, on a second thread that reads behind
 * the writer. Wrote and End publish the length under the mutex and wake Follow, which has ReadUpTo
 * feed the new bytes to the header copy, the checksum and, with an expected digest, the SHA-256.
 * After the final length Follow settles the verdict, which Verdict and Checked hand out. Where no
 * thread runs, those two call Follow themselves.
 */
#include "archive/archive_follower.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/files.h"

namespace {

constexpr std::size_t kFollowChunk = 64 * 1024;

}  // namespace

ArchiveFollower::ArchiveFollower(std::string path, const FileDigest* expected,
                                 ProgressEvent* checked)
    : path_(std::move(path)),
      expected_(expected),
      checkedEvent_(checked),
      chunk_(new (std::nothrow) unsigned char[kFollowChunk]) {
  // Without a thread of its own the whole file is checked in Verdict.
  thread_.Start([this] { Follow(); });
}

ArchiveFollower::~ArchiveFollower() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The thread closes its handle as it leaves, before any member goes.
  thread_.Join();
}

void ArchiveFollower::Wrote(std::int64_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = length;
  }
  changed_.notify_all();
}

void ArchiveFollower::End(std::int64_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = length;
    ended_ = true;
  }
  changed_.notify_all();
}

ArchiveCheck ArchiveFollower::Verdict() {
  if (!thread_.running() && !checked_)
    Follow();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return checked_; });
  return verdict_;
}

bool ArchiveFollower::Checked(ArchiveCheck* verdict) {
  // Without a thread, Follow run before End would block this call in its wait, so ended_ is tested
  // first.
  if (!thread_.running() && !checked_ && ended_)
    Follow();
  std::lock_guard<std::mutex> lock(mutex_);
  if (checked_)
    *verdict = verdict_;
  return checked_;
}

bool ArchiveFollower::ReadUpTo(std::int64_t target) {
  if (failed_ || chunk_ == nullptr)
    return false;
  if (file_ == nullptr) {
    // Each read names its offset: nothing reads ahead to the file's
    // current end and takes it for the end.
    file_.reset(new platform::ReadAtFile);
    if (!file_->Open(path_.c_str())) {
      file_.reset();
      opened_ = false;
      return false;
    }
  }
  while (done_ < target) {
    if (stopping_)
      return false;
    std::size_t want = kFollowChunk;
    // With 100000 bytes told of and none read, the passes take 65536 and then 34464, never going
    // past what the writer has flushed.
    if (static_cast<std::int64_t>(want) > target - done_)
      want = static_cast<std::size_t>(target - done_);
    const std::size_t got = file_->ReadAt(done_, chunk_.get(), want);
    if (got != want)
      return false;
    const unsigned char* bytes = chunk_.get();
    std::size_t size = got;
    // The header may arrive in pieces: if 10 bytes come first, the next pass copies 14 more, and
    // only what follows them enters the checksum. The SHA-256 covers the header too, so it takes
    // the whole chunk.
    if (done_ < kArchiveHeaderSize) {
      std::size_t take = static_cast<std::size_t>(kArchiveHeaderSize - done_);
      if (take > size)
        take = size;
      std::memcpy(header_ + done_, bytes, take);
      bytes += take;
      size -= take;
    }
    checksum_.AddBytes(bytes, size);
    if (expected_ != nullptr)
      sha256_.Add(chunk_.get(), got);
    done_ += static_cast<std::int64_t>(got);
  }
  return true;
}

void ArchiveFollower::Follow() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || ended_ || written_ > done_; });
    if (stopping_) {
      file_.reset();
      return;
    }
    const std::int64_t target = written_;
    // Taken together with the target under one lock. If End arrives during the read, last is still
    // false and another round picks up the remaining bytes.
    const bool last = ended_;
    lock.unlock();
    if (!ReadUpTo(target))
      failed_ = true;
    lock.lock();
    if (last && target == written_)
      break;
  }
  lock.unlock();
  ArchiveCheck verdict;
  if (failed_) {
    verdict = opened_ ? ArchiveCheck::kMismatch : ArchiveCheck::kCannotOpen;
  } else if (done_ < kArchiveHeaderSize) {
    verdict = ArchiveCheck::kTooShort;
  } else if (!HeaderMatches(header_, checksum_)) {
    verdict = ArchiveCheck::kMismatch;
  } else {
    verdict = ArchiveCheck::kVerifies;
    if (expected_ != nullptr) {
      FileDigest whole;
      if (!sha256_.Finish(whole) || !SameDigest(whole, *expected_))
        verdict = ArchiveCheck::kNotAsSigned;
    }
  }
  // Closed before the verdict is out: the file is renamed next.
  file_.reset();
  lock.lock();
  verdict_ = verdict;
  // Set along with verdict_ under the lock and before the signal, so whoever the event wakes finds
  // the result through Checked.
  checked_ = true;
  changed_.notify_all();
  if (checkedEvent_ != nullptr)
    checkedEvent_->Signal();
}
