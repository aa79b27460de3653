// quorvel-tool: the operator's archive tool. Shared pieces of its commands.
//
// Every command takes its arguments after its name, answers --help on
// standard output with exit code 0, and ends a failure with one line on
// standard error ("quorvel-tool: COMMAND: why") and exit code 1. The archive
// code reports through the tool's panel: status texts go to standard output,
// and a fatal stop of the archive code becomes such an error line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report.h"  // QUORVEL_PRINTF

using Arguments = std::vector<std::string>;

// Prints "quorvel-tool: COMMAND: " and the formatted text on standard error
// and ends the process with exit code 1.
[[noreturn]] void Fail(const char* format, ...) QUORVEL_PRINTF(1, 2);

// The name of the command being run, for Fail.
void SetCommandName(const char* name);

// True when the arguments ask for help.
bool WantsHelp(const Arguments& arguments);

// One entry as `list` and `pack` print it: name, method, stored and
// unpacked sizes, separated by tabs.
void PrintEntryLine(const char* name, bool zlib, std::uint32_t storedSize, std::uint32_t size);

// Fails unless the archive file at `path` verifies, saying why not.
void RequireVerifiedArchive(const std::string& path);

// How a release is signed: the private key file (empty: unsigned), the
// expiry in days from now and the serial (default: the time now).
struct SignOptions {
  std::string keyFile;
  std::int64_t expiryDays = 30;
  bool expiryGiven = false;
  bool haveSerial = false;
  std::int64_t serial = 0;
};
// Takes "--sign KEY-FILE", "--expires DAYS" or "--serial N" at arguments[i]
// into `options` (i then stands on the value); false for other arguments.
bool TakeSignOption(const Arguments& arguments, std::size_t& i, SignOptions& options);
// Fails on options that cannot sign (a key file of the wrong form, or an
// expiry or serial without a key) before anything is written.
void CheckSignOptions(const SignOptions& options);
// Writes folder/halvoran.sig for the folder's halvoran.lc and the archives
// it names; nothing without a key file.
void SignRelease(const std::string& folder, const SignOptions& options);

// The commands; each returns the process's exit code.
int PackCommand(const Arguments& arguments);
int PublishCommand(const Arguments& arguments);
int DiffCommand(const Arguments& arguments);
int ListCommand(const Arguments& arguments);
int VerifyCommand(const Arguments& arguments);
int ExtractCommand(const Arguments& arguments);
int NameCommand(const Arguments& arguments);
int ChecksumCommand(const Arguments& arguments);
int KeygenCommand(const Arguments& arguments);
int SignCommand(const Arguments& arguments);
int CheckReleaseCommand(const Arguments& arguments);
