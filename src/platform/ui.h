// Window facility: the launcher's one dialog and the worker's way into it.
//
// The worker thread never draws anything itself. It calls the active Panel,
// which on Windows sends window messages to the dialog (the user-interface
// thread handles them in its loop) and on POSIX hands the change to the
// user-interface thread of the terminal panel, or writes one line to standard
// error when no terminal is attached. Tests and the operator's tool install
// panels of their own with SetActivePanel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// True when `stream` (standard output or error) is a terminal or console
// (isatty / _isatty): where a program may redraw a progress line.
bool StreamIsTerminal(std::FILE* stream);

// Control ids of the dialog template QUORVEL.
enum ControlId : int {
  kProgressBar = 1005,
  kStatusLine = 1006,
  kCancelButton = 1007,
  kProblemLine1 = 1008,  // problem line k is kProblemLine1 + k - 1, k = 1..4
  kProblemLine4 = 1011,
  kProblemLabel = 1012,
};

// What a report is, for panels that treat the kinds apart.
enum class ReportKind { kStatus, kWarning, kFatal };

// "512 B", "1.5 KiB", "12.0 MiB", "1.25 GiB".
std::string ByteCountText(std::int64_t count);
// "0:07", "12:34", "1:02:03" for whole seconds.
std::string DurationText(std::int64_t seconds);

// The whole update as far as it is known (see report/whole_update.h).
struct WholeProgress {
  // "150.0 MiB of 302.0 MiB - 5.0 MiB/s - 0:30 left"; the total, rate and
  // time left only when known.
  std::string text;
  int percent = -1;   // of the whole update's bytes; -1: not known yet
  std::string left;   // "0:30 left", or "" when not known
  int installed = 0;  // archives 1..installed are in place
  int archives = 0;   // of the update; 0: no update under way
};

// Where the work stands, for the taskbar button (Windows).
enum class WorkState { kRunning, kPaused, kFailed };

class Panel {
 public:
  virtual ~Panel() = default;
  // Sets the text of a control (status line, label, problem lines). Returns
  // once the user-interface thread has taken the change, as SendMessage does.
  virtual void SetText(int controlId, const char* text) = 0;
  // Sets the progress bar's position; the caller has clamped it to 0..100.
  virtual void SetProgressPos(int position) = 0;
  // Shows a box captioned "Notice" with the text and an OK button, and blocks
  // the caller until the user closes it.
  virtual void ShowNoticeBox(const char* text) = 0;
  // Detail of the work under way, for panels that show more than the dialog's
  // bar (the terminal panel); the dialog and the other panels ignore it. It
  // never changes what is logged or shown in the status and problem lines.
  // The bytes of the current download received so far, of `total` (-1: the
  // server did not say). Called for every piece received: must not wait for
  // the user-interface thread. A new status text ends the transfer shown.
  virtual void ShowTransfer(std::int64_t /*done*/, std::int64_t /*total*/) {}
  // The archive being brought up to date: `number` of `count` (1-based) and
  // its name; it stays shown until the next one.
  virtual void ShowArchive(int /*number*/, int /*count*/, const char* /*name*/) {}
  // The whole update; called often (every piece received): must not wait
  // for the user-interface thread.
  virtual void ShowWhole(const WholeProgress& /*whole*/) {}
  // An extraction's line ("Extracting - NAME"), which goes on beside the
  // downloads: a line of its own where the panel has one. It is logged and
  // echoed as a status by the caller; it takes the status line only when
  // nothing else has shown there for a while (report.cpp).
  virtual void ShowWork(const char* /*text*/) {}
  // Running, paused between tries, or stopped by a fatal error.
  virtual void ShowState(WorkState /*state*/) {}
  // One status, warning or fatal text, for back ends that keep a running
  // record of them (headless: a line on standard error). The dialog ignores it.
  virtual void Echo(ReportKind /*kind*/, const char* /*text*/) {}
  // Called by ReportFatal with the fatal text once it is logged and shown;
  // never returns: the worker's work ends here. The dialog and the terminal
  // panel keep the worker asleep for ever with the text on screen (the user
  // leaves with Cancel); headless ends the process with exit code 2; a
  // program without a window (the operator's tool) ends with its error line.
  [[noreturn]] virtual void EndAfterFatal(const char* text) = 0;
};

// The panel that reporting writes to. Until one is set, a panel that discards
// every change, shows notices nowhere and ends the process (exit code 2) on a
// fatal stop is active, so a stray report never crashes.
Panel& ActivePanel();
// Installs `panel` (not owned; it must outlive every report). nullptr restores
// the discarding panel.
void SetActivePanel(Panel* panel);

// Runs the launcher's window for the rest of the process's life. Creates the
// dialog (Windows) or chooses the terminal or headless panel (POSIX: terminal
// when standard input and output are terminals), installs it as the active
// panel, calls `onInit` on the user-interface thread while the dialog
// initialises (before it is shown; it starts the worker), shows it and runs
// the message loop. Cancel (also Ctrl-C, SIGINT, SIGTERM on POSIX) ends the
// process at once with exit code 0. Returns only if the loop ends, which
// nothing in the launcher asks for.
int RunDialog(void (*onInit)());

}  // namespace platform
