#include "download/server_passes.h"

#include "download/http_fetch.h"
#include "download/retry_pacing.h"
#include "download/server_table.h"
#include "report/report.h"

bool DownloadWithRetry(const char* name, const char* fileName, std::int32_t prefixSize,
                       std::int32_t passLimit, const FileDigest* expected) {
  DownloadCheck check;
  check.expected = expected;
  return DownloadWithRetry(name, fileName, prefixSize, passLimit, check);
}

bool DownloadWithRetry(const char* name, const char* fileName, std::int32_t prefixSize,
                       std::int32_t passLimit, const DownloadCheck& check,
                       const PassOptions& passes) {
  return RetryOverServers(
      name, passLimit,
      [&](int entry) {
        FetchResult got = FetchFromServer(entry, name, fileName, prefixSize, check);
        return PlaceDownload(got, fileName);
      },
      passes);
}

bool RetryOverServers(const char* name, std::int32_t passLimit,
                      const std::function<bool(int entry)>& attempt, const PassOptions& passes,
                      const PassPosition* after, PassPosition* succeeded) {
  const int count = ServerTable.count;
  // Nothing to try: there is no entry that a pass could ever reach.
  if (count <= 0)
    return false;
  // The index may be left from a larger table (ClearServers keeps it).
  int start = ServerTable.currentIndex >= 0 && ServerTable.currentIndex < count
                  ? ServerTable.currentIndex
                  : 0;
  std::int64_t retries = 0;
  int firstStep = 0;
  if (after != nullptr && after->start >= 0 && after->start < count) {
    start = after->start;
    retries = after->retries;
    firstStep = after->step + 1;
    ServerTable.currentIndex = (start + after->step + 1) % count;
  }
  // 64 bits: without a limit the count of passes must not overflow.
  for (;; ++retries) {
    for (int step = firstStep; step < count; ++step) {
      const int entry = (start + step) % count;
      ServerTable.currentIndex = entry;
      if (attempt(entry)) {
        if (succeeded != nullptr)
          *succeeded = PassPosition{start, retries, step};
        return true;
      }
      ServerTable.currentIndex = (entry + 1) % count;
    }
    firstStep = 0;
    if (passLimit != 0 && retries > passLimit) {
      ReportWarning("Warning: Could not download %s, giving up...", name);
      return false;
    }
    if (retries == 0 && passes.stopAfterFirstPass && passes.stopAfterFirstPass())
      return false;
    ReportWarning("Warning: Could not download %s, retrying...", name);
    // Passes without a limit are paced, so that a server that is down is
    // not asked thousands of times a second; a limited pass count ends soon
    // by itself and keeps its pace.
    if (passLimit == 0) {
      const std::uint32_t pause = PassPauseMs(retries + 1, RandomUnit());
      if (passes.pause != nullptr)
        passes.pause(pause);
      else
        PauseBeforeNextPass(pause);
    }
  }
}
