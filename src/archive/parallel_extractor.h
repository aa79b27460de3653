// ParallelExtractor: ArchiveExtractor's work on a pool of threads.
//
// The calling thread walks the stream (reading only the segments that hold
// the entries' fields) and hands each entry's data to the workers, which read
// and decipher it in pieces, then inflate and write it to its temporary file
// beside the target and close it; a worker puts an entry's file in place
// once every entry before it in the archive is in place (the placement
// cursor), none after an entry that failed, and none at all once the update
// stops (ExtractionBounds::stopped). The calling thread takes the entries back in stream
// order: it shows "Extracting - %s", gives the entry's error or the fatal
// stop of a file that could not be put in place, and goes on with the next.
// So the reports, their order, the errors, the fatal stops and the files are those of
// ArchiveExtractor (see reader.h): the same name rule, every entry before an error is in place, the
// failing entry and every entry after it leave their targets untouched, and a process ended at any
// moment leaves every target old or new. The folders an entry's path lacks are made by the
// walk as soon as it reads the entry's name, without waiting for the entries in flight, unless
// one of them (of any archive sharing the bounds) is to be a file on that path, or a file already
// stands there: then the entry waits until every entry before it is back, and its folders are
// made (or the fatal stop comes) then, as in ArchiveExtractor. A folder may so be made before an
// earlier entry fails or the process ends: it stays, empty, as one of ArchiveExtractor's would.
//
// Entries in flight are bounded: their buffers (ciphertext, and a zlib
// entry's piece of content, which is inflated into its file a piece at a
// time) total at most kExtractBudget, or one entry alone when it is larger; two entries of one file
// (by platform::FileNameKey) are never in flight together. Only the calling thread reports; fatal
// stops that unwind (tests) wait for the workers first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/reader.h"
#include "archive/segment_reader.h"
#include "base/progress_event.h"
#include "platform/threads.h"

// The bytes of entry buffers that may be in flight at once.
constexpr std::size_t kExtractBudget = 48u * 1024 * 1024;

// What the entries in flight hold, shared by the extractors of one update
// so that an archive's extraction may begin while the one before it ends:
// their buffers' bytes and the platform::FileNameKeys of their files (the
// thread that advances the extractors alone uses them), the event their
// workers signal, and the stop of the update.
struct ExtractionBounds {
  std::size_t bytes = 0;
  std::unordered_multiset<std::string> keys;
  // Signalled by a worker done with an entry (after it placed what it
  // could), with its extractor's lock held; nullptr: nobody waits on one.
  ProgressEvent* progress = nullptr;
  // Set once (any thread): from then on no worker puts an entry in place,
  // so the entries placed are those before some point of each archive. The
  // extractors are then destroyed, which drops the rest with their
  // temporary files.
  std::atomic<bool> stopped{false};

  // A worker is done with an entry.
  void Tell();
};

class ParallelExtractor {
 public:
  // Opens `path` with the key text of `name` (fatal stops as SecureFile's).
  // Its tasks go to `workers` (a pool kept by the caller while the
  // extractor lives, shared by an update's extractions), or without it to a
  // pool of its own of `threads` workers (0: one per processor this process
  // may use). With `shared`, the bounds are those of every extractor given
  // it (nullptr: its own). Extractors that share bounds run on one thread; a later one
  // may begin only once the walk of every earlier one is over (Walked), and
  // only the earliest of them may be advanced with `block`: so an entry
  // never waits for a later archive's entry of the same file, and a file
  // that two archives write ends as the later one has it.
  ParallelExtractor(const char* path, const char* name, int threads = 0,
                    ExtractionBounds* shared = nullptr, platform::WorkerPool* workers = nullptr);
  ~ParallelExtractor();
  ParallelExtractor(const ParallelExtractor&) = delete;
  ParallelExtractor& operator=(const ParallelExtractor&) = delete;

  // As ArchiveReader::Extract on an ArchiveExtractor: the whole extraction,
  // or the rest of it after Advance.
  const char* Extract();
  // Goes on with the extraction as far as it can without waiting for a
  // worker, or, with `block`, to its end. True once it has ended; its result
  // (as Extract's) is then Result(). The calling thread may do other work
  // between calls (a download), while the workers go on.
  bool Advance(bool block);
  const char* Result() const { return result_; }
  // True once every entry has been read from the archive (or the
  // extraction has ended): what is left is taking them back.
  bool Walked() const { return !walking_ || ended_; }
  // As ArchiveReader::EntryName.
  const char* EntryName() const { return entryName_; }
  // The entries put in place, in order.
  const std::vector<std::string>& Written() const { return written_; }

 private:
  struct Entry;
  // Where the walk stands with the entry whose name was read last.
  enum class Stage {
    kFolders,  // its folders are made once every entry before it is back
    kFields,   // its fields are to be read
    kQueue,    // it goes to the workers once it fits the bounds
    kLast,     // refused or failed: the walk ends at it, once it fits
  };

  const char* ReadField(int n);
  // True when every folder on the path of `name` is there and none of them
  // is a link (known from an earlier entry, or looked at now).
  bool FoldersAreReady(const char* name);
  // False when an entry in flight (of any extractor sharing the bounds) is
  // a file on the path of `folder`, which its folders must wait for.
  bool FolderIsFree(const std::string& folder) const;
  // Where the walk goes with a new entry whose name passed its checks: on
  // to its fields, its folders made at once when they are free (a link on
  // the path refuses it: kLast), or to wait for its turn (kFolders).
  Stage FolderStage(Entry& entry);
  // The name checks of ArchiveExtractor::BeginEntry; false (the entry
  // refused) when they fail.
  bool CheckName(Entry& entry);
  // Makes the folders of the entry's path; false (refused) when one is a
  // link. A component that is a file is a fatal stop.
  bool MakeFolders(Entry& entry);
  // Reads the fields after the name; false when they end the walk (the
  // entry's error is set).
  bool ReadFields(Entry& entry);
  // One entry further in the walk; false when that would wait for a worker
  // and `block` is not set.
  bool Walk(bool block);
  // Whether the entry may go in flight now, and if not, what it waits for.
  enum class Room { kFits, kSameFile, kCount, kBytes };
  Room RoomFor(const Entry& entry) const;
  // Gives back the budget of the entries in flight that their workers are
  // done with (their buffers are gone). With `block`, waits first for one
  // of them or for the first entry in flight. True when it freed any.
  bool Reclaim(bool block);
  // Moves freed_ into the bounds; with mutex_ held, or the workers gone.
  void TakeFreed();
  // Puts the entry in flight, counted against the bounds.
  Entry* Hold(std::unique_ptr<Entry> entry);
  // On a worker, with mutex_ held by `lock`: puts the entry at the cursor
  // in place if it is done, moves the cursor past it, and so on up to one
  // that is not done; an entry that fails to be placed ends the placing.
  // Wakes nobody: its caller does, once.
  void PlaceAtCursor(std::unique_lock<std::mutex>& lock);
  // True once the cursor has passed the entry: put in place or found not
  // to be. With mutex_ held.
  bool Settled(const Entry& entry) const;
  // Holds the entry and hands it to the workers: a large one at once, in
  // pieces, a small one with the batch.
  void Queue(std::unique_ptr<Entry> entry);
  // Hands the batch of small entries to the workers as one task. Called
  // before anything that looks at or waits for the entries in flight.
  void Flush();
  // On a worker, once its task is over: the `count` entries written by it
  // (none for a piece of an entry that others finish) are done; they are
  // placed if their turn came.
  void Finish(Entry* const* entries, std::size_t count);
  bool FrontIsBack();
  // Waits for the first entry in flight and takes it back; its error, or
  // nullptr.
  const char* Retire();
  void End(const char* error);
  // Drops the extractor's tasks that have not started and waits for those
  // that have, then drops the entries in flight and their part of the
  // bounds.
  void ReleaseInFlight();

  char keyText_[256];
  char field_[256];
  char entryName_[kEntryNameSize + 1] = {};
  SegmentReader archive_;
  std::int32_t position_ = 0;  // body offset of the next field
  std::size_t folderLength_;   // of the current directory, for FitsWindowsPath
  std::vector<std::string> written_;
  std::set<std::string> readyFolders_;  // as the archive names them
  bool started_ = false;
  bool walking_ = true;
  bool ended_ = false;
  const char* result_ = nullptr;
  std::unique_ptr<Entry> next_;  // read, not yet in flight
  std::vector<Entry*> batch_;    // held, not yet handed to the workers
  std::size_t batchBytes_ = 0;   // their stored bytes
  std::uint64_t held_ = 0;       // entries held so far: the next one's number
  Stage stage_ = Stage::kFields;

  // Guards the entries' `done` and `placed`, the placing (cursor_, blocked_,
  // placing_), freed_, tasks_, and changes to inFlight_ (the calling thread
  // pushes and pops under it; the workers look up the entry at the cursor).
  // Taken by the calling thread and the workers; the progress event's lock
  // nests under it.
  std::mutex mutex_;
  // The placement cursor: the number of the first entry not yet put in
  // place or found not to be; every entry before it is settled.
  std::uint64_t cursor_ = 0;
  bool blocked_ = false;  // an entry failed to be placed: none after it is
  bool placing_ = false;  // a worker is placing (the others leave it theirs)
  // The budget bytes of the entries whose workers are done, not yet given
  // back to bounds_ (the calling thread does that, Reclaim).
  std::size_t freed_ = 0;
  std::size_t tasks_ = 0;  // submitted to the pool and not over
  std::condition_variable finished_;
  std::deque<std::unique_ptr<Entry>> inFlight_;  // in stream order
  ExtractionBounds ownBounds_;
  ExtractionBounds* bounds_;
  std::unique_ptr<platform::WorkerPool> ownPool_;  // when given none
  platform::WorkerPool* pool_;
};
