// The launcher's window on POSIX: a panel drawn on the terminal, or, with no
// terminal, one line on standard error for every report.
//
// Threads: RunDialog's caller is the user-interface thread. It blocks SIGINT
// and SIGTERM in every thread before the worker starts and is the only one
// that takes them (Cancel). The worker's changes reach the terminal only
// through the user-interface thread, which wakes on a pipe; SetText and
// ShowNoticeBox wait for it, as SendMessage and MessageBox wait on Windows.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/terminal_posix.h"
#include "platform/ui.h"

namespace platform {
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
  [[noreturn]] void EndAfterFatal(const char*) override {
    // The log is flushed after every write. A parked process would hang
    // whoever started it, so a fatal stop ends the process here.
    ExitProcessNow(2);
  }
};

// ---------------------------------------------------------------- terminal

constexpr int kWidth = 78;  // inside the frame

termios SavedTerminal;
volatile sig_atomic_t TerminalChanged = 0;
bool SavedTerminalValid = false;

class TerminalPanel final : public Panel {
 public:
  explicit TerminalPanel(int wakeFd) : wakeFd_(wakeFd), uiThread_(std::this_thread::get_id()) {}

  void SetText(int controlId, const char* text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    switch (controlId) {
      case kStatusLine:
        status_ = text;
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
    // A download sets the bar for every 1024 bytes; only a change is drawn.
    if (position == progress_)
      return;
    progress_ = position;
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

  // User-interface thread: draws the panel when something changed.
  void Redraw() {
    std::string frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (drawnGeneration_ == generation_ && drawnOnce_)
        return;
      frame = FrameLocked();
      drawnGeneration_ = generation_;
      drawnOnce_ = true;
    }
    std::string out;
    if (drawnLines_ > 0)
      out += "\r\x1b[" + std::to_string(drawnLines_) + "A";
    out += "\x1b[J" + frame;
    drawnLines_ = 0;
    for (char c : frame)
      drawnLines_ += c == '\n';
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

  static std::string Fit(const std::string& text, std::size_t width) {
    std::string line = text.substr(0, width);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 32)
        c = ' ';
    }
    return line + std::string(width - line.size(), ' ');
  }

  static std::string Row(const std::string& text) { return "| " + Fit(text, kWidth - 2) + " |\n"; }

  std::string FrameLocked() const {
    std::string title = "- Halvoran Launcher ";
    std::string cancel = " [Cancel: Ctrl-C] -";
    std::string out =
        "+" + title + std::string(kWidth - title.size() - cancel.size(), '-') + cancel + "+\n";
    out += Row(status_);
    int barWidth = kWidth - 9;
    int filled = barWidth * progress_ / 100;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", progress_);
    out +=
        Row("[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " + percent);
    out += Row(label_);
    for (const std::string& problem : problems_)
      out += Row("  " + problem);
    if (noticeOpen_) {
      out += "+" + std::string(kWidth, '-') + "+\n";
      out += Row("Notice");
      for (std::size_t at = 0; at < notice_.size() || at == 0; at += kWidth - 4) {
        out += Row("  " + notice_.substr(at, kWidth - 4));
      }
      out += Row("                                  [ OK: Enter ]");
    }
    out += "+" + std::string(kWidth, '-') + "+\n";
    return out;
  }

  int wakeFd_;
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::condition_variable taken_;
  std::condition_variable noticeClosed_;
  unsigned long generation_ = 0;
  unsigned long drawnGeneration_ = 0;
  bool drawnOnce_ = false;
  int drawnLines_ = 0;
  std::string status_, label_, problems_[4], notice_;
  int progress_ = 0;
  bool noticeOpen_ = false;
};

void RestoreAtExit() {
  RestoreTerminal();
}

// Cancel: the first SIGINT or SIGTERM ends the process with exit code 0,
// whatever the worker is doing.
[[noreturn]] void WaitForCancel(const sigset_t& cancel) {
  for (;;) {
    int signal = 0;
    if (sigwait(&cancel, &signal) == 0)
      ExitProcessNow(0);
  }
}

[[noreturn]] void RunHeadless(void (*onInit)(), const sigset_t& cancel) {
  SetActivePanel(new HeadlessPanel);  // lives as long as the process
  onInit();
  WaitForCancel(cancel);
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
  std::thread(WaitForCancel, cancel).detach();

  // Never destroyed: a command file's "fatal" ends the process through the C
  // library's exit on the worker thread while this thread may still draw.
  TerminalPanel& panel = *new TerminalPanel(wake[1]);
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
