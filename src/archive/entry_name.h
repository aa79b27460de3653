// The name rule: which paths a server may name, in an archive entry or a
// command file's "win32-x86-delete" line, and which names the operator's tool
// lets into a release.
//
// One rule for the launcher on every system, so that one archive installs
// the same way on Windows and POSIX, and for the tool's pack, publish and
// extract. A name is a path relative to the installation folder with "\" or
// "/" between its components. Refused, on every system:
//   - an empty name or component, an absolute name, a drive ("C:") or a ".."
//     component (the name leaves the folder: kRefusedOutside);
//   - a control character (below 0x20, and 0x7F);
//   - a component that is a Windows device (CON, PRN, AUX, NUL, COM1-COM9,
//     LPT1-LPT9), with any extension, in any letter case;
//   - a component ending in a dot or a blank (Windows drops them: the name
//     would mean another file there);
//   - a colon (a drive, or an alternate data stream on Windows) or one of
//     the characters Windows forbids in names: < > " | ? *
//   - one of the launcher's own files: "quorvel.bug", the command files
//     "halvoran.lc", "developer.lc", "alteredclient.lc", the referrer
//     "ref.txt", the install state "quorvel.state" (kInstallStateFileName), a download's temporary
//     file ("TMP" and one of these or a local archive name), a local archive ("hva..." ending
//     ".hva") as the first component, or an entry's temporary file (any component ending in
//     ".quorvel-tmp"). These compare ignoring letter case when `ignoreCase`
//     is true: the launcher passes platform::kFileNamesIgnoreCase, the tool
//     true (some players' file systems ignore case).
// The tool's rule (strict) refuses besides every byte above 0x7F: the Windows
// launcher opens names through the player's ANSI code page, so only ASCII
// names the same file on every machine.
//
// Texts are static. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <string>

// Why a name is refused, as the warning and the tool's error show it; nullptr
// when the name is accepted. kRefusedOutside has the text of
// ArchiveReader::kRefusedName.
const char* CheckEntryName(const char* name, bool ignoreCase);
// The rule of a command file's delete line: CheckEntryName's, except that of
// the launcher's own files only those it has open or is about to read are
// refused ("quorvel.bug", "halvoran.lc", "halvoran.sig", "quorvel.state"):
// an operator may withdraw retired local archive copies, "alteredclient.lc",
// "developer.lc", "ref.txt" and stale temporary files.
const char* CheckDeleteName(const char* name, bool ignoreCase);
// The tool's rule: CheckEntryName with letter case ignored, and ASCII only.
const char* CheckReleaseName(const char* name);

extern const char kRefusedOutside[];  // "Unsafe file name"
// "Unsafe file name: a link or junction on its path": not the name itself
// but what stands on the disk (see platform::CheckPathComponents).
extern const char kRefusedLink[];
// "Path too long for Windows": see FitsWindowsPath.
extern const char kRefusedTooLong[];

// The longest path the Windows build opens with the ANSI calls (MAX_PATH,
// 260 characters with the terminator).
constexpr std::size_t kWindowsPathMax = 259;
// True when `name` below a folder whose path is `folderLength` characters
// long, with the temporary suffix of an entry behind it, stays within
// kWindowsPathMax.
bool FitsWindowsPath(std::size_t folderLength, const char* name);

// The tool warns about names longer than this.
constexpr std::size_t kLongNameWarning = 200;

// The name as it may be shown and logged: every control character (below
// 0x20, and 0x7F) written as "\xNN", all else as it is.
std::string EscapedName(const char* name);
