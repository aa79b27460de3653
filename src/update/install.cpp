#include "update/install.h"

#include <string>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/reader.h"
#include "download/http.h"
#include "report/report.h"
#include "update/outage_fallback.h"
#include "update/signed_release.h"
#include "update/update_list.h"

void InstallUpdates(bool fallBackToInstalled) {
  // The first entry (or archive) that did not install, for the stop at the
  // end; empty while all is well.
  std::string failedEntry;
  std::string failedArchive;
  for (int i = 0; i < UpdateList.count; ++i) {
    const char* archiveName = UpdateList.names[i];
    char localName[kLocalArchiveNameLength + 1];
    LocalArchiveName(archiveName, localName);
    // With no pass limit this returns only once the local copy is the
    // server's and verifies (and, with a release key, is the signed one),
    // or, falling back, once the installed copy is found to.
    DownloadCheck check;
    check.expected = RequiredArchiveDigest(archiveName, localName);
    PassOptions passes;
    if (fallBackToInstalled) {
      passes.stopAfterFirstPass = [&] {
        return UseInstalledCopy(archiveName, localName, check.expected);
      };
    }
    DownloadWithRetry(archiveName, localName, kArchiveHeaderSize, 0, check, passes);
    // The extractor, and with it the archive file, is closed before the next
    // archive's download may replace the same local copy.
    ArchiveExtractor extractor(localName, archiveName);
    const char* error = extractor.Extract();
    if (error == nullptr)
      continue;
    // Names come from the server: control characters are shown escaped.
    const std::string archive = EscapedName(archiveName);
    const std::string entry = EscapedName(extractor.EntryName());
    if (!entry.empty()) {
      ReportWarning("Warning: Could not extract %s from %s: %s", entry.c_str(), archive.c_str(),
                    error);
    } else {
      ReportWarning("Warning: Could not extract %s: %s", archive.c_str(), error);
    }
    if (failedArchive.empty()) {
      failedEntry = entry;
      failedArchive = archive;
    }
  }
  // The client must not start on a mix of old and new files; the next run
  // tries again.
  if (failedArchive.empty())
    return;
  if (!failedEntry.empty()) {
    ReportFatal("Fatal: Update incomplete: could not install %s from %s", failedEntry.c_str(),
                failedArchive.c_str());
  }
  ReportFatal("Fatal: Update incomplete: could not install %s", failedArchive.c_str());
}
