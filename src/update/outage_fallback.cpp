/*
 * Accepts an installed archive in place of a download, and warns when it does.
 */
#include "update/outage_fallback.h"

#include "archive/checksum.h"
#include "report/report.h"

bool UseInstalledCopy(const char* name, const char* fileName, const FileDigest* expected,
                      bool vouched) {
  // A vouched copy skips verification, so `expected` is not consulted for it.
  if (!vouched && !VerifyArchiveFile(fileName, expected))
    return false;
  ReportWarning("Warning: No server could be reached; using the installed copy of %s", name);
  return true;
}
