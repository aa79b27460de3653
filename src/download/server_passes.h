// The passes of a download over the servers of the ServerTable: each pass
// tries every entry once, from the table's current index on, with a pass
// limit, the warnings between passes and the pause before the next one
// (retry_pacing.h). The update's downloading thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "download/http_fetch.h"

// Where the passes of a call stood when one of its tries succeeded: the
// ServerTable entry the pass began at, the passes before it, and the try's
// step within the pass. A call may go on from there (RetryOverServers'
// `after`) when that try's file turns out bad later (a check that was still
// running).
struct PassPosition {
  int start = 0;
  std::int64_t retries = 0;
  int step = 0;
};

// How the passes of a call go on after a failed one.
struct PassOptions {
  // Asked once, when the first whole pass has failed: true ends the call at
  // once with false, without the "retrying" warning (the caller has another
  // way to the file and has reported it). Empty: the passes go on.
  std::function<bool()> stopAfterFirstPass;
  // The pause before the next pass of a call with no pass limit (see
  // retry_pacing.h); nullptr: PauseBeforeNextPass (status line and sleep).
  void (*pause)(std::uint32_t milliseconds) = nullptr;
};

// The passes with a try of the caller's: `attempt` is called with the
// ServerTable entry to try (the current index set to it) and gives true
// when that try succeeded. passLimit N > 0 allows N + 2 passes, then warns
// "Warning: Could not download %s, giving up..." and gives false; 0 never
// gives up, and its passes are paced. With `after`, the call goes on with
// the try after that position, in the same pass, as if the try there had
// failed; `succeeded` (nullptr or out) receives the position of the try
// that succeeded.
bool RetryOverServers(const char* name, std::int32_t passLimit,
                      const std::function<bool(int entry)>& attempt,
                      const PassOptions& passes = PassOptions(),
                      const PassPosition* after = nullptr, PassPosition* succeeded = nullptr);

// The passes with FetchFromServer and PlaceDownload (http_fetch.h) as the
// try: true when the file was fetched and put in place, or found unchanged.
bool DownloadWithRetry(const char* name, const char* fileName, std::int32_t prefixSize,
                       std::int32_t passLimit, const FileDigest* expected = nullptr);
// As above, with the whole check of each try and the options of the passes.
bool DownloadWithRetry(const char* name, const char* fileName, std::int32_t prefixSize,
                       std::int32_t passLimit, const DownloadCheck& check,
                       const PassOptions& passes = PassOptions());
