// The name rule as one table, for the launcher's tests (extraction and the
// delete keyword) and the tool's (pack). Names use "\" or "/" between
// components, as archives and command files do.
#pragma once

#include <string>
#include <vector>

enum class NameVerdict {
  kAccepted,             // written by every launcher and let out by the tool
  kRefused,              // refused everywhere
  kRefusedIgnoringCase,  // one of the launcher's own files in another letter
                         // case: refused where names ignore case (the Windows
                         // launcher) and by the tool, written by the POSIX
                         // launcher
  kRefusedByTool,        // written by the launcher, but not the same file on
                         // every player's machine (not ASCII)
};

struct NameCase {
  std::string name;
  NameVerdict verdict;
  // One of the launcher's files that it does not use while a command file
  // runs: a delete line may remove it, although no entry may write it.
  bool deletable = false;
};

extern const std::vector<NameCase> kNameCases;

// True when this system's launcher refuses the name in an archive entry.
bool LauncherRefuses(const NameCase& c);
// True when this system's launcher refuses it in a delete line.
bool LauncherRefusesToDelete(const NameCase& c);
// True when the name can stand for a file below a folder (no empty, "." or
// ".." component, not absolute): the tool's tests make such a file.
bool CanBeAFileBelow(const std::string& name);
