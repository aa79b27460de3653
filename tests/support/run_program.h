// Runs a program as a child process for the tests that need real processes
// (the launcher, the stub client, the tool). POSIX only.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;                    // exit status, or -1 when it did not exit by itself
  bool timedOut = false;                // killed after the time limit
  bool terminatedWhileRunning = false;  // SIGTERM was sent before the child had ended
  std::string out;                      // standard output
  std::string err;                      // standard error
};

struct ProgramOptions {
  std::string directory = ".";           // working directory of the child
  int timeoutMs = 20000;                 // the child is killed (SIGKILL) after this
  int terminateAfterMs = -1;             // when >= 0, SIGTERM is sent after this long
                                         // (not when the child has ended by then)
  std::vector<std::string> environment;  // extra NAME=VALUE entries
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramOptions& options = {});

// Waits up to `timeoutMs` for a file to appear; true when it did.
bool WaitForFile(const std::string& path, int timeoutMs);
