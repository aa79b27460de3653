// Shared fixtures of the unit tests.
//
// RecordingPanel stands in for the dialog: it records every control text, the
// progress position, the notices and the echoed report texts, and ends a fatal
// stop by throwing FatalStop, so a test can look at what a fatal path showed.
// Every object the launcher's code owns is RAII, so the unwinding leaks nothing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui.h"

// A readable test name for a parameterised case, the same on every build and
// system: the case's index (for uniqueness and order) and the first 40
// characters of `text` with every run of characters other than ASCII letters
// and digits turned into one '_' ("3_127_0_0_1_8080_files"), or "empty".
std::string CaseName(std::size_t index, const std::string& text);

struct FatalStop {
  std::string text;  // the status line at the moment of the stop
};

class RecordingPanel : public platform::Panel {
 public:
  // Installs itself as the active panel; the destructor restores the default.
  RecordingPanel();
  ~RecordingPanel() override;

  void SetText(int controlId, const char* text) override;
  void SetProgressPos(int position) override;
  void ShowNoticeBox(const char* text) override;
  void Echo(platform::ReportKind kind, const char* text) override;
  void ShowWork(const char* text) override { works.emplace_back(text); }
  void ShowState(platform::WorkState state) override { states.push_back(state); }
  void ShowWhole(const platform::WholeProgress& whole) override { wholes.push_back(whole); }
  [[noreturn]] void EndAfterFatal(const char* text) override;

  // The last text set on a control; "" when never set.
  std::string Text(int controlId) const;
  bool WasSet(int controlId) const { return texts_.count(controlId) != 0; }

  int progress = -1;                            // last position, -1 when never set
  std::vector<int> progressHistory;             // every position set, in order
  std::vector<std::string> notices;             // texts of the notice boxes, in order
  std::vector<std::string> echoes;              // status, warning and fatal texts, in order
  std::vector<std::string> warnings;            // the warnings among them, in order
  std::vector<std::string> works;               // extraction lines (ShowWork), in order
  std::vector<platform::WorkState> states;      // ShowState, in order
  std::vector<platform::WholeProgress> wholes;  // ShowWhole, in order
  // Forgets the texts echoed so far (echoes and warnings).
  void ClearEchoes() {
    echoes.clear();
    warnings.clear();
  }
  // Called with the fatal text before the stop unwinds: what the disk holds
  // at that moment is what a launcher, which never unwinds, leaves.
  std::function<void(const std::string&)> onFatal;

 private:
  std::map<int, std::string> texts_;
};

// Makes a fresh temporary directory the current directory for the life of
// the object and removes it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Points LogFile at a fresh temporary file for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Everything logged so far.
  std::string Text() const;

 private:
  std::string path_;
  void* previous_;
};

// Small file helpers for fixtures.
std::string ReadFileBytes(const std::string& path);  // "" when missing
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathIsThere(const std::string& path);

// The archives written by an independent implementation, kept as test data
// in tests/data/vectors (QUORVEL_VECTORS_DIR; vectors.json there describes
// them). A test reads one only after ASSERT_TRUE(VectorIsThere(file)), which
// fails naming the file when it is missing: a missing vector is a failure,
// never a pass.
::testing::AssertionResult VectorIsThere(const std::string& file);
std::string VectorPath(const std::string& file);
#ifndef _WIN32
// A file size limit makes the disk "full" for the process while it lives:
// a write past it falls short (EFBIG, with SIGXFSZ ignored), as on a full
// disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long savedCurrent_;
  void (*previousHandler_)(int);
};
#endif
