/*
 * Keeps a counter under a mutex; waiters sleep on a condition variable until it differs from the
 * value they read earlier.
 */
#include "base/progress_event.h"

std::uint64_t ProgressEvent::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void ProgressEvent::Wait(std::uint64_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return count_ != seen; });
}

void ProgressEvent::Signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  changed_.notify_all();
}
