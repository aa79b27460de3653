// Shared pieces of the libFuzzer harnesses (Linux, clang).
//
// Reporting: the harnesses install a FuzzPanel. A fatal stop (ReportFatal)
// is a legitimate outcome on bad input; where the launcher would park its
// worker for good, the panel throws FuzzStop, which the harness catches, so
// the next input starts afresh. Every resource of the launcher's code has an
// RAII owner, so the unwinding leaks nothing. The LogFile stays nullptr:
// nothing is logged.
//
// Files: every input is processed inside a private scratch directory (under
// $TMPDIR, else /dev/shm, else /tmp) that is the current directory only
// while a ScratchTurn lives and is emptied when the turn ends. Between inputs
// the current directory is the one the harness was started in, so libFuzzer's
// corpus and artifact paths keep their meaning. Beside the scratch directory
// lies a sentinel file that no input may remove.
//
// A failed check ends the process through FuzzCheck's report and abort(), which
// libFuzzer records as a crash together with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"

struct FuzzStop {
  std::string text;  // the fatal text, or the notice that ends the process
};

class FuzzPanel : public platform::Panel {
 public:
  void SetText(int, const char*) override {}
  void SetProgressPos(int) override {}
  // Records the notice; the notice with the index exitNotice throws FuzzStop
  // in place of the exit(1) that would follow it.
  void ShowNoticeBox(const char* text) override;
  // Records status, warning and fatal texts.
  void Echo(platform::ReportKind kind, const char* text) override;
  // Throws FuzzStop with the last echoed text (the fatal text).
  [[noreturn]] void EndAfterFatal(const char* text) override;

  // Forgets what the last input left behind (also the problem list).
  void Reset();

  std::vector<std::string> notices;
  std::vector<std::string> echoes;
  int exitNotice = -1;
};

// Installs the panel, keeps the log off, makes the scratch directory and
// adds "-artifact_prefix=<current directory>/" to the arguments unless one is
// given (crashes happen while the scratch directory is current). Call from
// LLVMFuzzerInitialize.
void SetUpHarness(int* argc, char*** argv);
FuzzPanel& Panel();

// The scratch directory as the current directory for one input.
class ScratchTurn {
 public:
  ScratchTurn();
  ~ScratchTurn();
  ScratchTurn(const ScratchTurn&) = delete;
  ScratchTurn& operator=(const ScratchTurn&) = delete;
};

// The sentinel's path relative to the scratch directory.
extern const char kSentinelFromScratch[];

// Fails the input with the message when `condition` is false.
void FuzzCheck(bool condition, const char* what);
void FuzzCheck(bool condition, const std::string& what);

std::string ReadWholeFile(const char* path, bool* exists = nullptr);
void WriteWholeFile(const char* path, const void* data, std::size_t size);

// The input as a terminated text: its bytes up to the first NUL, at most
// `max` of them.
std::string InputText(const std::uint8_t* data, std::size_t size, std::size_t max);
