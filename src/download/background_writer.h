// BackgroundWriter: the writes of a download's temporary file on a thread of
// its own, so that the receiving thread goes on receiving (and giving the
// extractions their turns) while the system copies the bytes into its file
// cache, which costs as much as the receive itself.
//
// Write queues the bytes and returns; the writer's thread writes
// them in order, flushes, and tells the follower (when there is one) how far
// the file holds them. At most kBackgroundQueued bytes wait at a time: a
// writer that falls behind holds the receiving thread back. A write that
// fails is seen by the next Write or by Drain, which waits for every queued
// write: call it before the file is closed, kept or put in place. The file
// stays the caller's; it must outlive the writer. One thread (the download's)
// calls every method. Without a thread of its own (the system refused one)
// Write writes at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/threads.h"

class ArchiveFollower;

// Bytes queued at most before Write waits for the writer.
constexpr std::size_t kBackgroundQueued = 1024u * 1024;

class BackgroundWriter {
 public:
  // Writes to `file` (open, positioned at its end, which is at `length`),
  // telling `follower` (nullptr, or kept by the caller while the writer
  // lives) of every length written.
  BackgroundWriter(std::FILE* file, ArchiveFollower* follower, std::int64_t length);
  // Drops what is still queued and waits for the write in progress.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // A buffer of `size` bytes to fill and hand to Write: one that the
  // writer is done with when there is one, so that receiving into it costs
  // no copy and no fresh pages.
  std::vector<char> Buffer(std::size_t size);
  // Queues the bytes; false once a write has failed (errno as it set).
  bool Write(std::vector<char> bytes);
  bool Write(const void* data, std::size_t size);
  // Waits until every queued byte is written and flushed; false when a
  // write failed.
  bool Drain();

 private:
  void Run();
  // Writes, flushes and tells the follower; false when the write failed.
  bool Put(const std::vector<char>& bytes);

  std::FILE* const file_;
  ArchiveFollower* const follower_;
  std::int64_t length_;  // written and flushed; the writer's thread's own

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queue_;
  std::vector<std::vector<char>> spare_;  // written buffers, used again
  std::size_t queued_ = 0;                // bytes in queue_
  bool writing_ = false;                  // a buffer is out of the queue, being written
  bool failed_ = false;
  int error_ = 0;  // errno of the failed write
  bool stopping_ = false;
  bool idle_ = false;     // the writer's thread waits for a buffer
  bool waiting_ = false;  // the caller waits for room or for the writes

  platform::OwnedThread thread_;  // joined by the destructor's body
};
