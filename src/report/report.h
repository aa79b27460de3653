// Reporting: the one way in which status, progress, warnings, notices and
// fatal stops reach the user and the log "quorvel.bug".
//
// Called from the update's threads: its own (the downloads) and the install
// loop's; one lock (ReportLock, report_lock.h) keeps each report whole and
// the panel's calls one at a time. Format arguments are printf-style and
// checked by the compiler; a text that comes from outside is always passed as
// an argument ("%s"), never as the format. Status, warning and fatal texts are
// cut to 1023 characters, notices to 900.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

// The size of a report text's buffer: 1023 characters and the terminator.
constexpr std::size_t kReportTextSize = 1024;

#if defined(__GNUC__)
#define QUORVEL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QUORVEL_PRINTF(f, a)
#endif

// The log stream, or nullptr when "quorvel.bug" could not be created. Owned
// by the entry; stays open until the process ends.
extern std::FILE* LogFile;

// Runs this thread's FatalCleanups (which stop the update's other threads),
// then logs "\n", the text, "\n"; adds it to the problem list; shows it in
// the status line; leaves the bar where it is (what was done) and shows the
// work as failed (Panel::ShowState); then parks the thread for good (Panel).
// On a thread with a FatalHandOff the text is handed over instead, after
// the cleanups, and nothing is shown.
[[noreturn]] void ReportFatal(const char* format, ...) QUORVEL_PRINTF(1, 2);
// A cleanup that a fatal stop runs before it shows the stop and ends the
// process, which runs no destructor: the owner of files that must not
// outlive the process (a download held for its check) or of threads that
// must stop first registers one for as long as it owns them. Each thread
// has its own list, run by its own fatal stops; the latest registered runs
// first, each at most once.
class FatalCleanup {
 public:
  explicit FatalCleanup(std::function<void()> cleanup);
  ~FatalCleanup();
  FatalCleanup(const FatalCleanup&) = delete;
  FatalCleanup& operator=(const FatalCleanup&) = delete;

  // Runs every cleanup registered on this thread (ReportFatal).
  static void RunAll();

 private:
  std::function<void()> cleanup_;
  FatalCleanup* previous_;
};

// For as long as it lives, the fatal stops of the thread that made it are
// handed to `hand` with their text instead of being shown: a thread of the
// update other than its own (the install loop), whose stop the update's
// thread shows once every thread is stopped. `hand` must not return (it
// unwinds its thread).
class FatalHandOff {
 public:
  explicit FatalHandOff(std::function<void(const char* text)> hand);
  ~FatalHandOff();
  FatalHandOff(const FatalHandOff&) = delete;
  FatalHandOff& operator=(const FatalHandOff&) = delete;

 private:
  friend void ReportFatal(const char* format, ...);
  std::function<void(const char* text)> hand_;
  FatalHandOff* previous_;
};

// Logs the text and "\n"; adds it to the problem list. A warning equal to
// the line logged just before it is not logged again but counted; the
// count is logged as "<warning>, repeated N times" (N the warnings not
// logged) before the next different line, so the log stays short while a
// server fails the same way again and again. The panel (status, problem
// list, echo) still gets every warning. A count not yet logged when the
// process ends at once (Cancel) is lost; the first of its warnings is there.
void ReportWarning(const char* format, ...) QUORVEL_PRINTF(1, 2);
// Logs the text and "\n"; shows it in the status line.
void ReportStatus(const char* format, ...) QUORVEL_PRINTF(1, 2);
// An extraction's line ("Extracting - NAME"): logged with "\n" and echoed
// as a status, shown on the panel's line for the work beside the downloads
// (Panel::ShowWork), and in the status line only when no other status,
// countdown or download's bytes came there for two seconds, so that a
// download's text does not flicker with the extraction of another archive.
// Not counted by StatusesShown.
void ReportExtraction(const char* format, ...) QUORVEL_PRINTF(1, 2);
// How many texts have been shown in the status line so far.
std::uint64_t StatusesShown();
// Shows `text` in the status line again, without logging or echoing it: a
// status reported before, which other work's status lines have since
// covered (an extraction going on during a download).
void ShowStatusAgain(const char* text);
// Sets the progress bar, clamped to 0..100.
void SetProgress(std::int32_t percent);
// Logs the text (no line end) and shows it in a "Notice" box; returns when
// the user has closed the box.
void ShowNotice(const char* format, ...) QUORVEL_PRINTF(1, 2);
// As ShowNotice, then ends the process through the C library's exit with
// code 1 (exit handlers run, streams are flushed).
[[noreturn]] void ShowNoticeAndExit(const char* format, ...) QUORVEL_PRINTF(1, 2);
// Puts a copy of the text into the four-line problem list and shows it.
void AddProblem(const char* text);
// Writes formatted text to the named log file of the FileList, or to the
// LogFile when fileName is nullptr, and flushes at once.
void LogPrintf(const char* fileName, const char* format, ...) QUORVEL_PRINTF(2, 3);

// The problem list's slot k (1..4), or nullptr when empty.
const char* ProblemText(int slot);
// Empties the problem list and forgets the last warning logged (a repeat
// count not yet logged is dropped). The launcher never does (the list lives as long
// as the process); tests start each case from an empty list.
void ClearProblems();
