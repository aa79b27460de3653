/*
 * Holds one finished download until Finish places it or Discard drops it.
 */
#include "download/deferred_archive.h"

#include <utility>

#include "archive/archive_follower.h"
#include "base/pending_file.h"

void DeferredArchive::Hold(FetchResult download, const char* fileName,
                           const PassPosition& position) {
  download_ = std::move(download);
  fileName_ = fileName;
  position_ = position;
}

void DeferredArchive::Discard() {
  download_ = FetchResult();
}

bool DeferredArchive::Pending() const {
  ArchiveCheck verdict;
  // Checked is tested first, so the verdict is read only once there is one; a failed check still
  // counts as pending.
  return Held() && !(download_.follower->Checked(&verdict) && verdict == ArchiveCheck::kVerifies);
}

bool DeferredArchive::Finish() {
  FetchResult download = std::move(download_);
  return PlaceDownload(download, fileName_.c_str());
}
