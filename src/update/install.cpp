#include "update/install.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/parallel_extractor.h"
#include "base/launcher_files.h"
#include "download/deferred_archive.h"
#include "download/http_fetch.h"
#include "download/server_passes.h"
#include "platform/process.h"
#include "platform/worker_pool.h"
#include "report/progress_detail.h"
#include "report/report.h"
#include "update/install_run.h"
#include "update/install_state.h"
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
constexpr std::size_t kFetchedAhead = 10;

// The first entry (or archive) that did not install, for the stop at the
// end; empty while all is well.
struct Failure {
  std::string entry;
  std::string archive;
};

// An archive of the UpdateList fetched (or found current, or taken from its
// installed copy) and not yet extracted.
struct Fetched {
  int index = 0;
  bool mayKeep = false;
  std::string localName;
  DeferredArchive download;  // held: a new copy whose check is still running
};

// An archive being extracted.
struct Extraction {
  int index = 0;
  std::string localName;
  std::unique_ptr<ParallelExtractor> extractor;
};

// The longest a Step waits for a worker: a check that passes meanwhile
// tells no one.
constexpr int kStepWaitMs = 5;

// Extractions running at once: the next archive's begins once the walk of
// the one before it is over, while the earlier ones' last entries are
// written.
constexpr std::size_t kRunningExtractions = 3;

// Fetches the archives of the UpdateList in order and extracts them in the same
// order, an archive's extraction beginning while the one before it writes its
// last entries; the extractions go on while the next archives download (the
// download's receives give them turns, all on this thread). An archive is
// extracted only once its download is checked; one whose check fails is fetched
// again before anything after it is extracted. Every extraction that an
// archive's fetch depends on is done before it: those of the archives before it
// when the install state is asked about it (the files they wrote count), and
// that of an earlier archive with the same local copy, which the download would
// replace.
class Installer {
 public:
  Installer(InstallRun& run, bool fallBackToInstalled)
      : run_(run), fallBackToInstalled_(fallBackToInstalled), cleanup_([this] {
          for (Fetched& fetched : queue_)
            fetched.download.Discard();
        }) {}

  // Fetches archive `index` (or finds it current) and queues it, unless
  // `mayKeep` and the install state show that it and its files are as the
  // last update left them.
  void Fetch(int index, bool mayKeep);
  // Extracts every archive fetched.
  void Drain();
  const Failure& failure() const { return failure_; }

 private:
  // DownloadWithRetry of archive `index` under `localName`, handing a new
  // copy over to `defer` when given. True when the install state vouched for
  // the kept local copy.
  bool Download(int index, const char* localName, bool mayKeep, DeferredArchive* defer,
                const PassPosition* after = nullptr);
  // Archive `index` stays as the last update left it, unextracted.
  void Keep(int index);
  // One turn, then a wait for what may move next: a worker of a running
  // extraction, or with none running the check of the first queued archive
  // (and its start, if it is before archive `before`).
  void Step(int before);
  // Extracts every archive before archive `index`, as far as the
  // extractions overlap.
  void ExtractBefore(int index);
  // True when the next archive's extraction may begin: fewer than
  // kRunningExtractions run, and the walk of the last one is over.
  bool MayStart() const;
  // Takes the first queued archive, checks its download (fetching it again
  // when it fails) and starts its extraction. Only when MayStart.
  void StartFirst();
  // Waits for the earliest running extraction and records its outcome.
  void EndEarliest();
  // What goes on without waiting: the running extractions, recording those
  // that ended in list order, and the start of the next one before archive
  // `before` whose download has passed its check.
  void Turn(int before);

  InstallRun& run_;
  const bool fallBackToInstalled_;
  std::deque<Fetched> queue_;  // in list order
  // Shared by the running extractions; declared first, so they outlive them.
  ExtractionBounds bounds_;
  // One thread per processor: the earlier archives' tasks come first, and
  // the later ones take every thread that is free. Below this thread's and
  // the downloads' priority: with every processor busy extracting, the
  // receives and the checks of the next archives would otherwise wait for
  // the extractions, which then wait for them.
  platform::WorkerPool workers_{platform::UsableProcessorCount(),
                                platform::WorkerPool::Priority::kBulk};
  std::deque<std::unique_ptr<Extraction>> running_;  // in list order
  Failure failure_;
  // A fatal stop leaves no held download behind.
  FatalCleanup cleanup_;
};

bool Installer::Download(int index, const char* localName, bool mayKeep, DeferredArchive* defer,
                         const PassPosition* after) {
  const char* archiveName = UpdateList.names[index];
  // With a release key the local copy must be the signed one: the install
  // state does not vouch for it then, its digest is checked in full.
  DownloadCheck check;
  check.expected = RequiredArchiveDigest(archiveName, localName);
  // The question sees the files that the archives before this one wrote:
  // their extractions end first, when the install state may vouch at all.
  if (mayKeep && check.expected == nullptr && run_.MayBeCurrent(index, localName)) {
    ExtractBefore(index);
    check.vouched = run_.IsCurrent(index, localName, workers_);
  }
  PassOptions passes;
  if (fallBackToInstalled_) {
    passes.stopAfterFirstPass = [&] {
      return UseInstalledCopy(archiveName, localName, check.expected);
    };
  }
  FetchResult got;
  PassPosition position;
  // With no pass limit this returns only once the local copy is the
  // server's and verifies (and, with a release key, is the signed one), or
  // a new copy is handed over to `defer`, or the install state vouched for
  // the local copy, or, falling back, once the installed copy is found to
  // verify.
  RetryOverServers(
      archiveName, 0,
      [&](int entry) {
        got = FetchFromServer(entry, archiveName, localName, kArchiveHeaderSize, check);
        if (defer != nullptr && got.kind == FetchResult::Kind::kComplete)
          return true;
        return PlaceDownload(got, localName);
      },
      passes, after, &position);
  const bool kept = got.kind == FetchResult::Kind::kKept;
  if (defer != nullptr && got.kind == FetchResult::Kind::kComplete)
    defer->Hold(std::move(got), localName, position);
  return kept && check.vouched;
}

void Installer::Fetch(int index, bool mayKeep) {
  const char* archiveName = UpdateList.names[index];
  Fetched fetched;
  fetched.index = index;
  fetched.mayKeep = mayKeep;
  char localName[kLocalArchiveNameLength + 1];
  LocalArchiveName(archiveName, localName);
  fetched.localName = localName;
  // The extractor of an earlier archive with the same local copy, and with
  // it the archive file, is done before a download may replace that copy.
  bool same = false;
  for (const std::unique_ptr<Extraction>& extraction : running_)
    same = same || extraction->localName == fetched.localName;
  for (const Fetched& queued : queue_)
    same = same || queued.localName == fetched.localName;
  if (same)
    ExtractBefore(index);
  ReportArchive(index + 1, UpdateList.count, archiveName);
  if (Download(index, localName, mayKeep, &fetched.download)) {
    Keep(index);
    return;
  }
  queue_.push_back(std::move(fetched));
  Turn(UpdateList.count);
  while (queue_.size() > kFetchedAhead)
    Step(UpdateList.count);
}

void Installer::Keep(int index) {
  ReportStatus("Installed files match.  Skipping extraction of %s", UpdateList.names[index]);
  run_.Kept(index);
}

void Installer::Drain() {
  ExtractBefore(UpdateList.count);
}

void Installer::Step(int before) {
  const std::uint64_t seen = bounds_.Finished();
  Turn(before);
  if (running_.empty()) {
    // The first queued archive waits for its check alone.
    if (!queue_.empty() && queue_.front().index < before)
      StartFirst();
    return;
  }
  bounds_.Wait(seen, kStepWaitMs);
}

void Installer::ExtractBefore(int index) {
  while (!running_.empty() || (!queue_.empty() && queue_.front().index < index))
    Step(index);
}

bool Installer::MayStart() const {
  return running_.empty() ||
         (running_.size() < kRunningExtractions && running_.back()->extractor->Walked());
}

void Installer::Turn(int before) {
  for (;;) {
    // The earliest first: what it takes back makes room for the later one.
    for (const std::unique_ptr<Extraction>& extraction : running_)
      extraction->extractor->Advance(false);
    bool moved = false;
    while (!running_.empty() && running_.front()->extractor->Advance(false)) {
      EndEarliest();
      moved = true;
    }
    // A download whose check is still running, or failed (it is fetched
    // again, which is no work for a turn), waits.
    if (!queue_.empty() && queue_.front().index < before && !queue_.front().download.Pending() &&
        MayStart()) {
      StartFirst();
      moved = true;
    }
    if (!moved)
      return;
  }
}

void Installer::StartFirst() {
  Fetched fetched = std::move(queue_.front());
  queue_.pop_front();
  if (fetched.download.Held() && !fetched.download.Finish()) {
    // A copy that fails its check is fetched again: its passes go on with
    // the try after the one that sent it, as they would have then. No
    // extraction runs meanwhile: the next one is of a later archive.
    const PassPosition position = fetched.download.Position();
    if (Download(fetched.index, fetched.localName.c_str(), fetched.mayKeep, nullptr, &position)) {
      Keep(fetched.index);
      return;
    }
  }
  std::unique_ptr<Extraction> extraction(new Extraction);
  extraction->index = fetched.index;
  extraction->localName = fetched.localName;
  extraction->extractor.reset(new ParallelExtractor(
      fetched.localName.c_str(), UpdateList.names[fetched.index], 0, &bounds_, &workers_));
  running_.push_back(std::move(extraction));
}

void Installer::EndEarliest() {
  std::unique_ptr<Extraction> extraction = std::move(running_.front());
  running_.pop_front();
  ParallelExtractor& extractor = *extraction->extractor;
  const char* error = extractor.Extract();
  const char* archiveName = UpdateList.names[extraction->index];
  run_.Extracted(extraction->index, extraction->localName.c_str(), extractor.Written(),
                 error == nullptr);
  // Names come from the server: control characters are shown escaped.
  const std::string archive = EscapedName(archiveName);
  const std::string entry = EscapedName(extractor.EntryName());
  // The extractor, and with it the archive file, is closed before a later
  // download may replace the same local copy.
  extraction.reset();
  if (error == nullptr)
    return;
  if (!entry.empty()) {
    ReportWarning("Warning: Could not extract %s from %s: %s", entry.c_str(), archive.c_str(),
                  error);
  } else {
    ReportWarning("Warning: Could not extract %s: %s", archive.c_str(), error);
  }
  if (failure_.archive.empty())
    failure_ = Failure{entry, archive};
}

}  // namespace

void InstallUpdates(bool fallBackToInstalled) {
  InstallRun run(LoadInstallState(kInstallStateFileName),
                 std::vector<std::string>(UpdateList.names, UpdateList.names + UpdateList.count));
  Installer installer(run, fallBackToInstalled);
  for (int i = 0; i < UpdateList.count; ++i)
    installer.Fetch(i, true);
  installer.Drain();
  // A kept archive's file that its later owner no longer writes: the update
  // is done again from that archive on, in order, as a full install does it.
  for (int from = run.FirstToRedo(); from >= 0; from = run.FirstToRedo()) {
    for (int i = from; i < UpdateList.count; ++i)
      installer.Fetch(i, false);
    installer.Drain();
  }
  const Failure& failure = installer.failure();
  std::string error;
  // Nothing to record when everything was kept as it was.
  if (!run.Unchanged() && !SaveInstallState(kInstallStateFileName, run.Records(), &error))
    ReportWarning("Warning: Could not record the installed files: %s", error.c_str());
  // The client must not start on a mix of old and new files; the next run
  // tries again.
  if (failure.archive.empty())
    return;
  if (!failure.entry.empty()) {
    ReportFatal("Fatal: Update incomplete: could not install %s from %s", failure.entry.c_str(),
                failure.archive.c_str());
  }
  ReportFatal("Fatal: Update incomplete: could not install %s", failure.archive.c_str());
}
