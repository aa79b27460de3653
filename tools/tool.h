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

// The commands; each returns the process's exit code.
int PackCommand(const Arguments& arguments);
int PublishCommand(const Arguments& arguments);
int ListCommand(const Arguments& arguments);
int VerifyCommand(const Arguments& arguments);
int ExtractCommand(const Arguments& arguments);
int NameCommand(const Arguments& arguments);
int ChecksumCommand(const Arguments& arguments);
