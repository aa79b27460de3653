// ParallelExtractor: ArchiveExtractor's work on a pool of threads.
//
// The calling thread walks the stream (reading only the segments that hold
// the entries' fields) and hands each entry's data to the workers, which read
// and decipher it in pieces, then inflate and write it to its temporary file
// beside the target and close it. The calling thread then takes the entries back in stream
// order: it shows "Extracting - %s", puts the file in place (or gives the
// entry's error) and goes on with the next. So the reports, their order, the
// errors, the fatal stops and the files are those of ArchiveExtractor (see
// reader.h): the same name rule, every entry before an error is in place,
// the failing entry and every entry after it leave their targets untouched,
// and a process ended at any moment leaves every target old or new. An entry
// whose path lacks a folder (or meets a link or a file) waits until every
// entry before it is back, and its folders are made then, as in
// ArchiveExtractor.
//
// Entries in flight are bounded: their buffers (ciphertext, and a zlib
// entry's piece of content, which is inflated into its file a piece at a
// time) total at most kExtractBudget, or one entry alone when it is larger; two entries of one file
// (by platform::FileNameKey) are never in flight together. Only the calling thread reports; fatal
// stops that unwind (tests) wait for the workers first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/segment_reader.h"
#include "platform/worker_pool.h"

// The bytes of entry buffers that may be in flight at once.
constexpr std::size_t kExtractBudget = 48u * 1024 * 1024;

class ParallelExtractor {
 public:
  // Opens `path` with the key text of `name` (fatal stops as SecureFile's).
  // `threads` workers; 0 for one per processor this process may use.
  ParallelExtractor(const char* path, const char* name, int threads = 0);
  ~ParallelExtractor();
  ParallelExtractor(const ParallelExtractor&) = delete;
  ParallelExtractor& operator=(const ParallelExtractor&) = delete;

  // As ArchiveReader::Extract on an ArchiveExtractor. Call once.
  const char* Extract();
  // As ArchiveReader::EntryName.
  const char* EntryName() const { return entryName_; }
  // The entries put in place, in order.
  const std::vector<std::string>& Written() const { return written_; }

 private:
  struct Entry;

  const char* ReadField(int n);
  // Reads the fields of the entry whose name was just read and queues it.
  // False when the entry ends the walk (its error is set).
  bool Scan(Entry& entry);
  // Waits for the first entry in flight and takes it back; its error, or
  // nullptr.
  const char* Retire();
  // Takes entries back until `entry` fits the bounds; an error stops.
  const char* MakeRoom(const Entry& entry);

  char keyText_[256];
  char field_[256];
  char entryName_[kEntryNameSize + 1] = {};
  SegmentReader archive_;
  std::int32_t position_ = 0;  // body offset of the next field
  std::size_t folderLength_;   // of the current directory, for FitsWindowsPath
  std::vector<std::string> written_;

  std::mutex mutex_;  // guards the entries' `done`
  std::condition_variable finished_;
  std::deque<std::unique_ptr<Entry>> inFlight_;  // in stream order
  std::size_t inFlightBytes_ = 0;
  std::multiset<std::string> inFlightKeys_;
  platform::WorkerPool pool_;  // last: stopped before the entries go
};
