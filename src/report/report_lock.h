// The reporting layer's one lock: taken by every report, log line and panel
// call (report.cpp, progress_detail.cpp), so that the update's two threads
// report whole lines, one at a time. Recursive: a report logs, and a log
// line may end a count of repeats. Taken last: no other lock is taken while
// it is held, except the panel's own.
#pragma once

#include <mutex>

std::recursive_mutex& ReportLock();
