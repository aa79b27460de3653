// The command file: keyword lines that steer the launcher from the server.
// Worker thread only.
#pragma once

#include <cstddef>

struct FetchResult;

// What a command file leaves for the rest of the update.
//
// Room for the whole client command line: anything CreateProcessA accepts
// (32767 characters, the terminator included). The "run" keyword stores at
// most kRunValueMax characters of its argument here; RunUpdate (driver.h)
// appends the tag, the referrer and the launcher's arguments behind them.
constexpr std::size_t kClientCommandLineSize = 32767;
constexpr std::size_t kRunValueMax = 255;
extern char ClientCommandLine[kClientCommandLineSize];

// The "server-fallback" specification; all NUL until a command file sets it.
constexpr std::size_t kFallbackServerSpecSize = 1024;
extern char FallbackServerSpec[kFallbackServerSpecSize];

// Seeds the random generator, then reads and carries out the command file at
// `path`. False only when the file cannot be opened; does not return after a
// "fatal" line (the process ends with exit code 1).
// "run" keeps at most kRunValueMax characters of its argument. A delete path
// that is empty does nothing; one that the delete rule refuses (see
// CheckDeleteName in archive/entry_name.h: outside the current directory, a
// Windows device, a file the launcher is using, ...) or that has a link or junction in any
// component is refused with the warning "Warning: Refusing to delete <path>"
// (control characters escaped). "\" separates directories on every system.
bool ProcessCommandFile(const char* path);

// True when the file at `path` can be a command file of this build: it
// holds no NUL byte, does not begin with markup ("<" after white space), at
// least one of its lines (read as ProcessCommandFile reads them) names a
// keyword of either pass, and no more of its lines are other text than
// keyword lines. A keyword line names a keyword of this build or another
// platform's form of one ("macosx-ppc-update"), and has no words after its
// argument unless it is a notice. Comments and blank lines do not count. A
// login page, an error page or random bytes that a server gave instead are
// not command files.
bool IsCommandFile(const char* path);

// Whether a complete fetch of the command file `name` (FetchResult::Kind::
// kComplete) from `hostName` may take the place of the local copy: not when
// the server calls it a web page (Content-Type text/html or
// application/xhtml+xml, whatever the body), not when its end is not proven
// (the response stated no end and no line end follows its last line: a
// connection cut in the middle of a line), and not when IsCommandFile
// refuses it. A refused one gives the one warning "Warning: %s from %s is
// not a command file"; the caller keeps the local copy.
bool IsFetchedCommandFile(const FetchResult& result, const char* name, const char* hostName);

// Keyword builders. Each gives a static buffer of its own that the next call
// of the same builder overwrites.
const char* OsName();                        // "Win32"
const char* CpuName();                       // "x86"
const char* PlatformPrefix();                // "win32-x86"
const char* OsCpuKeyword(const char* base);  // "win32-x86-<base>"
const char* OsKeyword(const char* base);     // "win32-<base>"
// Lower-cases the text in place and gives it back.
char* LowerCase(char* text);
// Ends the text at its first CR or LF.
void CutLineEnd(char* text);
