#include "report/report.h"

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "platform/ui.h"
#include "report/file_list.h"
#include "report/report_lock.h"
#include "report/status_claim.h"

std::FILE* LogFile = nullptr;

namespace {

constexpr int kProblemSlots = 4;
char* ProblemList[kProblemSlots] = {};

constexpr std::size_t kNoticeMax = 900;

// vsnprintf cuts a longer text to the buffer's size less the terminator.
void FormatInto(char* buffer, std::size_t size, const char* format, std::va_list args) {
  int length = std::vsnprintf(buffer, size, format, args);
  if (length < 0)
    buffer[0] = '\0';
}

void WriteLog(const char* text) {
  LogPrintf(nullptr, "%s", text);
}

// The last line written to the log when it was a warning, and how many
// times the same warning has come since without being written again.
char LastWarning[kReportTextSize];
bool LastLineIsWarning = false;
long long Repeats = 0;

// Writes the count of a run of repeated warnings, once a different line is
// to follow it.
void EndRepeats(std::FILE* stream) {
  if (Repeats > 0 && stream != nullptr) {
    std::fprintf(stream, "%s, repeated %lld times\n", LastWarning, Repeats);
    std::fflush(stream);
  }
  Repeats = 0;
  LastLineIsWarning = false;
}

// True when `text` repeats the warning just logged: it is counted instead.
bool CountRepeat(const char* text) {
  if (LastLineIsWarning && std::strcmp(text, LastWarning) == 0) {
    ++Repeats;
    return true;
  }
  return false;
}

// Formats into `buffer`, keeps at most 900 characters, logs the text with no
// line end and shows it in a notice box.
void Notice(char* buffer, const char* format, std::va_list args) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  FormatInto(buffer, kNoticeMax + 1, format, args);
  WriteLog(buffer);
  platform::ActivePanel().ShowNoticeBox(buffer);
}

using Kind = platform::ReportKind;

std::uint64_t StatusCount = 0;

// An extraction's line takes the status line when nothing else claimed it
// for this long: a download's text, a retry's countdown and the like stay.
constexpr auto kClaimLasts = std::chrono::seconds(2);
std::chrono::steady_clock::time_point LastClaim;
bool Claimed = false;

bool ClaimIsFresh() {
  return Claimed && std::chrono::steady_clock::now() - LastClaim < kClaimLasts;
}

// Logs and shows one report text as its kind wants.
void Publish(Kind kind, const char* text) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  if (kind != Kind::kWarning || !CountRepeat(text)) {
    LogPrintf(nullptr, kind == Kind::kFatal ? "\n%s\n" : "%s\n", text);
    if (kind == Kind::kWarning) {
      CopyBounded(LastWarning, text, sizeof LastWarning);
      LastLineIsWarning = true;
    }
  }
  platform::Panel& panel = platform::ActivePanel();
  panel.Echo(kind, text);
  if (kind != Kind::kStatus)
    AddProblem(text);
  if (kind != Kind::kWarning) {
    panel.SetText(platform::kStatusLine, text);
    ClaimStatusLine();
    ++StatusCount;
  }
}

void Report(Kind kind, const char* format, std::va_list args) {
  char text[kReportTextSize];
  FormatInto(text, sizeof text, format, args);
  Publish(kind, text);
}

}  // namespace

void ClaimStatusLine() {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  LastClaim = std::chrono::steady_clock::now();
  Claimed = true;
}

namespace {

thread_local FatalCleanup* LatestCleanup = nullptr;
thread_local FatalHandOff* LatestHandOff = nullptr;

}  // namespace

FatalCleanup::FatalCleanup(std::function<void()> cleanup)
    : cleanup_(std::move(cleanup)), previous_(LatestCleanup) {
  LatestCleanup = this;
}

FatalCleanup::~FatalCleanup() {
  LatestCleanup = previous_;
}

void FatalCleanup::RunAll() {
  // Taken off the list first: a cleanup that stops fatally itself does not
  // run again.
  FatalCleanup* cleanup = LatestCleanup;
  LatestCleanup = nullptr;
  for (; cleanup != nullptr; cleanup = cleanup->previous_) {
    std::function<void()> run = std::move(cleanup->cleanup_);
    cleanup->cleanup_ = nullptr;
    if (run)
      run();
  }
}

FatalHandOff::FatalHandOff(std::function<void(const char* text)> hand)
    : hand_(std::move(hand)), previous_(LatestHandOff) {
  LatestHandOff = this;
}

FatalHandOff::~FatalHandOff() {
  LatestHandOff = previous_;
}

void ReportFatal(const char* format, ...) {
  char text[kReportTextSize];
  std::va_list args;
  va_start(args, format);
  FormatInto(text, sizeof text, format, args);
  va_end(args);
  // The update's other threads stop before the stop is shown: nothing is
  // placed or reported after it.
  FatalCleanup::RunAll();
  if (LatestHandOff != nullptr)
    LatestHandOff->hand_(text);
  Publish(Kind::kFatal, text);
  platform::Panel& panel = platform::ActivePanel();
  // The bar keeps what was done.
  panel.ShowState(platform::WorkState::kFailed);
  panel.EndAfterFatal(text);
  // A virtual call does not carry [[noreturn]] for the compiler; a panel
  // that returned anyway must not let the worker go on.
  std::abort();
}

void ReportWarning(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  Report(Kind::kWarning, format, args);
  va_end(args);
}

void ReportStatus(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  Report(Kind::kStatus, format, args);
  va_end(args);
}

void ReportExtraction(const char* format, ...) {
  char text[kReportTextSize];
  std::va_list args;
  va_start(args, format);
  FormatInto(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  LogPrintf(nullptr, "%s\n", text);
  platform::Panel& panel = platform::ActivePanel();
  panel.Echo(Kind::kStatus, text);
  panel.ShowWork(text);
  if (!ClaimIsFresh())
    panel.SetText(platform::kStatusLine, text);
}

std::uint64_t StatusesShown() {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  return StatusCount;
}

void ShowStatusAgain(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  platform::ActivePanel().SetText(platform::kStatusLine, text);
  ClaimStatusLine();
}

void SetProgress(std::int32_t percent) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  if (percent < 0)
    percent = 0;
  if (percent > 100)
    percent = 100;
  platform::ActivePanel().SetProgressPos(percent);
}

void ShowNotice(const char* format, ...) {
  static char text[kNoticeMax + 1];
  std::va_list args;
  va_start(args, format);
  Notice(text, format, args);
  va_end(args);
}

void ShowNoticeAndExit(const char* format, ...) {
  static char text[kNoticeMax + 1];
  std::va_list args;
  va_start(args, format);
  Notice(text, format, args);
  va_end(args);
  std::exit(1);
}

void AddProblem(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  char* copy = DuplicateText(text);
  int slot = 0;
  while (slot < kProblemSlots && ProblemList[slot] != nullptr)
    ++slot;
  if (slot == kProblemSlots) {
    std::free(ProblemList[0]);
    std::memmove(ProblemList, ProblemList + 1, sizeof(ProblemList[0]) * (kProblemSlots - 1));
    slot = kProblemSlots - 1;
  }
  // Out of memory: the slot stays empty and the lines above keep the prefix
  // rule; the text has been logged and shown as status by the caller anyway.
  ProblemList[slot] = copy;
  platform::Panel& panel = platform::ActivePanel();
  panel.SetText(platform::kProblemLabel, "Problems Detected:");
  for (int i = 0; i < kProblemSlots; ++i) {
    if (ProblemList[i] != nullptr)
      panel.SetText(platform::kProblemLine1 + i, ProblemList[i]);
  }
}

const char* ProblemText(int slot) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  return slot >= 1 && slot <= kProblemSlots ? ProblemList[slot - 1] : nullptr;
}

void ClearProblems() {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  Repeats = 0;
  LastLineIsWarning = false;
  for (char*& problem : ProblemList) {
    std::free(problem);
    problem = nullptr;
  }
}

void LogPrintf(const char* fileName, const char* format, ...) {
  std::lock_guard<std::recursive_mutex> lock(ReportLock());
  std::FILE* stream = fileName != nullptr ? LogFiles.Open(fileName) : LogFile;
  if (fileName == nullptr)
    EndRepeats(stream);
  if (stream == nullptr)
    return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fflush(stream);
}

std::recursive_mutex& ReportLock() {
  static std::recursive_mutex lock;
  return lock;
}
