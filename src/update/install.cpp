#include "update/install.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/manifest.h"
#include "archive/parallel_extractor.h"
#include "base/launcher_files.h"
#include "base/pending_file.h"
#include "base/progress_event.h"
#include "base/text.h"
#include "download/deferred_archive.h"
#include "download/http_fetch.h"
#include "download/server_passes.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "report/progress_detail.h"
#include "report/report.h"
#include "update/install_state.h"
#include "update/keep_rules.h"
#include "update/outage_fallback.h"
#include "update/signed_release.h"
#include "update/update_list.h"

namespace {

// Archives fetched and waiting to be extracted, beyond those being
// extracted: their checks run while the next archives download and the
// earlier ones are extracted. Each holds its temporary file on disk (beside
// the local copy it replaces) and a follower thread. A check goes at the
// checksum's pace, which is one byte after another and a sixth of a fast
// network's or less: so many run at once that they keep up with the
// downloads.
// Their bytes are bounded too (InstallUpdates' `heldBytes`): a release of
// large archives then waits for its extractions instead of needing room
// for eleven copies.
constexpr std::size_t kFetchedAhead = 10;

// Extractions running at once: the next archive's begins once the walk of
// the one before it is over, while the earlier ones' last entries are
// written.
constexpr std::size_t kRunningExtractions = 3;

// The first entry (or archive) that did not install, for the stop at the
// end; empty while all is well.
struct Failure {
  std::string entry;
  std::string archive;
};

// Where an archive of the round stands. A job goes down the list, except
// that a new copy whose check fails goes back from kChecking to kWaiting.
// The state names the loop that may touch the job's download: kDownloading
// the fetch loop's, kChecking to kExtracting the install loop's.
enum class JobState {
  kWaiting,      // to be fetched (again, after a failed check)
  kDownloading,  // the fetch loop is at it
  kChecking,     // a new copy waits beside the local one, its check running
  kHeld,         // the local copy is the one to extract
  kExtracting,   // its extraction runs
  kPlaced,       // extracted, or kept as it was: done
  kFailed,       // its extraction failed (warned about): done
};

bool IsDone(JobState state) {
  return state == JobState::kPlaced || state == JobState::kFailed;
}

struct ArchiveJob {
  int index = 0;
  bool mayKeep = false;
  std::string localName;
  // The signed size and SHA-256 that the copy verified against; nullptr
  // without a release key. Set by the fetch loop before it hands the job on.
  const FileDigest* expected = nullptr;
  JobState state = JobState::kWaiting;
  // kWaiting after a failed check: the passes go on after `after`.
  bool again = false;
  PassPosition after;
  DeferredArchive download;    // kChecking: the new copy
  std::int64_t heldBytes = 0;  // kChecking: the new copy's size
};

// An archive being extracted; the install loop's own.
struct Extraction {
  ArchiveJob* job = nullptr;
  std::unique_ptr<ParallelExtractor> extractor;
};

// A fatal stop on the install loop's thread, on its way to the loop's top;
// the update's thread shows it.
struct HandedFatal {
  std::string text;
};

// One update's archives in two plain loops. The fetch loop, on the update's
// thread, downloads the archives in list order and hands each to the
// install loop (a job in kChecking or kHeld), at most kFetchedAhead ahead of
// it; it waits where a download depends on an extraction: that of an
// earlier archive with the same local copy (the download would replace
// it), and those of every earlier archive before the install state is
// asked about one (the files they wrote count). The install loop, on a
// thread of its own, takes the archives in list order: it puts a new copy
// in place once its check has passed (a copy that fails goes back to the
// fetch loop, which fetches it again before any later archive), and runs
// up to kRunningExtractions extractions on the pool, the next one beginning
// once the walk of the one before it is over. Both wait on one progress
// event, signalled by each job's change of state, by the extractions'
// workers and by the downloads' followers.
//
// A fatal stop on either thread stops the other first: the install loop's
// is handed to the update's thread (FatalHandOff), which shows it; the
// update's thread's cleanup ends the install loop. Either way the workers
// place no entry from the stop on, the extractions are dropped with their
// temporary files, and so are the downloads waiting for their turn.
class Update {
 public:
  // `state`: the install state as loaded, marked not complete (and saved)
  // before this update first changes anything.
  // `fellBack`: the servers already failed this run, the installed copies
  // stand in from the first archive.
  Update(KeepRules& rules, InstallState& state, bool fallBackToInstalled, bool fellBack,
         std::int64_t heldBytes)
      : rules_(rules),
        state_(state),
        fallBackToInstalled_(fallBackToInstalled),
        fellBack_(fallBackToInstalled && fellBack),
        heldBytes_(heldBytes) {
    bounds_.progress = &progress_;
  }
  // The threads stop and the held downloads go before the members do.
  ~Update() { Stop(); }
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // Installs archives `from` to the end of the UpdateList, `mayKeep` letting
  // the install state keep those that are current; returns once every one
  // is placed or failed.
  void Run(int from, bool mayKeep);
  const Failure& failure() const { return failure_; }

 private:
  // The fetch loop.
  void FetchAll();
  void Fetch(ArchiveJob& job);
  // Waits until `done` (called with mutex_ held) gives true; a stop handed
  // over meanwhile is shown instead.
  template <typename Done>
  void Await(Done done);
  // As Await, fetching meanwhile the earlier archives whose check failed:
  // `done` may wait for their extraction.
  template <typename Done>
  void AwaitFetching(const ArchiveJob& job, Done done);
  // Shows the install loop's fatal stop on this thread; all is stopped.
  [[noreturn]] void ShowHandedStop();
  // Records the installed release as not complete, once, before the install
  // loop first replaces a local copy or starts an extraction. The install
  // loop's.
  void MarkChanging();

  // The install loop, on its thread.
  void InstallAll();
  void Installs(std::deque<Extraction>& running);
  // Starts the next archive's extraction when it may; true when a job
  // changed.
  bool StartNext(std::deque<Extraction>& running);
  void EndEarliest(std::deque<Extraction>& running);

  // Ends the install loop, stops the workers' placing and drops the held
  // downloads. The update's thread; no report.
  void Stop();

  // With mutex_ held.
  bool AllDone() const;
  ArchiveJob* FirstToFetchAgain();
  std::size_t Ahead() const;
  // True when the next archive's download may start beside those held.
  bool RoomAhead() const;

  KeepRules& rules_;
  InstallState& state_;  // the install loop's while it runs
  const bool fallBackToInstalled_;
  // An archive of this update was taken from its installed copy: the fetch
  // loop's.
  bool fellBack_;
  const std::int64_t heldBytes_;
  // Signalled on every change that a loop may wait for.
  ProgressEvent progress_;
  // Shared by the running extractions. The install loop's, but for
  // `stopped`, which any thread sets.
  ExtractionBounds bounds_;
  // One thread per processor: the earlier archives' tasks come first, and
  // the later ones take every thread that is free. Below this thread's and
  // the downloads' priority: with every processor busy extracting, the
  // receives and the checks of the next archives would otherwise wait for
  // the extractions, which then wait for them.
  platform::WorkerPool workers_{platform::UsableProcessorCount(),
                                platform::WorkerPool::Priority::kBulk};
  // Guards the jobs' states (and with them who owns their downloads),
  // rules_ while both loops run, failure_ and fatalText_. Outermost: nothing
  // that locks is called with it held, and nothing reports.
  std::mutex mutex_;
  std::vector<ArchiveJob> jobs_;  // the round's, in list order; not resized while it runs
  Failure failure_;
  std::string fatalText_;  // the install loop's fatal stop
  // Set once the update stops: the loops end and a download breaks off.
  std::atomic<bool> stop_{false};
  platform::OwnedThread installer_;  // the install loop, while a round runs
};

void Update::Run(int from, bool mayKeep) {
  jobs_.clear();
  for (int i = from; i < UpdateList.count; ++i) {
    ArchiveJob job;
    job.index = i;
    job.mayKeep = mayKeep;
    char localName[kLocalArchiveNameLength + 1];
    LocalArchiveName(UpdateList.names[i], localName);
    job.localName = localName;
    jobs_.push_back(std::move(job));
  }
  // A fatal stop on this thread ends the install loop before it is shown.
  FatalCleanup cleanup([this] { Stop(); });
  if (!installer_.Start([this] { InstallAll(); }))
    ReportFatal("%s", "Fatal: Cannot start the update thread.");
  FetchAll();
  installer_.Join();
}

template <typename Done>
void Update::Await(Done done) {
  for (;;) {
    const std::uint64_t seen = progress_.Count();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_)
        break;
      if (done())
        return;
    }
    progress_.Wait(seen);
  }
  ShowHandedStop();
}

template <typename Done>
void Update::AwaitFetching(const ArchiveJob& job, Done done) {
  for (;;) {
    ArchiveJob* again = nullptr;
    Await([&] {
      again = FirstToFetchAgain();
      if (again != nullptr && again->index < job.index)
        return true;
      again = nullptr;
      return done();
    });
    if (again == nullptr)
      return;
    Fetch(*again);
  }
}

void Update::MarkChanging() {
  if (!state_.release.complete)
    return;
  state_.release.complete = false;
  std::string error;
  if (!SaveInstallState(kInstallStateFileName, state_, &error))
    ReportWarning("Warning: Could not record the installed files: %s", error.c_str());
}

void Update::ShowHandedStop() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    text = fatalText_;
  }
  ReportFatal("%s", text.c_str());
}

bool Update::AllDone() const {
  for (const ArchiveJob& job : jobs_) {
    if (!IsDone(job.state))
      return false;
  }
  return true;
}

ArchiveJob* Update::FirstToFetchAgain() {
  for (ArchiveJob& job : jobs_) {
    if (job.state == JobState::kWaiting && job.again)
      return &job;
  }
  return nullptr;
}

std::size_t Update::Ahead() const {
  std::size_t ahead = 0;
  for (const ArchiveJob& job : jobs_)
    ahead += job.state == JobState::kChecking || job.state == JobState::kHeld ? 1 : 0;
  return ahead;
}

bool Update::RoomAhead() const {
  std::int64_t held = 0;
  for (const ArchiveJob& job : jobs_)
    held += job.state == JobState::kChecking ? job.heldBytes : 0;
  return Ahead() == 0 || (Ahead() <= kFetchedAhead && held < heldBytes_);
}

void Update::FetchAll() {
  std::size_t next = 0;
  for (;;) {
    ArchiveJob* job = nullptr;
    // A copy whose check failed is fetched again first: it is earlier than
    // every archive not yet fetched, and the install loop waits for it.
    Await([&] {
      job = FirstToFetchAgain();
      if (job == nullptr && next < jobs_.size() && RoomAhead())
        job = &jobs_[next++];
      return job != nullptr || (next == jobs_.size() && AllDone());
    });
    if (job == nullptr)
      return;
    Fetch(*job);
  }
}

void Update::Fetch(ArchiveJob& job) {
  const int index = job.index;
  const char* archiveName = UpdateList.names[index];
  const char* localName = job.localName.c_str();
  // The extraction of an earlier archive with the same local copy, and with
  // it the archive file, is over before a download may replace that copy.
  AwaitFetching(job, [&] {
    for (const ArchiveJob& earlier : jobs_) {
      if (earlier.index < index && earlier.localName == job.localName && !IsDone(earlier.state))
        return false;
    }
    return true;
  });
  // With a release key the local copy must be the signed one: the install
  // state vouches for it only when it recorded that signed digest as
  // verified, otherwise its digest is checked in full.
  DownloadCheck check;
  check.expected = RequiredArchiveDigest(archiveName, localName);
  // A keyed launcher knows the archive's size: a body past it is no copy of
  // the signed archive, and nothing of it beyond that size is written.
  if (check.expected != nullptr)
    check.maxBodyBytes = static_cast<std::int64_t>(check.expected->size);
  check.checked = &progress_;
  check.stop = &stop_;
  // The install state's question sees the files that the archives before
  // this one wrote: their extractions end first, when it may vouch at all.
  if (job.mayKeep && rules_.MayBeCurrent(index, localName, check.expected)) {
    AwaitFetching(job, [&] {
      for (const ArchiveJob& earlier : jobs_) {
        if (earlier.index < index && !IsDone(earlier.state))
          return false;
      }
      return true;
    });
    check.vouched = rules_.IsCurrent(index, localName, check.expected, workers_);
  }
  // Taken from the installed copy, as no server gave the archive.
  bool fromInstalled = false;
  const auto useInstalled = [&] {
    fromInstalled = fallBackToInstalled_ &&
                    UseInstalledCopy(archiveName, localName, check.expected, check.vouched);
    fellBack_ = fellBack_ || fromInstalled;
    return fromInstalled;
  };
  PassOptions passes;
  passes.stopAfterFirstPass = [&] {
    if (useInstalled())
      return true;
    // No complete release to fall back on: the client waits for the whole
    // release, and the player is told why.
    ReportStatus("Waiting to finish the update: no server gave %s", archiveName);
    return false;
  };
  ReportArchive(index + 1, UpdateList.count, archiveName);
  PassPosition after;
  bool again;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.state = JobState::kDownloading;
    job.expected = check.expected;
    again = job.again;
    after = job.after;
  }
  FetchResult got;
  PassPosition position;
  // Once the servers failed an archive of the complete release in use, the
  // later ones are not asked for either: a pass over servers that hang
  // costs a receive time-out each, and the installed copies are that
  // release.
  if (!fellBack_ || !useInstalled()) {
    // With no pass limit this returns only once the local copy is the
    // server's and verifies (and, with a release key, is the signed one), or
    // a new copy came whose check is running, or the install state vouched
    // for the local copy, or, falling back, once the installed copy is found
    // to verify.
    RetryOverServers(
        archiveName, 0,
        [&](int entry) {
          got = FetchFromServer(entry, archiveName, localName, kArchiveHeaderSize, check);
          if (stop_) {
            // A fatal stop runs no destructor: a download that came complete
            // as the update stopped goes before the stop is shown.
            got = FetchResult();
            ShowHandedStop();
          }
          return got.kind == FetchResult::Kind::kComplete || PlaceDownload(got, localName);
        },
        passes, again ? &after : nullptr, &position);
  }
  const bool kept = (got.kind == FetchResult::Kind::kKept || fromInstalled) && check.vouched;
  // The new copy's bytes on disk, for the bound on those held.
  std::int64_t held = 0;
  if (got.kind == FetchResult::Kind::kComplete &&
      !platform::RegularFileSize(got.file->TemporaryName().c_str(), &held))
    held = 0;
  if (kept)
    ReportStatus("Installed files match.  Skipping extraction of %s", archiveName);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.again = false;
    if (kept) {
      rules_.Kept(index);
      job.state = JobState::kPlaced;
      ReportArchiveDone(index + 1, true);
    } else if (got.kind == FetchResult::Kind::kComplete) {
      job.heldBytes = held;
      job.download.Hold(std::move(got), localName, position);
      job.state = JobState::kChecking;
    } else {
      job.state = JobState::kHeld;
    }
  }
  progress_.Signal();
}

void Update::InstallAll() {
  // Its fatal stops stop the placing at once and unwind to here.
  FatalHandOff handOff([this](const char* text) {
    bounds_.stopped = true;
    throw HandedFatal{text};
  });
  std::deque<Extraction> running;  // in list order
  try {
    Installs(running);
  } catch (const HandedFatal& fatal) {
    // The extractions go first: their workers end, and what they had not
    // placed is dropped with its temporary files.
    running.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    fatalText_ = fatal.text;
    stop_ = true;
  }
  running.clear();
  progress_.Signal();
}

void Update::Installs(std::deque<Extraction>& running) {
  for (;;) {
    const std::uint64_t seen = progress_.Count();
    if (stop_)
      return;
    bool moved = false;
    // The earliest first: what it takes back makes room for the later one.
    for (Extraction& extraction : running)
      extraction.extractor->Advance(false);
    while (!running.empty() && running.front().extractor->Advance(false)) {
      EndEarliest(running);
      moved = true;
    }
    if (StartNext(running))
      moved = true;
    if (running.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (AllDone())
        return;
    }
    if (!moved)
      progress_.Wait(seen);
  }
}

bool Update::StartNext(std::deque<Extraction>& running) {
  ArchiveJob* job = nullptr;
  JobState state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ArchiveJob& candidate : jobs_) {
      if (!IsDone(candidate.state) && candidate.state != JobState::kExtracting) {
        job = &candidate;
        break;
      }
    }
    if (job == nullptr)
      return false;
    state = job->state;
  }
  const bool mayStart = running.empty() || (running.size() < kRunningExtractions &&
                                            running.back().extractor->Walked());
  if (state == JobState::kChecking) {
    if (!job->download.Checked())
      return false;
    if (job->download.Pending()) {
      // A copy that fails its check is fetched again: its passes go on with
      // the try after the one that sent it, as they would have then.
      const PassPosition position = job->download.Position();
      job->download.Finish();
      std::lock_guard<std::mutex> lock(mutex_);
      job->after = position;
      job->again = true;
      job->state = JobState::kWaiting;
    } else {
      if (!mayStart)
        return false;
      MarkChanging();
      job->download.Finish();
      std::lock_guard<std::mutex> lock(mutex_);
      job->state = JobState::kHeld;
    }
    progress_.Signal();
    return true;
  }
  if (state != JobState::kHeld || !mayStart)
    return false;
  MarkChanging();
  Extraction extraction;
  extraction.job = job;
  extraction.extractor.reset(new ParallelExtractor(
      job->localName.c_str(), UpdateList.names[job->index], 0, &bounds_, &workers_));
  running.push_back(std::move(extraction));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->state = JobState::kExtracting;
  }
  progress_.Signal();
  return true;
}

void Update::EndEarliest(std::deque<Extraction>& running) {
  Extraction extraction = std::move(running.front());
  running.pop_front();
  ParallelExtractor& extractor = *extraction.extractor;
  const char* error = extractor.Result();
  ArchiveJob& job = *extraction.job;
  const char* archiveName = UpdateList.names[job.index];
  const std::vector<std::string> written = extractor.Written();
  // Names come from the server: control characters are shown escaped.
  const std::string archive = EscapedName(archiveName);
  const std::string entry = EscapedName(extractor.EntryName());
  // The extractor, and with it the archive file, is closed before a later
  // download may replace the same local copy.
  extraction.extractor.reset();
  if (error != nullptr) {
    if (!entry.empty()) {
      ReportWarning("Warning: Could not extract %s from %s: %s", entry.c_str(), archive.c_str(),
                    error);
    } else {
      ReportWarning("Warning: Could not extract %s: %s", archive.c_str(), error);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.Extracted(job.index, job.localName.c_str(), job.expected, written, error == nullptr);
    if (error != nullptr && failure_.archive.empty())
      failure_ = Failure{entry, archive};
    job.state = error == nullptr ? JobState::kPlaced : JobState::kFailed;
  }
  ReportArchiveDone(job.index + 1, error == nullptr);
  progress_.Signal();
}

void Update::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  bounds_.stopped = true;
  progress_.Signal();
  installer_.Join();
  for (ArchiveJob& job : jobs_)
    job.download.Discard();
}

// True for a name of the form LocalArchiveName gives: "hva", 40 lower-case
// hexadecimal digits, ".hva". Only such names are removed as retired copies,
// whatever a state file says.
bool IsLocalArchiveName(const std::string& name) {
  if (name.size() != kLocalArchiveNameLength || name.compare(0, 3, "hva") != 0 ||
      name.compare(kLocalArchiveNameLength - 4, 4, ".hva") != 0) {
    return false;
  }
  for (std::size_t i = 3; i < kLocalArchiveNameLength - 4; ++i) {
    if (HexDigitValue(name[i], HexLetters::kLower) < 0)
      return false;
  }
  return true;
}

// The records of the last update whose local copies this release does not
// name, once each.
std::vector<ArchiveRecord> RetiredCopies(const std::vector<ArchiveRecord>& previous) {
  std::set<std::string> named;
  for (int i = 0; i < UpdateList.count; ++i) {
    char localName[kLocalArchiveNameLength + 1];
    LocalArchiveName(UpdateList.names[i], localName);
    named.insert(localName);
  }
  std::vector<ArchiveRecord> retired;
  for (const ArchiveRecord& record : previous) {
    if (IsLocalArchiveName(record.localName) && named.insert(record.localName).second) {
      // Kept only as a name: its header is empty, so it vouches for nothing.
      ArchiveRecord name;
      name.archiveName = record.archiveName;
      name.localName = record.localName;
      retired.push_back(std::move(name));
    }
  }
  return retired;
}

// After a complete update the retired copies only take disk.
void RemoveRetiredCopies(const std::vector<ArchiveRecord>& retired) {
  for (const ArchiveRecord& record : retired) {
    if (platform::PathExists(record.localName.c_str()) &&
        !platform::RemoveFile(record.localName.c_str())) {
      ReportWarning("Warning: Could not remove the retired copy %s", record.localName.c_str());
    }
  }
}

}  // namespace

bool IsInstalledWhole(const std::string& commandFile) {
  const InstallState state = LoadInstallState(kInstallStateFileName);
  return state.release.complete && !commandFile.empty() && state.release.commandFile == commandFile;
}

void InstallUpdates(const InstalledRelease& inUse, bool serversFailed, std::int64_t heldBytes) {
  InstallState state = LoadInstallState(kInstallStateFileName);
  // The installed copies stand in for the servers only when the folder is
  // the release in use, whole: after a cut update, or with a newer command
  // file, they may be a mix of two releases.
  const bool fallBack = state.release.complete && !inUse.commandFile.empty() &&
                        state.release.commandFile == inUse.commandFile &&
                        state.release.serial == inUse.serial;
  KeepRules rules(state.archives,
                  std::vector<std::string>(UpdateList.names, UpdateList.names + UpdateList.count));
  Update update(rules, state, fallBack, serversFailed, heldBytes);
  BeginUpdateProgress(UpdateList.count);
  // A signed release states every archive's size: the whole update's total
  // is known from the start.
  if (const ReleaseManifest* release = AcceptedRelease()) {
    for (int i = 0; i < UpdateList.count; ++i) {
      char localName[kLocalArchiveNameLength + 1];
      LocalArchiveName(UpdateList.names[i], localName);
      if (const FileDigest* digest = release->FindArchive(localName))
        ReportArchiveLength(i + 1, static_cast<std::int64_t>(digest->size));
    }
  }
  update.Run(0, true);
  // A kept archive's file that its later owner no longer writes: the update
  // is done again from that archive on, in order, as a full install does it.
  for (int from = rules.FirstToRedo(); from >= 0; from = rules.FirstToRedo())
    update.Run(from, false);
  const Failure& failure = update.failure();
  InstallState installed;
  installed.release = inUse;
  installed.release.complete = failure.archive.empty() && !inUse.commandFile.empty();
  const bool sameRelease = installed.release.complete == state.release.complete &&
                           installed.release.commandFile == state.release.commandFile &&
                           installed.release.serial == state.release.serial;
  std::string error;
  const std::vector<ArchiveRecord> retired = RetiredCopies(state.archives);
  // Nothing to record when everything was kept as it was.
  if (!rules.Unchanged() || !sameRelease) {
    installed.archives = rules.Records();
    // An incomplete update keeps the retired copies' names for the next
    // complete one, which removes them.
    if (!installed.release.complete)
      installed.archives.insert(installed.archives.end(), retired.begin(), retired.end());
    if (!SaveInstallState(kInstallStateFileName, installed, &error))
      ReportWarning("Warning: Could not record the installed files: %s", error.c_str());
  }
  // The client must not start on a mix of old and new files; the next run
  // tries again.
  if (failure.archive.empty()) {
    RemoveRetiredCopies(retired);
    return;
  }
  if (!failure.entry.empty()) {
    ReportFatal("Fatal: Update incomplete: could not install %s from %s", failure.entry.c_str(),
                failure.archive.c_str());
  }
  ReportFatal("Fatal: Update incomplete: could not install %s", failure.archive.c_str());
}
