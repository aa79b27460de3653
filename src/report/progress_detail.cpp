/*
 * Feeds transfer and archive events into one shared WholeUpdate and redraws the panel from it.
 * ReportArchive selects the archive that later ReportTransfer calls are credited to, and
 * BeginUpdateProgress clears that choice. Each entry point holds the report lock throughout, which
 * also guards the file's shared counters.
 */
#include "report/progress_detail.h"

#include <chrono>
#include <string>

#include "platform/ui.h"
#include "report/report.h"
#include "report/report_lock.h"
#include "report/status_claim.h"
#include "report/whole_update.h"

namespace {

WholeUpdate Whole;
int CurrentArchive = 0;
// The bytes and status count of the last transfer report: a report after a
// new status, or with fewer bytes, starts a try.
std::int64_t LastDone = 0;
std::uint64_t LastStatuses = 0;

// The steady clock never jumps back, so changes to the system time cannot distort the rate.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Callers hold the report lock. The full text has the form "done of total - rate/s - time left";
// parts not yet known are left out.
void ShowWhole() {
  const WholeUpdate::View view = Whole.Look(NowMs());
  platform::WholeProgress whole;
  whole.percent = view.percent;
  whole.installed = view.installed;
  whole.archives = view.archives;
  whole.text = platform::ByteCountText(view.done);
  // While an unfinished archive has no known length, the total is too small to show.
  if (view.complete)
    whole.text += " of " + platform::ByteCountText(view.total);
  if (view.rate >= 0)
    whole.text += " - " + platform::ByteCountText(view.rate) + "/s";
  if (view.secondsLeft >= 0) {
    whole.left = platform::DurationText(view.secondsLeft) + " left";
    whole.text += " - " + whole.left;
  }
  platform::ActivePanel().ShowWhole(whole);
}

}  // namespace

void BeginUpdateProgress(int archives) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  Whole.Begin(archives);
  CurrentArchive = 0;
  ShowWhole();
}

void ReportArchiveLength(int number, std::int64_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  Whole.SetLength(number, bytes);
  ShowWhole();
}

void ReportTransfer(std::int64_t done, std::int64_t total) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  platform::ActivePanel().ShowTransfer(done, total);
  ClaimStatusLine();
  if (CurrentArchive == 0)
    return;
  // Compared before the two values are overwritten. After 5000 bytes, a report of 3000 is a new
  // try: Hold stores the 3000 but adds nothing to the bytes received, so the rate does not jump.
  const bool sameTry = StatusesShown() == LastStatuses && done >= LastDone;
  LastStatuses = StatusesShown();
  LastDone = done;
  // A total of -1 must not replace a length given earlier by ReportArchiveLength.
  if (total >= 0)
    Whole.SetLength(CurrentArchive, total);
  Whole.Hold(CurrentArchive, done, sameTry, NowMs());
  ShowWhole();
}

void ReportArchive(int number, int count, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  platform::Panel& panel = platform::ActivePanel();
  // Compared before CurrentArchive changes, or a new archive would look like a retry.
  if (number != CurrentArchive)
    panel.SetProgressPos(0);
  CurrentArchive = number;
  panel.ShowArchive(number, count, name);
}

void ReportArchiveDone(int number, bool installed) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  Whole.Done(number, installed);
  ShowWhole();
}

void ReportPaused(bool paused) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  platform::ActivePanel().ShowState(paused ? platform::WorkState::kPaused
                                           : platform::WorkState::kRunning);
}
