#include "archive/parallel_extractor.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "archive/entry_extraction.h"
#include "archive/entry_name.h"
#include "base/pending_file.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "report/report.h"

namespace {

// Entries in flight at most, whatever their size: each holds two names and,
// until it is taken back, its temporary file.
constexpr std::size_t kMaxInFlight = 1024;
// An entry's segments are read and deciphered in pieces of this size, each a task of
// its own, so that one large entry keeps every thread busy.
constexpr std::size_t kDecipherPiece = 256 * kSegmentSize;
// The piece of a zlib entry's content inflated and written at a time.
constexpr std::size_t kInflateChunk = 256 * 1024;
// Entries of one piece are handed to the workers in batches of at most this
// many entries and stored bytes, one task each: a task's hand-off, wake-up
// and placing cost about as much as writing a small file.
constexpr std::size_t kBatchEntries = 64;
constexpr std::size_t kBatchBytes = 256 * 1024;

// The piece a zlib entry of `unpackedSize` bytes is inflated into: no
// larger than the entry and one byte more, which is enough to see a stream
// that gives more than it states. A small file's piece is small, so that it
// comes from the heap rather than a mapping of its own made and unmade by
// each worker (which serializes them on the process's address space).
std::size_t InflatePieceSize(std::uint32_t unpackedSize) {
  return unpackedSize < kInflateChunk ? std::size_t{unpackedSize} + 1 : kInflateChunk;
}

}  // namespace

// One entry from its fields to its file. Filled by the calling thread; the
// worker writes `output` and the results and then sets `done` under the
// extractor's lock. The entry is put in place by whichever worker finds it
// done at the placement cursor (its own, or the one that placed the entry
// before it), which sets `placed` and moves the cursor past it; from there
// on only the calling thread touches it.
struct ParallelExtractor::Entry {
  std::string name;             // as the archive gives it
  std::string key;              // platform::FileNameKey of the name
  const char* error = nullptr;  // found while walking, or by the worker
  bool refused = false;         // the name was refused: nothing to open
  bool queued = false;          // handed to a worker
  bool zlib = false;
  std::uint32_t storedSize = 0;
  std::uint32_t unpackedSize = 0;
  CipherRange data;
  std::size_t bytes = 0;               // buffers counted against the budget
  std::atomic<std::size_t> pieces{0};  // pieces still to decipher
  // Results of the worker.
  bool opened = false;
  PendingFile output;
  std::uint64_t number = 0;  // its place in the stream: 0 for the first held
  // Under the extractor's lock.
  bool done = false;    // written and closed (or failed): its budget is free
  bool placed = false;  // its file replaced the target (once the cursor passed it)

  // Whether a worker puts it in place: nothing went wrong with it.
  bool Placeable() const { return opened && error == nullptr && !refused; }

  // Inflates (or copies) and writes the deciphered entry to its temporary
  // file, and closes it.
  void Write();
  // Inflates the deciphered `content` into the open temporary file; the
  // entry's error, or nullptr.
  const char* Inflate(const unsigned char* content);
};

const char* ParallelExtractor::Entry::Inflate(const unsigned char* content) {
  const std::size_t piece = InflatePieceSize(unpackedSize);
  // Each worker keeps its largest piece for the entries after it: a fresh
  // one would be zeroed by the system, entry after entry.
  thread_local std::unique_ptr<unsigned char[]> kept;
  thread_local std::size_t keptSize = 0;
  if (keptSize < piece) {
    kept.reset(new (std::nothrow) unsigned char[piece]);
    keptSize = kept == nullptr ? 0 : piece;
  }
  unsigned char* const chunk = kept.get();
  z_stream stream{};
  if (chunk == nullptr || inflateInit(&stream) != Z_OK)
    return ArchiveReader::kNoMemory;
  stream.next_in = const_cast<unsigned char*>(content);
  stream.avail_in = storedSize;
  std::uint32_t produced = 0;
  const char* error = nullptr;
  for (bool first = true;; first = false) {
    stream.next_out = chunk;
    stream.avail_out = static_cast<uInt>(piece);
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = piece - stream.avail_out;
    // As uncompress into a buffer of the stated size: a stream that is cut
    // short, damaged, or needs more room than that is no entry (bytes after
    // its end are ignored).
    if ((result != Z_OK && result != Z_STREAM_END) || got > unpackedSize - produced) {
      error = ArchiveReader::kInvalidCompressedData;
      break;
    }
    produced += static_cast<std::uint32_t>(got);
    if (first)
      output.SetExecutable(IsExecutableContent(chunk, got));
    if (std::fwrite(chunk, 1, got, output.file()) != got) {
      error = ArchiveReader::kWriteFailed;
      break;
    }
    if (result == Z_STREAM_END)
      break;
  }
  inflateEnd(&stream);
  return error;
}

void ParallelExtractor::Entry::Write() {
  // The walk found the folders ready; the target itself is looked at here,
  // off the walking thread: a link there is refused, and what cannot be
  // looked at stops the extraction when the entry's turn comes (it is not
  // opened).
  switch (platform::CheckPathComponents(name.c_str(), false)) {
    case platform::PathState::kReady:
      break;
    case platform::PathState::kLink:
      refused = true;
      error = kRefusedLink;
      return;
    case platform::PathState::kBlocked:
      return;
  }
  opened = OpenEntryFile(output, name.c_str());
  if (!opened)
    return;
  const unsigned char* content = data.bytes.get() + data.offset;
  if (!zlib) {
    error = WriteEntryFile(output, content, storedSize) ? nullptr : ArchiveReader::kWriteFailed;
    return;
  }
  // Inflated a piece at a time into the file: only the stored bytes are
  // held whole.
  error = Inflate(content);
  // A full disk often shows only when the last buffered bytes are flushed.
  if (!output.Close() && error == nullptr)
    error = ArchiveReader::kWriteFailed;
}

void ExtractionBounds::Tell() {
  if (progress != nullptr)
    progress->Signal();
}

ParallelExtractor::ParallelExtractor(const char* path, const char* name, int threads,
                                     ExtractionBounds* shared, platform::WorkerPool* workers)
    : archive_(path, MakeArchiveKeyText(keyText_, name)),
      folderLength_(platform::CurrentDirectory().size()),
      bounds_(shared != nullptr ? shared : &ownBounds_),
      ownPool_(workers != nullptr ? nullptr
                                  : new platform::WorkerPool(
                                        threads > 0 ? threads : platform::UsableProcessorCount())),
      pool_(workers != nullptr ? workers : ownPool_.get()) {}

ParallelExtractor::~ParallelExtractor() {
  ReleaseInFlight();
}

const char* ParallelExtractor::ReadField(int n) {
  if (n > 255)
    n = 255;
  std::memset(field_, 0, sizeof field_);
  const std::int32_t got = archive_.ReadPlain(position_, field_, n);
  position_ += got;
  field_[got] = '\0';
  return field_;
}

bool ParallelExtractor::FoldersAreReady(const char* name) {
  const std::string folder = EntryFolder(name);
  if (folder.empty() || readyFolders_.count(folder) != 0)
    return true;
  // Every folder on the path is there and none is a link: nothing is
  // created for the entry, and nothing an entry writes changes that (a file
  // cannot be put in place of a folder), so the answer holds for the rest
  // of the extraction.
  if (!FolderIsReady(folder))
    return false;
  readyFolders_.insert(folder);
  return true;
}

bool ParallelExtractor::FolderIsFree(const std::string& folder) const {
  // Every folder on the path, from the first, by the key of its file.
  for (std::size_t cut = 0; cut != std::string::npos; ++cut) {
    cut = folder.find_first_of("\\/", cut);
    const std::string prefix = folder.substr(0, cut);
    if (bounds_->keys.count(platform::FileNameKey(prefix.c_str())) != 0)
      return false;
    if (cut == std::string::npos)
      break;
  }
  return true;
}

ParallelExtractor::Stage ParallelExtractor::FolderStage(Entry& entry) {
  const char* name = entry.name.c_str();
  if (FoldersAreReady(name))
    return Stage::kFields;
  const std::string folder = EntryFolder(name);
  // A folder made now cannot meet a file that an entry in flight is yet to
  // put in place, and nothing an entry writes changes what stands on the
  // path: the folders are made at once, whatever else is in flight, as
  // they would be in the entry's turn.
  if (!FolderIsFree(folder))
    return Stage::kFolders;
  switch (platform::CheckPathComponents(name, true)) {
    case platform::PathState::kReady:
      readyFolders_.insert(folder);
      return Stage::kFields;
    case platform::PathState::kLink:
      entry.error = kRefusedLink;
      entry.refused = true;
      return Stage::kLast;
    case platform::PathState::kBlocked:
      break;
  }
  // A file on the path: the fatal stop comes in the entry's turn, once
  // every entry before it is back.
  return Stage::kFolders;
}

bool ParallelExtractor::CheckName(Entry& entry) {
  // ArchiveExtractor::BeginEntry's checks, before the entry's fields.
  entry.error = RefuseEntryName(entry.name.c_str(), folderLength_);
  entry.refused = entry.error != nullptr;
  return !entry.refused;
}

bool ParallelExtractor::MakeFolders(Entry& entry) {
  entry.error = MakeEntryFolders(entry.name.c_str());
  entry.refused = entry.error != nullptr;
  return !entry.refused;
}

bool ParallelExtractor::ReadFields(Entry& entry) {
  EntryInfo fields;
  entry.error = ReadEntryFields([this](int n) { return ReadField(n); }, &fields);
  if (entry.error != nullptr)
    return false;
  entry.zlib = fields.zlib;
  entry.storedSize = fields.storedSize;
  entry.unpackedSize = fields.size;
  const std::int32_t stored = static_cast<std::int32_t>(entry.storedSize);
  if (static_cast<std::int64_t>(position_) + stored > archive_.BodySize()) {
    entry.error = ArchiveReader::kUnexpectedEof;
    return false;
  }
  if (!archive_.ReadCipher(position_, stored, &entry.data)) {
    entry.error = ArchiveReader::kNoMemory;
    return false;
  }
  position_ += stored;
  entry.bytes = entry.data.size + 1 + (entry.zlib ? InflatePieceSize(entry.unpackedSize) : 0);
  return true;
}

const char* ParallelExtractor::Retire() {
  Flush();
  std::unique_ptr<Entry> entry;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (inFlight_.front()->queued) {
      // Its bytes were given back with its worker's end (freed_).
      finished_.wait(lock, [this] { return Settled(*inFlight_.front()); });
      TakeFreed();
    } else {
      bounds_->bytes -= inFlight_.front()->bytes;
    }
    // Under the lock: the workers look up the entry at the cursor here.
    entry = std::move(inFlight_.front());
    inFlight_.pop_front();
  }
  bounds_->keys.erase(bounds_->keys.find(entry->key));
  CopyBounded(entryName_, entry->name.c_str(), sizeof entryName_);
  if (entry->refused)
    return entry->error;
  // What ArchiveExtractor::BeginEntry does, in the entry's turn: an entry
  // stopped while walking has not been opened yet.
  if (!entry->queued) {
    entry->opened = OpenEntryFile(entry->output, entry->name.c_str());
  }
  if (!entry->opened)
    ReportFatal("Fatal: Unable to extract file: %s", entry->name.c_str());
  ReportExtraction("Extracting - %s", entry->name.c_str());
  if (entry->error != nullptr)
    return entry->error;
  // A queued entry that comes this far was put in place by a worker, or its
  // rename failed there (the target is as it was).
  if (!entry->placed && (entry->queued || !entry->output.Commit())) {
    entry->output.Discard();
    ReportFatal("Fatal: Unable to extract file: %s", entry->name.c_str());
  }
  written_.push_back(entry->name);
  entryName_[0] = '\0';
  return nullptr;
}

bool ParallelExtractor::Settled(const Entry& entry) const {
  return entry.number < cursor_;
}

bool ParallelExtractor::FrontIsBack() {
  Flush();
  const Entry& entry = *inFlight_.front();
  if (!entry.queued)
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return Settled(entry);
}

bool ParallelExtractor::Reclaim(bool block) {
  Flush();
  std::unique_lock<std::mutex> lock(mutex_);
  if (block)
    finished_.wait(lock, [this] { return freed_ != 0 || inFlight_.front()->done; });
  const bool any = freed_ != 0;
  TakeFreed();
  return any;
}

void ParallelExtractor::TakeFreed() {
  bounds_->bytes -= freed_;
  freed_ = 0;
}

ParallelExtractor::Room ParallelExtractor::RoomFor(const Entry& entry) const {
  // The same file is never in flight twice, whichever archive holds it; the
  // budget lets one entry alone through whatever its size.
  if (bounds_->keys.count(entry.key) != 0)
    return Room::kSameFile;
  if (inFlight_.empty())
    return Room::kFits;
  if (inFlight_.size() >= kMaxInFlight)
    return Room::kCount;
  return bounds_->bytes + entry.bytes <= kExtractBudget ? Room::kFits : Room::kBytes;
}

ParallelExtractor::Entry* ParallelExtractor::Hold(std::unique_ptr<Entry> entry) {
  Entry* held = entry.get();
  bounds_->bytes += held->bytes;
  bounds_->keys.insert(held->key);
  held->number = held_++;
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_.push_back(std::move(entry));
  return held;
}

void ParallelExtractor::PlaceAtCursor(std::unique_lock<std::mutex>& lock) {
  // In stream order, each once the one before it is in place: a process
  // ended at any moment leaves the entries before some point new and those
  // after it old, and the first entry that fails stops the rest. One worker
  // at a time places (`placing_`); the others leave their entries to it.
  // After a stop no entry is placed at all.
  if (placing_)
    return;
  placing_ = true;
  while (!blocked_ && !bounds_->stopped && !inFlight_.empty()) {
    const std::uint64_t first = inFlight_.front()->number;
    if (cursor_ - first >= inFlight_.size())
      break;
    Entry& entry = *inFlight_[static_cast<std::size_t>(cursor_ - first)];
    if (!entry.done)
      break;
    bool placed = false;
    if (entry.Placeable()) {
      lock.unlock();
      placed = entry.output.Commit();
      lock.lock();
      entry.placed = placed;
    }
    ++cursor_;
    blocked_ = !placed;
  }
  placing_ = false;
}

void ParallelExtractor::Finish(Entry* const* entries, std::size_t count) {
  // What is left of the entries waits only for their turn to be put in
  // place: their buffers go now, and with them their part of the budget.
  for (std::size_t i = 0; i < count; ++i)
    entries[i]->data.bytes.reset();
  // All under the lock: once the count of tasks is 0 the extractor may go.
  std::unique_lock<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i]->done = true;
    freed_ += entries[i]->bytes;
  }
  if (count != 0) {
    PlaceAtCursor(lock);
    bounds_->Tell();
  }
  --tasks_;
  // One wake-up for all of it: the entries done, those placed (this
  // worker's and any that others left to it), the budget freed, the last
  // task over.
  if (count != 0 || tasks_ == 0)
    finished_.notify_all();
}

void ParallelExtractor::Queue(std::unique_ptr<Entry> entry) {
  Entry* job = Hold(std::move(entry));
  job->queued = true;
  const std::size_t pieces = job->data.size / kDecipherPiece + 1;
  if (pieces == 1) {
    // A small entry waits in the batch until it is full or the walk
    // waits for the workers (Flush).
    batch_.push_back(job);
    batchBytes_ += job->data.size;
    if (batch_.size() >= kBatchEntries || batchBytes_ >= kBatchBytes)
      Flush();
    return;
  }
  Flush();
  const BF_KEY* key = &archive_.Key();
  job->pieces = pieces;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_ += pieces;
  }
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    pool_->Submit(
        [this, job, key, piece] {
          job->data.Load(*key, piece * kDecipherPiece, kDecipherPiece);
          // The last piece to finish writes the entry.
          const bool last = job->pieces.fetch_sub(1) == 1;
          if (last)
            job->Write();
          Finish(&job, last ? 1 : 0);
        },
        this);
  }
}

void ParallelExtractor::Flush() {
  if (batch_.empty())
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++tasks_;
  }
  const BF_KEY* key = &archive_.Key();
  pool_->Submit(
      [this, key, jobs = std::move(batch_)] {
        for (Entry* job : jobs) {
          job->data.Load(*key, 0, kDecipherPiece);
          job->Write();
        }
        Finish(jobs.data(), jobs.size());
      },
      this);
  batch_.clear();
  batchBytes_ = 0;
}

bool ParallelExtractor::Walk(bool block) {
  if (next_ == nullptr) {
    const char* name = ReadField(kEntryNameSize);
    if (name[0] == '\0') {
      walking_ = false;
      return true;
    }
    next_ = std::make_unique<Entry>();
    next_->name = name;
    next_->key = platform::FileNameKey(name);
    stage_ = CheckName(*next_) ? FolderStage(*next_) : Stage::kLast;
  }
  Entry& entry = *next_;
  if (stage_ == Stage::kFolders) {
    // A path that an entry in flight may block, or that is blocked: its
    // folders are made (or the stop comes) in the entry's turn, once every
    // entry before it is back.
    while (!inFlight_.empty()) {
      if (!block && !FrontIsBack())
        return false;
      if (const char* error = Retire()) {
        next_.reset();
        End(error);
        return true;
      }
    }
    // And once every earlier archive's entry is back too: a folder made
    // now must not meet a file that one of them has yet to put in place.
    if (!bounds_->keys.empty())
      return false;
    stage_ = MakeFolders(entry) ? Stage::kFields : Stage::kLast;
  }
  if (stage_ == Stage::kFields)
    stage_ = ReadFields(entry) ? Stage::kQueue : Stage::kLast;
  for (Room room; (room = RoomFor(entry)) != Room::kFits;) {
    // Nothing of its own in flight: the file is an earlier archive's entry
    // in flight, or its bytes are, which that archive's turns take back.
    if (inFlight_.empty())
      return false;
    // Entries done behind a slow first one give their bytes back at once;
    // a file in flight twice, or too many entries, wait for the first one.
    if (room == Room::kBytes && Reclaim(false))
      continue;
    if (!FrontIsBack()) {
      if (!block)
        return false;
      if (room == Room::kBytes) {
        Reclaim(true);
        continue;
      }
    }
    // Waits for the first entry if it is not back yet.
    if (const char* error = Retire()) {
      next_.reset();
      End(error);
      return true;
    }
  }
  if (stage_ == Stage::kQueue) {
    Queue(std::move(next_));
    return true;
  }
  // The walk ends at this entry, once those before it are back.
  Hold(std::move(next_));
  walking_ = false;
  return true;
}

void ParallelExtractor::End(const char* error) {
  result_ = error;
  ended_ = true;
  // An extraction that stopped at an error gives up at once what it holds:
  // its workers are waited for, the entries after the error are dropped
  // with their temporary files, and another archive's entry of the same
  // file may go.
  ReleaseInFlight();
}

void ParallelExtractor::ReleaseInFlight() {
  // Entries of a batch not handed over are dropped with the rest.
  batch_.clear();
  batchBytes_ = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  tasks_ -= pool_->Cancel(this);
  finished_.wait(lock, [this] { return tasks_ == 0; });
  lock.unlock();
  // No task is left: an entry not done now never will be.
  for (const std::unique_ptr<Entry>& entry : inFlight_) {
    if (!entry->done)
      bounds_->bytes -= entry->bytes;
    bounds_->keys.erase(bounds_->keys.find(entry->key));
  }
  TakeFreed();
  inFlight_.clear();
}

bool ParallelExtractor::Advance(bool block) {
  // Room for the later extractions that share the bounds, too.
  if (!inFlight_.empty())
    Reclaim(false);
  while (!ended_) {
    if (!started_) {
      started_ = true;
      if (std::memcmp(ReadField(kArchiveIdSize), kArchiveId, kArchiveIdSize + 1) != 0) {
        End(ArchiveReader::kBadFileId);
        break;
      }
    }
    if (walking_) {
      if (!Walk(block)) {
        // The workers go on with what the walk has read while it waits.
        Flush();
        return false;
      }
      continue;
    }
    // The walk is over: the entries in flight come back, in order.
    if (inFlight_.empty()) {
      End(nullptr);
      break;
    }
    if (!block && !FrontIsBack())
      return false;
    if (const char* error = Retire())
      End(error);
  }
  return true;
}

const char* ParallelExtractor::Extract() {
  Advance(true);
  return result_;
}
