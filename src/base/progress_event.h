// ProgressEvent: one count of things that happened, and a wait for the next.
// The install loop waits on it for whatever may let it go on: a worker done
// with an entry, a follower done with its check, a download handed over, a
// stop. A waiter reads Count, looks at its own state, and then waits for
// the count to differ from what it read, so that a signal between the look
// and the wait is not lost. Any thread; its lock is taken alone (never while
// another lock is held by the same thread, so it nests under nothing).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ProgressEvent {
 public:
  // The signals so far.
  std::uint64_t Count();
  // Waits until the count differs from `seen`.
  void Wait(std::uint64_t seen);
  // Something happened: every waiter wakes.
  void Signal();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};
