#include "report/progress_detail.h"

#include "platform/ui.h"
#include "report/report_lock.h"

void ReportTransfer(std::int64_t done, std::int64_t total) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  platform::ActivePanel().ShowTransfer(done, total);
}

void ReportArchive(int number, int count, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  platform::ActivePanel().ShowArchive(number, count, name);
}
