// The launcher's window on POSIX: a panel drawn on the terminal, or, with no
// terminal, one line on standard error for every report.
//
// Threads: RunDialog's caller is the user-interface thread. It blocks SIGINT
// and SIGTERM in every thread before the worker starts; one thread of its own
// takes them (Cancel). The terminal panel follows the terminal's width
// (SIGWINCH) and shows the detail of a download (bytes, rate, time left) and
// the archive's number. The worker's changes reach the terminal only
// through the user-interface thread, which wakes on a pipe; SetText and
// ShowNoticeBox wait for it, as SendMessage and MessageBox wait on Windows.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/terminal_posix.h"
#include "platform/ui.h"

namespace platform {

bool StreamIsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

namespace {

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(fd, p, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    p += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Blocks the Cancel signals in the calling thread and every thread it starts
// from now on; the user-interface loop takes them synchronously.
sigset_t BlockCancelSignals() {
  sigset_t cancel;
  sigemptyset(&cancel);
  sigaddset(&cancel, SIGINT);
  sigaddset(&cancel, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &cancel, nullptr);
  return cancel;
}

// ---------------------------------------------------------------- headless

// A progress line on standard error at most this often during a download.
constexpr auto kHeadlessProgressEvery = std::chrono::seconds(5);

class HeadlessPanel final : public Panel {
 public:
  void SetText(int, const char*) override {}
  void SetProgressPos(int) override {}
  void ShowNoticeBox(const char* text) override {
    // No one is there to press OK: the notice is acknowledged at once.
    WriteAll(STDERR_FILENO, std::string("Notice: ") + text + "\n");
  }
  void Echo(ReportKind, const char* text) override {
    WriteAll(STDERR_FILENO, std::string(text) + "\n");
  }
  // Called under the report lock, so one at a time.
  void ShowTransfer(std::int64_t, std::int64_t) override {
    const auto now = std::chrono::steady_clock::now();
    if (!transferring_) {
      transferring_ = true;
      lastLine_ = now;
    }
    lastTransfer_ = now;
  }
  void ShowWhole(const WholeProgress& whole) override {
    const auto now = std::chrono::steady_clock::now();
    // Only while bytes arrive: the update's other news has lines of its own.
    if (!transferring_ || whole.archives == 0 || now - lastTransfer_ > std::chrono::seconds(1) ||
        now - lastLine_ < kHeadlessProgressEvery)
      return;
    lastLine_ = now;
    WriteAll(STDERR_FILENO, "Update: " + whole.text + "\n");
  }
  [[noreturn]] void EndAfterFatal(const char*) override {
    // The log is flushed after every write. A parked process would hang
    // whoever started it, so a fatal stop ends the process here.
    ExitProcessNow(2);
  }

 private:
  bool transferring_ = false;
  std::chrono::steady_clock::time_point lastTransfer_, lastLine_;
};

// ---------------------------------------------------------------- terminal

termios SavedTerminal;
volatile sig_atomic_t TerminalChanged = 0;
bool SavedTerminalValid = false;

// SIGWINCH: the handler only notes the change and wakes the user-interface
// thread, which reads the new size and draws once for any number of them.
volatile sig_atomic_t TerminalResized = 0;
int ResizeWakeFd = -1;

void OnResize(int) {
  const int saved = errno;
  TerminalResized = 1;
  char byte = 2;
  ssize_t ignored = write(ResizeWakeFd, &byte, 1);
  (void)ignored;
  errno = saved;
}

int TerminalColumns() {
  winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return 80;
  return size.ws_col;
}

// The frame's width for a terminal of `columns`: one less, so that no line
// reaches the last column (terminals that re-flow their lines on a resize
// would take a full line as wrapped), within 39..119.
int FrameWidth(int columns) {
  return std::max(39, std::min(columns - 1, 119));
}

// The text in lines of at most `width` characters, broken at blanks where it
// can be (a longer word is cut); control characters show as blanks. At least
// one line, empty for an empty text.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
  std::string clean = text;
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 32)
      c = ' ';
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < clean.size()) {
    std::size_t take = std::min(width, clean.size() - at);
    if (at + take < clean.size()) {
      const std::size_t blank = clean.rfind(' ', at + take);
      if (blank != std::string::npos && blank > at)
        take = blank - at;
    }
    lines.push_back(clean.substr(at, take));
    at += take;
    while (at < clean.size() && clean[at] == ' ')
      ++at;
  }
  if (lines.empty())
    lines.emplace_back();
  return lines;
}

using Clock = std::chrono::steady_clock;

// A rate needs some time to mean anything; before that it is not shown.
constexpr auto kRateAfter = std::chrono::milliseconds(300);
// The transfer line is drawn at most this often for the bytes alone.
constexpr auto kTransferRedraw = std::chrono::milliseconds(200);

class TerminalPanel final : public Panel {
 public:
  TerminalPanel(int wakeFd, int columns)
      : wakeFd_(wakeFd), uiThread_(std::this_thread::get_id()), columns_(columns) {}

  void SetText(int controlId, const char* text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    switch (controlId) {
      case kStatusLine:
        status_ = text;
        // The bytes shown belong to the download that this text replaces.
        transferKnown_ = false;
        break;
      case kProblemLabel:
        label_ = text;
        break;
      default:
        if (controlId >= kProblemLine1 && controlId <= kProblemLine4) {
          problems_[controlId - kProblemLine1] = text;
        }
        break;
    }
    ChangedLocked(lock);
  }

  void SetProgressPos(int position) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A download sets the bar for every piece; only a change is drawn.
    if (position == progress_)
      return;
    progress_ = position;
    ChangedLocked(lock);
  }

  void ShowTransfer(std::int64_t done, std::int64_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (!transferKnown_) {
      transferKnown_ = true;
      transferStart_ = now;
      startBytes_ = done;
    }
    doneBytes_ = done;
    totalBytes_ = total;
    // The download goes on at once; the user-interface thread is woken now
    // and then to show the bytes (a change of the bar draws them as well).
    if (now - lastTransferWake_ >= kTransferRedraw) {
      lastTransferWake_ = now;
      ++generation_;
      WakeLocked();
    }
  }

  void ShowArchive(int number, int count, const char* name) override {
    std::unique_lock<std::mutex> lock(mutex_);
    archiveNumber_ = number;
    archiveCount_ = count;
    archiveName_ = name;
    ChangedLocked(lock);
  }

  void ShowWhole(const WholeProgress& whole) override {
    std::lock_guard<std::mutex> lock(mutex_);
    whole_ = whole;
    // Drawn with the transfer's next wake, or the next change.
    ++generation_;
  }

  void ShowWork(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = text;
    // An extraction reports every entry: drawn with the next wake, at most
    // as often as the bytes.
    ++generation_;
    const Clock::time_point now = Clock::now();
    if (now - lastTransferWake_ >= kTransferRedraw) {
      lastTransferWake_ = now;
      WakeLocked();
    }
  }

  void ShowState(WorkState state) override {
    std::unique_lock<std::mutex> lock(mutex_);
    failed_ = state == WorkState::kFailed;
    ChangedLocked(lock);
  }

  void ShowNoticeBox(const char* text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    notice_ = text;
    noticeOpen_ = true;
    ChangedLocked(lock);
    noticeClosed_.wait(lock, [this] { return !noticeOpen_; });
  }

  [[noreturn]] void EndAfterFatal(const char*) override {
    for (;;)
      SleepMs(1000);
  }

  // User-interface thread: the terminal has `columns` now.
  void Resize(int columns) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (columns == columns_)
      return;
    columns_ = columns;
    resized_ = true;
    ++generation_;
  }

  // User-interface thread: draws the panel when something changed.
  void Redraw() {
    std::lock_guard<std::mutex> output(outputMutex_);
    std::string frame;
    bool resized;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (drawnGeneration_ == generation_ && drawnOnce_)
        return;
      frame = FrameLocked();
      resized = resized_;
      resized_ = false;
      drawnGeneration_ = generation_;
      drawnOnce_ = true;
    }
    std::string out;
    if (resized) {
      // The old frame's lines may have been cut or re-flowed to the new width,
      // so their count says nothing about where the frame begins: it starts
      // again at the top of a cleared screen, and no copy is left behind.
      out = "\x1b[H\x1b[J";
    } else if (drawnLines_ > 0) {
      out = "\r\x1b[" + std::to_string(drawnLines_) + "A\x1b[J";
    } else {
      out = "\x1b[J";
    }
    out += frame;
    drawnLines_ = static_cast<int>(std::count(frame.begin(), frame.end(), '\n'));
    WriteAll(STDOUT_FILENO, out);
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.notify_all();
  }

  // User-interface thread: a key arrived.
  void Key(char key) {
    if (key != '\r' && key != '\n')
      return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!noticeOpen_)
      return;
    noticeOpen_ = false;
    notice_.clear();
    ++generation_;
    noticeClosed_.notify_all();
    WakeLocked();
  }

  // Cancel, on the thread that took the signal: the panel as it is, then a
  // last line that says what the update leaves behind; ends the process.
  [[noreturn]] void Cancelled() {
    std::lock_guard<std::mutex> output(outputMutex_);
    std::string out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      out = drawnLines_ > 0 ? "\r\x1b[" + std::to_string(drawnLines_) + "A\x1b[J" : "\x1b[J";
      out += FrameLocked();
      for (const std::string& line : Wrap(CancelledTextLocked(), FrameWidthLocked()))
        out += line + "\n";
    }
    WriteAll(STDOUT_FILENO, out);
    ExitProcessNow(0);
  }

 private:
  void WakeLocked() {
    char byte = 1;
    ssize_t ignored = write(wakeFd_, &byte, 1);
    (void)ignored;
  }

  // Waits until the user-interface thread has drawn this change, unless it
  // is the user-interface thread itself (it draws on its next turn).
  void ChangedLocked(std::unique_lock<std::mutex>& lock) {
    unsigned long mine = ++generation_;
    WakeLocked();
    if (std::this_thread::get_id() == uiThread_)
      return;
    taken_.wait(lock, [&] { return drawnGeneration_ >= mine; });
  }

  std::size_t FrameWidthLocked() const { return static_cast<std::size_t>(FrameWidth(columns_)); }
  std::size_t InnerLocked() const { return FrameWidthLocked() - 4; }

  std::string RowLocked(const std::string& text) const {
    const std::size_t inner = InnerLocked();
    return "| " + text.substr(0, inner) + std::string(inner - std::min(inner, text.size()), ' ') +
           " |\n";
  }

  // Rows for a text wrapped to the frame, each line after `indent`.
  std::string RowsLocked(const std::string& text, const std::string& indent = "") const {
    std::string out;
    for (const std::string& line : Wrap(text, InnerLocked() - indent.size()))
      out += RowLocked(indent + line);
    return out;
  }

  // "1.2 MiB of 3.0 MiB", "512.0 KiB/s", "0:04 left": one row when they fit,
  // else as many as they need.
  std::string TransferRowsLocked() const {
    std::vector<std::string> parts;
    parts.push_back(totalBytes_ >= 0
                        ? ByteCountText(doneBytes_) + " of " + ByteCountText(totalBytes_)
                        : ByteCountText(doneBytes_));
    const std::chrono::duration<double> elapsed = Clock::now() - transferStart_;
    const std::int64_t moved = doneBytes_ - startBytes_;
    if (elapsed >= kRateAfter && moved > 0) {
      const double rate = static_cast<double>(moved) / elapsed.count();
      parts.push_back(ByteCountText(static_cast<std::int64_t>(rate)) + "/s");
      if (totalBytes_ >= doneBytes_)
        parts.push_back(DurationText(static_cast<std::int64_t>(
                            static_cast<double>(totalBytes_ - doneBytes_) / rate + 0.5)) +
                        " left");
    }
    std::string out, line;
    for (const std::string& part : parts) {
      if (!line.empty() && line.size() + 3 + part.size() > InnerLocked()) {
        out += RowLocked(line);
        line.clear();
      }
      line += (line.empty() ? "" : " - ") + part;
    }
    return out + RowLocked(line);
  }

  // What the game folder keeps: the archives in place, 1 to `installed`.
  std::string KeptTextLocked(int installed, int count) const {
    if (installed <= 0)
      return "the files the game folder had";
    if (installed == 1)
      return "archive 1 of " + std::to_string(count) + ", up to date";
    return "archives 1 to " + std::to_string(installed) + " of " + std::to_string(count) +
           ", up to date";
  }

  std::string CancelledTextLocked() const {
    const int count = whole_.archives > 0 ? whole_.archives : archiveCount_;
    if (count == 0) {
      return failed_ ? "Cancelled after the fatal stop above, before any archive was brought up "
                       "to date; the game folder keeps the files it had."
                     : "Update cancelled before any archive was brought up to date; the game "
                       "folder keeps the files it had.";
    }
    // The archives in place, which the install loop reports as it places
    // them; the one being fetched may be further on.
    const int installed = whole_.archives > 0 ? whole_.installed : archiveNumber_ - 1;
    if (installed >= count) {
      return (failed_ ? std::string("Cancelled after the fatal stop above. Installed: ")
                      : std::string("Update cancelled. Installed: ")) +
             (count == 1 ? "the archive" : "all " + std::to_string(count) + " archives") +
             ", up to date.";
    }
    if (failed_) {
      return "Cancelled after the fatal stop above, which ended the update during archive " +
             std::to_string(installed + 1) + " of " + std::to_string(count) +
             ". Installed: " + KeptTextLocked(installed, count) + ".";
    }
    const int during = installed + 1;
    const std::string name = during == archiveNumber_ ? " (" + archiveName_ + ")" : "";
    return "Update cancelled during archive " + std::to_string(during) + " of " +
           std::to_string(count) + name +
           ", which was not finished. Kept: " + KeptTextLocked(installed, count) + ".";
  }

  std::string FrameLocked() const {
    const std::size_t width = FrameWidthLocked();
    const std::string title = "- Halvoran Launcher ";
    std::string cancel = " [Cancel: Ctrl-C] -";
    if (title.size() + cancel.size() + 2 > width)
      cancel = " [Ctrl-C] -";
    std::string out =
        "+" + title + std::string(width - 2 - title.size() - cancel.size(), '-') + cancel + "+\n";
    out += RowsLocked(status_);
    const int barWidth = static_cast<int>(InnerLocked()) - 7;
    const int filled = barWidth * progress_ / 100;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", progress_);
    out += RowLocked("[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " +
                     percent);
    if (transferKnown_)
      out += TransferRowsLocked();
    if (archiveCount_ > 0) {
      out += RowsLocked("Archive " + std::to_string(archiveNumber_) + " of " +
                        std::to_string(archiveCount_) + ": " + archiveName_);
    }
    if (whole_.archives > 0 && archiveCount_ > 0)
      out += RowsLocked("Update: " + whole_.text);
    if (!work_.empty())
      out += RowsLocked(work_);
    out += RowsLocked(label_);
    for (const std::string& problem : problems_)
      out += RowsLocked(problem, "  ");
    const std::string rule = "+" + std::string(width - 2, '-') + "+\n";
    if (noticeOpen_) {
      out += rule;
      out += RowLocked("Notice");
      out += RowsLocked(notice_, "  ");
      const std::string ok = "[ OK: Enter ]";
      out += RowLocked(std::string((InnerLocked() - ok.size()) / 2, ' ') + ok);
    }
    return out + rule;
  }

  int wakeFd_;
  std::thread::id uiThread_;
  std::mutex outputMutex_;  // held while a frame is written; before mutex_
  std::mutex mutex_;
  std::condition_variable taken_;
  std::condition_variable noticeClosed_;
  unsigned long generation_ = 0;
  unsigned long drawnGeneration_ = 0;
  bool drawnOnce_ = false;
  int drawnLines_ = 0;  // user-interface thread (and Cancelled) under outputMutex_
  int columns_;
  bool resized_ = false;
  std::string status_, label_, problems_[4], notice_;
  int progress_ = 0;
  bool noticeOpen_ = false;
  bool transferKnown_ = false;
  Clock::time_point transferStart_, lastTransferWake_;
  std::int64_t startBytes_ = 0, doneBytes_ = 0, totalBytes_ = -1;
  int archiveNumber_ = 0, archiveCount_ = 0;
  std::string archiveName_;
  WholeProgress whole_;
  std::string work_;
  bool failed_ = false;
};

void RestoreAtExit() {
  RestoreTerminal();
}

// Cancel: the first SIGINT or SIGTERM ends the process with exit code 0,
// whatever the worker is doing; the terminal panel says so first.
[[noreturn]] void WaitForCancel(const sigset_t& cancel, TerminalPanel* panel) {
  for (;;) {
    int signal = 0;
    if (sigwait(&cancel, &signal) != 0)
      continue;
    if (panel != nullptr)
      panel->Cancelled();
    ExitProcessNow(0);
  }
}

[[noreturn]] void RunHeadless(void (*onInit)(), const sigset_t& cancel) {
  SetActivePanel(new HeadlessPanel);  // lives as long as the process
  onInit();
  WaitForCancel(cancel, nullptr);
}

[[noreturn]] void RunTerminal(void (*onInit)(), const sigset_t& cancel) {
  int wake[2];
  // Without its wake-up pipe the panel cannot be drawn: report headless.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    RunHeadless(onInit, cancel);
  if (tcgetattr(STDIN_FILENO, &SavedTerminal) == 0) {
    SavedTerminalValid = true;
    termios raw = SavedTerminal;
    // Keys arrive one by one and are not echoed into the panel; Ctrl-C still
    // raises SIGINT, which is Cancel.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  TerminalChanged = 1;
  std::atexit(RestoreAtExit);
  WriteAll(STDOUT_FILENO, "\x1b[?25l");  // no cursor flickering over the panel

  // Never destroyed: a command file's "fatal" ends the process through the C
  // library's exit on the worker thread while this thread may still draw.
  TerminalPanel& panel = *new TerminalPanel(wake[1], TerminalColumns());
  std::thread(WaitForCancel, cancel, &panel).detach();
  ResizeWakeFd = wake[1];
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);
  SetActivePanel(&panel);
  onInit();
  panel.Redraw();

  bool keyboard = true;
  for (;;) {
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {keyboard ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
      continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (TerminalResized) {
      TerminalResized = 0;
      panel.Resize(TerminalColumns());
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char key;
      ssize_t got = read(STDIN_FILENO, &key, 1);
      if (got == 1) {
        panel.Key(key);
      } else if (got == 0 || errno != EINTR) {
        keyboard = false;  // end of input: only Cancel is left
      }
    }
    panel.Redraw();
  }
}

}  // namespace

void RestoreTerminal() {
  if (!TerminalChanged)
    return;
  TerminalChanged = 0;
  static const char kShowCursor[] = "\x1b[?25h";
  ssize_t ignored = write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
  (void)ignored;
  if (SavedTerminalValid)
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
}

int RunDialog(void (*onInit)()) {
  sigset_t cancel = BlockCancelSignals();
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
    RunTerminal(onInit, cancel);
  RunHeadless(onInit, cancel);
}

}  // namespace platform
