#include "download/space_check.h"

#include "platform/files.h"
#include "report/report.h"

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
// Below this much free space a failed write is taken for a full disk: the
// write that failed was one piece of at most this size.
constexpr std::int64_t kFullBelow = kMiB;

}  // namespace

void CheckSpaceForBody(std::int64_t bodyBytesLeft) {
  if (bodyBytesLeft <= 0)
    return;
  const std::int64_t free = platform::FreeSpaceHere();
  if (free < 0 || free >= bodyBytesLeft)
    return;
  ReportFatal("Fatal: Not enough free space in the game folder: %lld MiB needed, %lld MiB free",
              static_cast<long long>((bodyBytesLeft + kMiB - 1) / kMiB),
              static_cast<long long>(free / kMiB));
}

void ReportWriteFailure(const char* downloadName, const char* fileName) {
  const std::int64_t free = platform::FreeSpaceHere();
  if (free >= 0 && free < kFullBelow)
    ReportFatal("Fatal: Cannot write to %s: the game folder's disk is full", downloadName);
  ReportFatal("Fatal: Cannot write to %s", fileName);
}
