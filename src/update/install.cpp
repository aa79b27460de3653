#include "update/install.h"

#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/parallel_extractor.h"
#include "base/launcher_files.h"
#include "download/http.h"
#include "report/progress_detail.h"
#include "report/report.h"
#include "update/install_run.h"
#include "update/install_state.h"
#include "update/outage_fallback.h"
#include "update/signed_release.h"
#include "update/update_list.h"

namespace {

// The first entry (or archive) that did not install, for the stop at the
// end; empty while all is well.
struct Failure {
  std::string entry;
  std::string archive;
};

// Fetches archive `index` of the UpdateList (or finds it current) and
// extracts it, unless `mayKeep` and the install state show that it and its
// files are as the last update left them.
void InstallArchive(InstallRun& run, int index, bool mayKeep, bool fallBackToInstalled,
                    Failure& failure) {
  const char* archiveName = UpdateList.names[index];
  ReportArchive(index + 1, UpdateList.count, archiveName);
  char localName[kLocalArchiveNameLength + 1];
  LocalArchiveName(archiveName, localName);
  // With a release key the local copy must be the signed one: the install
  // state does not vouch for it then, its digest is checked in full.
  DownloadCheck check;
  check.expected = RequiredArchiveDigest(archiveName, localName);
  LocalCopy local;
  check.local = &local;
  bool vouched = false;
  if (mayKeep && check.expected == nullptr) {
    local.vouch = [&] {
      vouched = run.IsCurrent(index, localName);
      return vouched;
    };
  }
  PassOptions passes;
  if (fallBackToInstalled) {
    passes.stopAfterFirstPass = [&] {
      return UseInstalledCopy(archiveName, localName, check.expected);
    };
  }
  // With no pass limit this returns only once the local copy is the
  // server's and verifies (and, with a release key, is the signed one), or
  // the install state vouched for it, or, falling back, once the installed
  // copy is found to verify.
  DownloadWithRetry(archiveName, localName, kArchiveHeaderSize, 0, check, passes);
  if (local.kept && vouched) {
    ReportStatus("Installed files match.  Skipping extraction of %s", archiveName);
    run.Kept(index);
    return;
  }
  // The extractor, and with it the archive file, is closed before the next
  // archive's download may replace the same local copy.
  ParallelExtractor extractor(localName, archiveName);
  const char* error = extractor.Extract();
  run.Extracted(index, localName, extractor.Written(), error == nullptr);
  if (error == nullptr)
    return;
  // Names come from the server: control characters are shown escaped.
  const std::string archive = EscapedName(archiveName);
  const std::string entry = EscapedName(extractor.EntryName());
  if (!entry.empty()) {
    ReportWarning("Warning: Could not extract %s from %s: %s", entry.c_str(), archive.c_str(),
                  error);
  } else {
    ReportWarning("Warning: Could not extract %s: %s", archive.c_str(), error);
  }
  if (failure.archive.empty())
    failure = Failure{entry, archive};
}

}  // namespace

void InstallUpdates(bool fallBackToInstalled) {
  InstallRun run(LoadInstallState(kInstallStateFileName),
                 std::vector<std::string>(UpdateList.names, UpdateList.names + UpdateList.count));
  Failure failure;
  for (int i = 0; i < UpdateList.count; ++i)
    InstallArchive(run, i, true, fallBackToInstalled, failure);
  // A kept archive's file that its later owner no longer writes: the update
  // is done again from that archive on, in order, as a full install does it.
  for (int from = run.FirstToRedo(); from >= 0; from = run.FirstToRedo()) {
    for (int i = from; i < UpdateList.count; ++i)
      InstallArchive(run, i, false, fallBackToInstalled, failure);
  }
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
