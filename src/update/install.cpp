#include "update/install.h"

#include "archive/checksum.h"
#include "archive/local_name.h"
#include "archive/reader.h"
#include "download/http.h"
#include "report/report.h"
#include "update/update_list.h"

void InstallUpdates() {
  for (int i = 0; i < UpdateList.count; ++i) {
    const char* archiveName = UpdateList.names[i];
    char localName[kLocalArchiveNameLength + 1];
    LocalArchiveName(archiveName, localName);
    // With no pass limit this returns only once the local copy is the
    // server's and verifies.
    DownloadWithRetry(archiveName, localName, kArchiveHeaderSize, 0);
    // The extractor, and with it the archive file, is closed before the next
    // archive's download may replace the same local copy.
    ArchiveExtractor extractor(localName, archiveName);
    const char* error = extractor.Extract();
    if (error == nullptr)
      continue;
    if (extractor.EntryName()[0] != '\0') {
      ReportWarning("Warning: Could not extract %s from %s: %s", extractor.EntryName(), archiveName,
                    error);
    } else {
      ReportWarning("Warning: Could not extract %s: %s", archiveName, error);
    }
  }
}
