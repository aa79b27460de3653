#include "download/background_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "archive/archive_follower.h"

BackgroundWriter::BackgroundWriter(std::FILE* file, ArchiveFollower* follower, std::int64_t length)
    : file_(file), follower_(follower), length_(length) {
  thread_.Start([this] { Run(); });
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Waited for as it leaves the buffer it is writing, before any member goes.
  thread_.Join();
}

bool BackgroundWriter::Put(const std::vector<char>& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0)
    return false;
  length_ += static_cast<std::int64_t>(bytes.size());
  // The bytes are in the file, where another handle sees them.
  if (follower_ != nullptr)
    follower_->Wrote(length_);
  return true;
}

std::vector<char> BackgroundWriter::Buffer(std::size_t size) {
  std::vector<char> buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  buffer.resize(size);
  return buffer;
}

bool BackgroundWriter::Write(const void* data, std::size_t size) {
  std::vector<char> buffer = Buffer(size);
  // An empty vector's data() may be null, which memcpy must not be given.
  if (size != 0)
    std::memcpy(buffer.data(), data, size);
  return Write(std::move(buffer));
}

bool BackgroundWriter::Write(std::vector<char> bytes) {
  const std::size_t size = bytes.size();
  // Nothing to write: only the state of the earlier writes to give.
  if (size == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_)
      errno = error_;
    return !failed_;
  }
  if (!thread_.running()) {
    if (failed_)
      return false;
    if (!Put(bytes)) {
      failed_ = true;
      error_ = errno;
    }
    return !failed_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // One buffer alone may exceed the bound: it waits for an empty queue.
  waiting_ = true;
  changed_.wait(lock,
                [&] { return failed_ || queued_ == 0 || queued_ + size <= kBackgroundQueued; });
  waiting_ = false;
  if (failed_) {
    errno = error_;
    return false;
  }
  queue_.push_back(std::move(bytes));
  queued_ += size;
  // A wake-up costs as much as a small write: only an idle writer gets one.
  const bool wake = idle_;
  lock.unlock();
  if (wake)
    changed_.notify_all();
  return true;
}

bool BackgroundWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_ = true;
  changed_.wait(lock, [this] { return failed_ || (queue_.empty() && !writing_); });
  waiting_ = false;
  if (failed_)
    errno = error_;
  return !failed_;
}

void BackgroundWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_ = true;
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    idle_ = false;
    if (stopping_)
      return;
    std::vector<char> buffer = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    const bool written = Put(buffer);
    const int error = errno;
    lock.lock();
    writing_ = false;
    queued_ -= buffer.size();
    if (!written) {
      failed_ = true;
      error_ = error;
      // Nothing after a failed write belongs in the file.
      queue_.clear();
      queued_ = 0;
    } else {
      // Kept for the next Write: no more than the queue's bound is ever
      // held, and a buffer used again costs no fresh pages.
      spare_.push_back(std::move(buffer));
    }
    if (waiting_)
      changed_.notify_all();
  }
}
