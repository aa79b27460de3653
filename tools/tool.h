// quorvel-tool: the operator's archive tool. Shared pieces of its commands.
//
// Every command takes its arguments after its name (see options.h for their
// forms), answers --help on standard output with exit code 0, and ends a
// failure with one line on standard error ("quorvel-tool: COMMAND: why")
// and exit code 1, or 2 for a usage error. The archive code reports through
// the tool's panel: status texts go to standard output (not with -q), and a
// fatal stop of the archive code becomes such an error line. Single thread,
// but for the worker tasks that the commands run themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report.h"  // QUORVEL_PRINTF

using Arguments = std::vector<std::string>;

// The tool's own version, and the launcher version it publishes for.
extern const char kToolVersion[];

// Exit codes.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // also: diff found differences
constexpr int kExitUsage = 2;    // also: diff could not compare

// Prints "quorvel-tool: COMMAND: " and the formatted text on standard error
// and ends the process with exit code 1.
[[noreturn]] void Fail(const char* format, ...) QUORVEL_PRINTF(1, 2);
// Makes Fail end with `code` instead of 1 (diff: 2, trouble).
void SetFailureExitCode(int code);
// The same for a command line that the command cannot take: exit code 2.
[[noreturn]] void UsageError(const char* format, ...) QUORVEL_PRINTF(1, 2);
// "quorvel-tool: warning: " and the text on standard error; the run goes on.
void Warn(const char* format, ...) QUORVEL_PRINTF(1, 2);
// The texts of the warnings given so far, for --json.
const std::vector<std::string>& WarningsGiven();

// A problem found by checks that go on to find the others: all are told
// together by EndIfProblems, so that one run names every offending path.
void Problem(const char* format, ...) QUORVEL_PRINTF(1, 2);
// After the checks: with problems, prints each as a Fail line (the first
// kShownProblems, then their count), with --json also {"problems": [...]}
// on standard output, and ends with exit code 1.
constexpr std::size_t kShownProblems = 20;
void EndIfProblems();

// The name of the command being run, for Fail.
void SetCommandName(const char* name);

// True when the arguments ask for help (before any "--").
bool WantsHelp(const Arguments& arguments);

// "512 bytes", "1.5 KiB", "12.3 MiB", "1.02 GiB": sizes as people read them.
std::string SizeText(std::uintmax_t bytes);

// One entry as `list` and `pack` print it: name, method, stored and
// unpacked sizes, separated by tabs.
void PrintEntryLine(const char* name, bool zlib, std::uint32_t storedSize, std::uint32_t size);

// Empty when the archive file at `path` verifies, else why not (the
// path included); any thread.
std::string ArchiveFileProblem(const std::string& path);
// Fails unless the archive file at `path` verifies, saying why not.
void RequireVerifiedArchive(const std::string& path);

// The local archive name of an archive name (the file a release folder and
// a player's game folder hold it in).
std::string LocalNameOf(const std::string& archiveName);

// How a release is signed: the private key file (empty: unsigned), the
// expiry in days from now and the serial (default: the time now).
struct SignOptions {
  std::string keyFile;
  std::int64_t expiryDays = 30;
  bool expiryGiven = false;
  bool haveSerial = false;
  std::int64_t serial = 0;
  // publish --previous: the serial goes past this folder's halvoran.sig too.
  std::string previousFolder;
};
class ParsedOptions;
// The --expires and --serial options (and --sign, when `withKey`) given.
SignOptions SignOptionsOf(const ParsedOptions& options, bool withKey);
// Fails on options that cannot sign (a key file of the wrong form, or an
// expiry or serial without a key) before anything is written.
void CheckSignOptions(const SignOptions& options);
// What SignRelease wrote.
struct SignedRelease {
  bool signedRelease = false;
  std::int64_t serial = 0;
  std::int64_t expires = 0;
};
// Writes folder/halvoran.sig for the folder's halvoran.lc and the archives
// it names; nothing without a key file.
SignedRelease SignRelease(const std::string& folder, const SignOptions& options);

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
