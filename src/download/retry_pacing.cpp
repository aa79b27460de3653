#include "download/retry_pacing.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "report/progress_detail.h"
#include "report/report.h"

namespace {

constexpr std::uint32_t kFirstPauseMs = 1000;
constexpr std::uint32_t kLongestPauseMs = 60000;
constexpr double kJitter = 0.2;

}  // namespace

std::uint32_t PassPauseMs(std::int64_t failedPasses, double unit) {
  std::uint32_t base = kFirstPauseMs;
  for (std::int64_t pass = 1; pass < failedPasses && base < kLongestPauseMs; ++pass)
    base *= 2;
  if (base > kLongestPauseMs)
    base = kLongestPauseMs;
  if (!(unit >= 0.0))  // also NaN
    unit = 0.0;
  if (unit > 1.0)
    unit = 1.0;
  const double factor = 1.0 - kJitter + 2.0 * kJitter * unit;
  return static_cast<std::uint32_t>(base * factor + 0.5);
}

double RandomUnit() {
  return static_cast<double>(std::rand()) / RAND_MAX;
}

void PauseBeforeNextPass(std::uint32_t milliseconds) {
  std::uint32_t seconds = (milliseconds + 500) / 1000;
  if (seconds == 0)
    seconds = 1;
  ReportStatus("Retrying in %u s...", static_cast<unsigned>(seconds));
  ReportPaused(true);
  // The count goes down each second on the status line; only the first
  // text is logged. The last second takes what is left of the pause.
  std::uint32_t left = milliseconds;
  while (seconds > 1 && left > 1000) {
    platform::SleepMs(1000);
    left -= 1000;
    --seconds;
    char text[32];
    std::snprintf(text, sizeof text, "Retrying in %u s...", static_cast<unsigned>(seconds));
    ShowStatusAgain(text);
  }
  platform::SleepMs(left);
  ReportPaused(false);
}
