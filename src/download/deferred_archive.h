// DeferredArchive: an archive download that is complete but whose check is
// still running beside the next downloads: the try's result (FetchResult,
// the temporary file "TMP<name>", closed and pending, and its follower) and
// where the passes stood when it came. The local copy is untouched until
// Finish. Dropping one unfinished removes the temporary file, so an
// unchecked download never takes the local copy's place. The update's
// downloading thread only.
#pragma once

#include <string>

#include "download/http_fetch.h"
#include "download/server_passes.h"

class DeferredArchive {
 public:
  // True when a download is held.
  bool Held() const { return download_.kind == FetchResult::Kind::kComplete; }
  // True when a download is held whose check has not yet passed: still
  // running, or failed (Finish would fetch nothing, but warn and give false).
  bool Pending() const;
  // Waits for the check of the held download and puts it in place as
  // PlaceDownload does; false (warned about, removed) when it does not
  // verify: the archive is to be fetched again, its passes going on after
  // the try that sent it (Position, RetryOverServers' `after`).
  bool Finish();
  // Removes the held download unchecked.
  void Discard();
  // Where the passes of the download stood when its try succeeded.
  const PassPosition& Position() const { return position_; }

  // Takes a complete download of `fileName` (FetchResult::Kind::kComplete)
  // that the try at `position` got.
  void Hold(FetchResult download, const char* fileName, const PassPosition& position);

 private:
  FetchResult download_;
  std::string fileName_;
  PassPosition position_;
};
