/*
 * Holds the shared table of entry names with the verdict expected for each, and the functions that
 * turn a verdict into what the running system should do. LauncherRefuses answers for archive
 * entries, and LauncherRefusesToDelete starts from that answer and lets the deletable names
 * through. CanBeAFileBelow does not use the table: it looks only at the shape of a path, to tell
 * whether a test can create such a file at all.
 */
#include "support/name_cases.h"

#include "platform/files.h"

namespace {
// Must stay above the table, which joins it into several names: objects in one source file are
// initialized in the order they are defined.
const std::string kLocal = "hvaa9993e364706816aba3e25717850c26c9cd0d89d.hva";
}  // namespace

// Each row is a name, its verdict and, where given, true for deletable; a row without the third
// value is not deletable. The near misses matter as much as the refused names, since they catch a
// rule that is too broad: "com10.txt" is accepted while "COM1" is refused, and "..data" is
// accepted while "..\\outside" is not.
const std::vector<NameCase> kNameCases = {
    // Plain names, nested folders, and near misses of every refused kind.
    {"readme.txt", NameVerdict::kAccepted},
    {"data\\maps\\level1.dat", NameVerdict::kAccepted},
    {"data/maps/one.map", NameVerdict::kAccepted},
    {"..data", NameVerdict::kAccepted},
    {"a..b\\c", NameVerdict::kAccepted},
    {".profile", NameVerdict::kAccepted},
    {"CONFIG.SYS", NameVerdict::kAccepted},
    {"console.txt", NameVerdict::kAccepted},
    {"auxiliary\\nul_file", NameVerdict::kAccepted},
    {"com10.txt", NameVerdict::kAccepted},
    {"LPT0", NameVerdict::kAccepted},
    {"data\\quorvel.bug", NameVerdict::kAccepted},
    {"maps\\halvoran.lc", NameVerdict::kAccepted},
    {"TMPnotes.txt", NameVerdict::kAccepted},
    {"hva.txt", NameVerdict::kAccepted},
    {"x.quorvel-tmpx", NameVerdict::kAccepted},
    {"two  blanks inside.txt", NameVerdict::kAccepted},
    // Leaving the installation folder.
    {"..\\outside", NameVerdict::kRefused},
    {"../outside", NameVerdict::kRefused},
    {"a\\..\\..\\outside", NameVerdict::kRefused},
    {"\\outside", NameVerdict::kRefused},
    {"/tmp/outside", NameVerdict::kRefused},
    {"C:\\outside", NameVerdict::kRefused},
    {"C:outside", NameVerdict::kRefused},
    {"a\\\\b", NameVerdict::kRefused},
    {"folder\\", NameVerdict::kRefused},
    // Windows devices, with any extension, in any letter case, anywhere.
    {"CON", NameVerdict::kRefused},
    {"con", NameVerdict::kRefused},
    {"aux.txt", NameVerdict::kRefused},
    {"nul.dat", NameVerdict::kRefused},
    {"Prn.tar.gz", NameVerdict::kRefused},
    {"COM1", NameVerdict::kRefused},
    {"com9.log", NameVerdict::kRefused},
    {"LPT1", NameVerdict::kRefused},
    {"lpt9.txt", NameVerdict::kRefused},
    {"NUL .txt", NameVerdict::kRefused},
    {"data\\CON", NameVerdict::kRefused},
    {"aux\\x.txt", NameVerdict::kRefused},
    // Renamed by Windows: trailing dots and blanks.
    {"trail. ", NameVerdict::kRefused},
    {"trail.", NameVerdict::kRefused},
    {"trail ", NameVerdict::kRefused},
    {"dir.\\x", NameVerdict::kRefused},
    {"dir \\x", NameVerdict::kRefused},
    {".\\x", NameVerdict::kRefused},
    // Data streams and the characters Windows forbids.
    {"a.txt:ads", NameVerdict::kRefused},
    {"data\\x:y", NameVerdict::kRefused},
    {"a<b", NameVerdict::kRefused},
    {"a>b", NameVerdict::kRefused},
    {"a\"b", NameVerdict::kRefused},
    {"a|b", NameVerdict::kRefused},
    {"a?b", NameVerdict::kRefused},
    {"a*b", NameVerdict::kRefused},
    // Control characters.
    {"bell\x07.txt", NameVerdict::kRefused},
    {"tab\there", NameVerdict::kRefused},
    {"new\nline", NameVerdict::kRefused},
    {"data\\del\x7f", NameVerdict::kRefused},
    // The launcher's own files; those it does not use while a command file
    // runs (marked true) may be deleted.
    {"quorvel.bug", NameVerdict::kRefused},
    {"halvoran.lc", NameVerdict::kRefused},
    {"developer.lc", NameVerdict::kRefused, true},
    {"alteredclient.lc", NameVerdict::kRefused, true},
    {"ref.txt", NameVerdict::kRefused, true},
    {"quorvel.state", NameVerdict::kRefused},
    {"TMPhalvoran.lc", NameVerdict::kRefused, true},
    {"halvoran.sig", NameVerdict::kRefused},
    {"TMPhalvoran.sig", NameVerdict::kRefused, true},
    {"TMPhalvoran.lc.resume", NameVerdict::kRefused, true},
    {"TMP" + kLocal + ".resume", NameVerdict::kRefused, true},
    {"tmp" + kLocal + ".Resume", NameVerdict::kRefusedIgnoringCase, true},
    {kLocal, NameVerdict::kRefused, true},
    {"TMP" + kLocal, NameVerdict::kRefused, true},
    {"halvoran.lc\\inside", NameVerdict::kRefused},
    {"a.txt.quorvel-tmp", NameVerdict::kRefused, true},
    {"sub\\B.QUORVEL-TMP", NameVerdict::kRefused, true},
    {"QUORVEL.BUG", NameVerdict::kRefusedIgnoringCase},
    {"Halvoran.LC", NameVerdict::kRefusedIgnoringCase},
    {"Ref.Txt", NameVerdict::kRefusedIgnoringCase, true},
    {"Quorvel.State", NameVerdict::kRefusedIgnoringCase},
    {"tmpHalvoran.lc", NameVerdict::kRefusedIgnoringCase, true},
    {"HVA0123.HVA", NameVerdict::kRefusedIgnoringCase, true},
    // Not ASCII.
    {"caf\xe9.txt", NameVerdict::kRefusedByTool},
    {"\xc3\xa9t\xc3\xa9\\notes.txt", NameVerdict::kRefusedByTool},
};

bool LauncherRefuses(const NameCase& c) {
  // A name that differs only in letter case depends on the platform: "QUORVEL.BUG" is refused
  // where file names ignore case and written elsewhere. kRefusedByTool gives false here, because
  // only the tool turns those names down.
  return c.verdict == NameVerdict::kRefused ||
         (c.verdict == NameVerdict::kRefusedIgnoringCase && platform::kFileNamesIgnoreCase);
}

bool LauncherRefusesToDelete(const NameCase& c) {
  // "developer.lc" is refused as an entry but may be deleted, so this gives false; "halvoran.lc"
  // is not deletable and gives true.
  return LauncherRefuses(c) && !c.deletable;
}

bool CanBeAFileBelow(const std::string& name) {
  // A leading separator makes the path absolute, and an empty name has no component to check.
  if (name.empty() || name[0] == '\\' || name[0] == '/')
    return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("\\/", start);
    // Without a further separator end is npos, and the substring runs to the end of the name.
    const std::string component = name.substr(start, end - start);
    // Whole components are compared, so "a..b\\c" passes with "a..b" and "c". In "folder\\" the
    // last start equals the length, 7, which gives an empty component and false.
    if (component.empty() || component == "." || component == "..")
      return false;
    if (end == std::string::npos)
      return true;
    start = end + 1;
  }
}
