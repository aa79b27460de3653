#include "download/deferred_archive.h"

#include <utility>

#include "archive/archive_follower.h"
#include "base/pending_file.h"
#include "report/report.h"

DeferredArchive::DeferredArchive() = default;
DeferredArchive::~DeferredArchive() = default;
DeferredArchive::DeferredArchive(DeferredArchive&&) noexcept = default;
DeferredArchive& DeferredArchive::operator=(DeferredArchive&&) noexcept = default;

void DeferredArchive::Hold(std::unique_ptr<PendingFile> file,
                           std::unique_ptr<ArchiveFollower> follower, const char* fileName) {
  file_ = std::move(file);
  follower_ = std::move(follower);
  fileName_ = fileName;
}

void DeferredArchive::Discard() {
  follower_.reset();
  if (file_ != nullptr)
    file_->Discard();
  file_.reset();
}

bool DeferredArchive::Pending() const {
  ArchiveCheck verdict;
  return Held() && !(follower_->Checked(&verdict) && verdict == ArchiveCheck::kVerifies);
}

bool DownloadCheckPassed(ArchiveCheck verdict, const char* fileName) {
  switch (verdict) {
    case ArchiveCheck::kVerifies:
      return true;
    case ArchiveCheck::kNotAsSigned:
      ReportWarning("Warning: downloaded file %s is not signed by this game's publisher", fileName);
      return false;
    default:
      ReportWarning("Warning: downloaded file %s has bad checksum", fileName);
      return false;
  }
}

bool DeferredArchive::Finish() {
  const ArchiveCheck verdict = follower_->Verdict();
  follower_.reset();
  std::unique_ptr<PendingFile> file = std::move(file_);
  if (!DownloadCheckPassed(verdict, fileName_.c_str()))
    return false;
  // One step from the old file to the new: deleting the old one first
  // would lose it, if the process ended between the two.
  if (!file->Commit()) {
    file->Discard();
    ReportFatal("Fatal: Could not move file %s", fileName_.c_str());
  }
  return true;
}
