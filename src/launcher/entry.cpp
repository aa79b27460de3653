#include "launcher/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/ui.h"
#include "report/file_list.h"
#include "report/report.h"
#include "update/command_file.h"
#include "update/driver.h"

char* LauncherArgs = nullptr;

namespace {

void CloseLogFiles() {
  LogFiles.CloseAll();
}

// The dialog's initialisation, on the user-interface thread: empty texts,
// then the one worker thread, which is never waited for.
void OnDialogInit() {
  ResetPanel();
  if (!platform::StartThread(RunUpdate, LauncherArgs)) {
    // Nothing can run without the worker. This is the user-interface
    // thread, which must not park as ReportFatal would: the text stays on
    // screen and in the log until Cancel.
    static const char kNoWorker[] = "Fatal: Cannot start the update thread.";
    LogPrintf(nullptr, "\n%s\n", kNoWorker);
    platform::ActivePanel().Echo(platform::ReportKind::kFatal, kNoWorker);
    platform::ActivePanel().SetText(platform::kStatusLine, kNoWorker);
  }
}

}  // namespace

void ResetPanel() {
  platform::Panel& panel = platform::ActivePanel();
  const int ids[] = {platform::kStatusLine,       platform::kProblemLabel,
                     platform::kProblemLine1,     platform::kProblemLine1 + 1,
                     platform::kProblemLine1 + 2, platform::kProblemLine4};
  for (int id : ids)
    panel.SetText(id, "");
}

int LauncherMain(const char* argumentString) {
  std::atexit(CloseLogFiles);
  LogFile = std::fopen("quorvel.bug", "w");
  if (LogFile == nullptr) {
    std::fputs("Cannot open quorvel.bug for writing", stdout);
    std::fflush(stdout);
  }
  LauncherArgs = DuplicateText(argumentString);
  std::memset(FallbackServerSpec, 0, sizeof FallbackServerSpec);
  return platform::RunDialog(OnDialogInit);
}
