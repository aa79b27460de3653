// UpdateList: the archive names that the command files queue, in the order
// queued (a removal moves the last name into the gap). The list owns malloc'd
// copies of the names; the driver empties it before the first command file and
// the installation reads it after the last.
#include "update/update_list.h"

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "report/report.h"

UpdateListState UpdateList;

void AddUpdate(const char* name) {
  LogPrintf(nullptr, "Adding file: %s\n", name);
  if (UpdateList.count >= kMaxUpdates)
    ReportFatal("Fatal: Too many lines in config file");
  // The caller's text is a line buffer that the next line overwrites.
  char* copy = DuplicateText(name);
  if (copy == nullptr)
    ReportFatal("Fatal: Out of memory");
  UpdateList.names[UpdateList.count] = copy;
  ++UpdateList.count;
}

void RemoveUpdate(const char* name) {
  for (int i = 0; i < UpdateList.count; ++i) {
    // Archive names are file names on the servers: compared byte for byte.
    if (std::strcmp(UpdateList.names[i], name) != 0)
      continue;
    std::free(UpdateList.names[i]);
    const int last = UpdateList.count - 1;
    UpdateList.names[i] = UpdateList.names[last];
    UpdateList.names[last] = nullptr;
    UpdateList.count = last;
    return;
  }
}

void ClearUpdates() {
  while (UpdateList.count > 0) {
    --UpdateList.count;
    std::free(UpdateList.names[UpdateList.count]);
    UpdateList.names[UpdateList.count] = nullptr;
  }
}
