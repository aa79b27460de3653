// Process facility: ending the process, sleeping, the program's arguments,
// and starting the game client (threads: threads.h).
//
// Windows: ExitProcess, Sleep, GetStartupInfoA/CreateProcessA.
// POSIX: _exit, nanosleep, and posix_spawn of the client in a session of its
// own at the lowest scheduling priority.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The argument string of the program as the system hands it to a windowed
// program's entry: Windows: the command line after the program's name and
// the blanks behind it (what WinMain gets); POSIX: argv[1..] each quoted by
// QuoteArgument and joined by blanks, so that the client splits them back
// into the same arguments.
std::string ProgramArgumentString(int argc, char** argv);

// Prepares the launcher's process before anything else runs. POSIX: a write
// past a file-size limit fails like a full disk (SIGXFSZ ignored; reset for
// the client) instead of ending the process; with glibc, large allocations
// are mapped on their own so that freed buffers go back to the system.
// Windows: nothing to do (the heap maps large blocks on its own).
void PrepareLauncherProcess();

// Ends the process at once with `code`: no exit handlers run and C streams
// are not flushed (ExitProcess on Windows, _exit on POSIX).
[[noreturn]] void ExitProcessNow(int code);

// Blocks the calling thread for `milliseconds`.
void SleepMs(unsigned milliseconds);

// Starts the program that the command line's first token names, with the
// whole command line, the launcher's environment and current directory, and
// does not wait for it. Windows: CreateProcessA with no application name,
// CREATE_DEFAULT_ERROR_MODE | IDLE_PRIORITY_CLASS and the launcher's start-up
// information; `commandLine` must be writable, as CreateProcessA wants.
// POSIX: the command line is split by SplitCommandLine; a first token with a
// slash is a path, otherwise the current directory and then PATH are searched.
// Returns true only when the program really started (an exec failure is
// detected in the parent). Otherwise `failure` gets the program's path as
// it was looked for and the system's reason ("client.bin: No such file or
// directory"; Windows: the FormatMessage text of GetLastError).
bool CreateClientProcess(char* commandLine, std::string* failure);

// Splits a command line into arguments by the rules Windows programs use:
// blanks and tabs separate, double quotes group, 2n backslashes before a
// quote give n backslashes and a quote delimiter, 2n+1 give n backslashes and
// a literal quote, other backslashes are literal, "" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(const char* commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

}  // namespace platform
