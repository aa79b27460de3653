#include "report/progress_detail.h"

#include "platform/ui.h"

void ReportTransfer(std::int64_t done, std::int64_t total) {
  platform::ActivePanel().ShowTransfer(done, total);
}

void ReportArchive(int number, int count, const char* name) {
  platform::ActivePanel().ShowArchive(number, count, name);
}
