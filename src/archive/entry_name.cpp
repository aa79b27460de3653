#include "archive/entry_name.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/launcher_files.h"
#include "base/pending_file.h"
#include "base/text.h"

const char kRefusedOutside[] = "Unsafe file name";
const char kRefusedLink[] = "Unsafe file name: a link or junction on its path";
const char kRefusedTooLong[] = "Path too long for Windows";

namespace {

const char kControl[] = "Unsafe file name: a control character";
const char kDevice[] = "Unsafe file name: a Windows device name";
const char kTrailing[] = "Unsafe file name: a name ending in a dot or a blank";
const char kColon[] = "Unsafe file name: a colon (a data stream on Windows)";
const char kForbidden[] = "Unsafe file name: a character Windows forbids (< > \" | ? *)";
const char kReserved[] = "Unsafe file name: one of the launcher's own files";
const char kLive[] = "Unsafe file name: a file the launcher is using";
const char kNotAscii[] = "Unsafe file name: not ASCII (Windows reads it in the player's code page)";

// The launcher's own files in the installation folder, and what a download
// writes beside them ("TMP" and the file name).
const char* const kLauncherFiles[] = {"quorvel.bug",        "halvoran.lc",      "halvoran.sig",
                                      "developer.lc",       "alteredclient.lc", "ref.txt",
                                      kInstallStateFileName};
// Of those, the ones a running launcher holds open or is about to read
// when a command file's delete lines run: the log, the command file and
// its signature, the install state.
const char* const kLiveFiles[] = {"quorvel.bug", "halvoran.lc", "halvoran.sig",
                                  kInstallStateFileName};
// The files that are downloaded, whose temporary files are "TMP" + name.
const char* const kDownloadedFiles[] = {"halvoran.lc", "halvoran.sig"};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

char Fold(char c, bool ignoreCase) {
  return ignoreCase ? AsciiLower(c) : c;
}

// The component [begin, end) equals `text`.
bool Equals(const char* begin, const char* end, const char* text, bool ignoreCase) {
  const std::size_t length = std::strlen(text);
  if (static_cast<std::size_t>(end - begin) != length)
    return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (Fold(begin[i], ignoreCase) != Fold(text[i], ignoreCase))
      return false;
  }
  return true;
}

bool StartsWith(const char* begin, const char* end, const char* text, bool ignoreCase) {
  const std::size_t length = std::strlen(text);
  return static_cast<std::size_t>(end - begin) >= length &&
         Equals(begin, begin + length, text, ignoreCase);
}

bool EndsWith(const char* begin, const char* end, const char* text, bool ignoreCase) {
  const std::size_t length = std::strlen(text);
  return static_cast<std::size_t>(end - begin) >= length &&
         Equals(end - length, end, text, ignoreCase);
}

// A local archive name as the first component: "hva", something, ".hva".
bool IsLocalArchive(const char* begin, const char* end, bool ignoreCase) {
  return end - begin > 7 && StartsWith(begin, end, "hva", ignoreCase) &&
         EndsWith(begin, end, ".hva", ignoreCase);
}

// A download's temporary file, or the resume record beside it.
bool IsDownloadTemporary(const char* begin, const char* end, bool ignoreCase) {
  if (!StartsWith(begin, end, kDownloadTemporaryPrefix, ignoreCase))
    return false;
  if (EndsWith(begin, end, kResumeRecordSuffix, ignoreCase))
    end -= sizeof kResumeRecordSuffix - 1;
  const char* rest = begin + sizeof kDownloadTemporaryPrefix - 1;
  for (const char* file : kDownloadedFiles) {
    if (Equals(rest, end, file, ignoreCase))
      return true;
  }
  return IsLocalArchive(rest, end, ignoreCase);
}

bool IsReservedFirst(const char* begin, const char* end, bool ignoreCase) {
  for (const char* file : kLauncherFiles) {
    if (Equals(begin, end, file, ignoreCase))
      return true;
  }
  return IsLocalArchive(begin, end, ignoreCase) || IsDownloadTemporary(begin, end, ignoreCase);
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 before the first dot, in any
// letter case. Windows also takes "NUL .txt" as the device: blanks before
// the extension do not count.
bool IsDevice(const char* begin, const char* end) {
  const char* stem = begin;
  while (stem < end && *stem != '.')
    ++stem;
  while (stem > begin && stem[-1] == ' ')
    --stem;
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (Equals(begin, stem, device, true))
      return true;
  }
  return stem - begin == 4 &&
         (StartsWith(begin, stem, "COM", true) || StartsWith(begin, stem, "LPT", true)) &&
         begin[3] >= '1' && begin[3] <= '9';
}

bool IsLiveFirst(const char* begin, const char* end, bool ignoreCase) {
  for (const char* file : kLiveFiles) {
    if (Equals(begin, end, file, ignoreCase))
      return true;
  }
  return false;
}

// Which of the launcher's files a name may not be.
enum class Reserve {
  kAll,   // an entry: none of them, nor an entry's temporary file
  kLive,  // a delete: only those it has open or is about to read
};

// The verdict on one component [begin, end); `first` for the component that
// lies in the installation folder itself.
const char* CheckComponent(const char* begin, const char* end, bool first, bool ignoreCase,
                           Reserve reserve) {
  // "a\\b" or "a\": no file of that name can be written.
  if (begin == end)
    return kRefusedOutside;
  if (IsDevice(begin, end))
    return kDevice;
  if (end[-1] == '.' || end[-1] == ' ')
    return kTrailing;
  if (reserve == Reserve::kLive)
    return first && IsLiveFirst(begin, end, ignoreCase) ? kLive : nullptr;
  // Refused in any letter case: it could be the temporary file of another
  // entry wherever case is ignored.
  if (EndsWith(begin, end, kTemporaryFileSuffix, true))
    return kReserved;
  if (first && IsReservedFirst(begin, end, ignoreCase))
    return kReserved;
  return nullptr;
}

const char* CheckName(const char* name, bool ignoreCase, Reserve reserve) {
  if (name == nullptr || name[0] == '\0' || IsSeparator(name[0]))
    return kRefusedOutside;
  // Characters first: a control character must never reach a component
  // test, and a colon is a drive as well as a data stream.
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (IsControl(c))
      return kControl;
    if (c == ':')
      return IsAsciiLetter(name[0]) && p == name + 1 ? kRefusedOutside : kColon;
    if (std::strchr("<>\"|?*", c) != nullptr)
      return kForbidden;
  }
  if (!IsContainedPath(name))
    return kRefusedOutside;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (const char* verdict =
              CheckComponent(component, p, component == name, ignoreCase, reserve))
        return verdict;
      if (*p == '\0')
        return nullptr;
      component = p + 1;
    }
  }
}

}  // namespace

const char* CheckEntryName(const char* name, bool ignoreCase) {
  return CheckName(name, ignoreCase, Reserve::kAll);
}

const char* CheckDeleteName(const char* name, bool ignoreCase) {
  return CheckName(name, ignoreCase, Reserve::kLive);
}

const char* CheckReleaseName(const char* name) {
  if (const char* verdict = CheckEntryName(name, true))
    return verdict;
  for (const char* p = name; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) > 0x7F)
      return kNotAscii;
  }
  return nullptr;
}

bool FitsWindowsPath(std::size_t folderLength, const char* name) {
  // The folder, one separator, the name and the temporary suffix.
  return folderLength + 1 + std::strlen(name) + (sizeof kTemporaryFileSuffix - 1) <=
         kWindowsPathMax;
}

std::string EscapedName(const char* name) {
  std::string shown;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (IsControl(c)) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      shown += escape;
    } else {
      shown += *p;
    }
  }
  return shown;
}
