// The command file: keyword lines read and carried out one after the other.
//
// A line is read in pieces of at most 1023 characters (the rest of a longer
// line is a line of its own), cut at its first CR or LF, skipped when it
// begins with ";", and split into its first two white-space separated words:
// the keyword and its argument. Keywords compare without regard to ASCII case;
// one that matches no row is ignored. Every text from the file reaches the
// reporting as an argument, never as a format.
//
// This build names itself "Win32" / "x86" on every system, so the one command
// file on the servers serves the Windows and the POSIX builds alike.
#include "update/command_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/entry_name.h"
#include "base/pending_file.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "download/http_fetch.h"
#include "download/server_table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "report/report.h"
#include "update/update_list.h"

char ClientCommandLine[kClientCommandLineSize];
char FallbackServerSpec[kFallbackServerSpecSize];

namespace {

constexpr const char* kOsName = "Win32";
constexpr const char* kCpuName = "x86";

// Line, keyword and argument buffers. The scan widths in RunPass are one less.
constexpr std::size_t kLineSize = 1024;

constexpr std::size_t kNameSize = 10;
constexpr std::size_t kPrefixSize = 21;
constexpr std::size_t kKeywordSize = 256;

// The os word into `out` (`size` characters): "macosx" for an OsName that
// begins with "OSX" in any case, else the OsName in lower case.
void OsWord(char* out, std::size_t size) {
  const char* os = OsName();
  bool isOsx = true;
  for (int i = 0; i < 3 && isOsx; ++i) {
    isOsx = AsciiLower(os[i]) == "osx"[i];
  }
  CopyBounded(out, isOsx ? "macosx" : os, size);
  LowerCase(out);
}

void Fatal(const char* argument) {
  ShowNoticeAndExit("%s", argument);
}
void Message(const char* argument) {
  ShowNotice("%s", argument);
}
void Update(const char* argument) {
  AddUpdate(argument);
}
void NoUpdate(const char* argument) {
  RemoveUpdate(argument);
}
void Server(const char* argument) {
  AddServerSpec(argument);
}

void ServerFallback(const char* argument) {
  // An argument (at most 1023 characters) always fits; the rest becomes NUL.
  CopyBounded(FallbackServerSpec, argument, kFallbackServerSpecSize);
}

void Run(const char* argument) {
  // The client command keeps at most kRunValueMax characters of the argument;
  // the driver appends the launcher tag, referrer and arguments behind it.
  // The whole buffer is cleared, so nothing of an earlier value remains.
  std::memset(ClientCommandLine, 0, kClientCommandLineSize);
  std::size_t length = std::strlen(argument);
  if (length > kRunValueMax)
    length = kRunValueMax;
  std::memcpy(ClientCommandLine, argument, length);
}

void Delete(const char* argument) {
  // Nothing to delete: the delete of an empty name fails, and failures are
  // ignored.
  if (argument[0] == '\0')
    return;
  // The path comes from the server: only files inside the installation folder
  // may go, never through a link, and none that the launcher is using. A backslash
  // separates directories on every system, so the same line deletes the same
  // file on Windows and POSIX.
  if (CheckDeleteName(argument, platform::kFileNamesIgnoreCase) != nullptr ||
      platform::CheckPathComponents(argument, false) == platform::PathState::kLink) {
    ReportWarning("Warning: Refusing to delete %s", EscapedName(argument).c_str());
    return;
  }
  // A file that is absent, in use or protected stays; that is no problem.
  platform::RemoveFile(argument);
}

enum class Form { kOsCpu, kOs, kPlain };

struct KeywordRow {
  Form form;
  const char* base;
  void (*action)(const char* argument);
};

// The first pass, in the order in which every line is tested. The keyword
// listing in the log shows these rows in the same order.
constexpr KeywordRow kFirstPass[] = {
    {Form::kOsCpu, "fatal", Fatal},   {Form::kOs, "fatal", Fatal},
    {Form::kPlain, "fatal", Fatal},   {Form::kOsCpu, "message", Message},
    {Form::kOs, "message", Message},  {Form::kPlain, "message", Message},
    {Form::kOsCpu, "update", Update}, {Form::kOsCpu, "noupdate", NoUpdate},
    {Form::kPlain, "server", Server}, {Form::kPlain, "server-fallback", ServerFallback},
    {Form::kPlain, "run", Run},       {Form::kOsCpu, "delete", Delete},
};

// The pass made when the first one left the UpdateList empty.
constexpr KeywordRow kFallbackPass[] = {
    {Form::kPlain, "update", Update},
    {Form::kPlain, "noupdate", NoUpdate},
};

// The row's keyword, from a fresh call of its builder: the result lives only
// until the next call of the same builder.
const char* RowKeyword(const KeywordRow& row) {
  switch (row.form) {
    case Form::kOsCpu:
      return OsCpuKeyword(row.base);
    case Form::kOs:
      return OsKeyword(row.base);
    case Form::kPlain:
      break;
  }
  return row.base;
}

template <std::size_t N>
void LogRows(const KeywordRow (&rows)[N]) {
  for (const KeywordRow& row : rows)
    LogPrintf(nullptr, "    %s\n", RowKeyword(row));
}

// Reads the lines from the stream's position to its end and gives the
// keyword and argument of every line that is no comment to `visit`, and
// whether more words follow them; false from it stops the reading.
template <typename Visit>
void ForEachLine(std::FILE* file, Visit visit) {
  static_assert(kLineSize == 1024, "the scan widths below are kLineSize - 1");
  char line[kLineSize];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    CutLineEnd(line);
    if (line[0] == ';')
      continue;
    char keyword[kLineSize] = {};
    char argument[kLineSize] = {};
    char more[2] = {};
    // A blank line leaves both empty; a one-word line leaves the argument
    // empty; further words are ignored.
    const bool moreWords = std::sscanf(line, "%1023s %1023s %1s", keyword, argument, more) == 3;
    if (!visit(keyword, argument, moreWords))
      return;
  }
}

template <std::size_t N>
bool NamesARow(const char* keyword, const KeywordRow (&rows)[N]) {
  for (const KeywordRow& row : rows) {
    if (CompareNoCase(keyword, RowKeyword(row)) == 0)
      return true;
  }
  return false;
}

// Carries out every row whose keyword a line names. No row stops the tests
// of the later rows; only a fatal line ends everything (the process).
template <std::size_t N>
void RunPass(std::FILE* file, const KeywordRow (&rows)[N]) {
  ForEachLine(file, [&](const char* keyword, const char* argument, bool) {
    for (const KeywordRow& row : rows) {
      if (CompareNoCase(keyword, RowKeyword(row)) == 0)
        row.action(argument);
    }
    return true;
  });
}

// A keyword of another platform's build: the os or os-cpu form of a base
// keyword that has those forms ("macosx-ppc-update"). One command file
// serves every platform, so such lines are commands too.
bool NamesAnotherPlatformsRow(const char* keyword) {
  static const char* const kQualifiedBases[] = {"fatal", "message", "update", "noupdate", "delete"};
  const std::size_t length = std::strlen(keyword);
  for (const char* base : kQualifiedBases) {
    const std::size_t baseLength = std::strlen(base);
    if (length <= baseLength + 1 || keyword[length - baseLength - 1] != '-' ||
        CompareNoCase(keyword + length - baseLength, base) != 0)
      continue;
    // One or two platform words before the base: letters and digits.
    int hyphens = 0;
    bool words = true;
    for (std::size_t i = 0; i < length - baseLength - 1 && words; ++i) {
      if (keyword[i] == '-')
        words = ++hyphens < 2 && i > 0 && keyword[i - 1] != '-';
      else
        words = IsAsciiLetter(keyword[i]) || IsAsciiDigit(keyword[i]);
    }
    if (words && keyword[length - baseLength - 2] != '-')
      return true;
  }
  return false;
}

// True when a keyword line reads as a sentence: more words follow an
// argument that the keyword takes as one word (a name, a host, a path).
// Notices may be sentences, although only their first word is shown.
bool IsProse(const char* keyword, bool moreWords) {
  if (!moreWords)
    return false;
  const char* last = std::strrchr(keyword, '-');
  const char* base = last != nullptr ? last + 1 : keyword;
  return CompareNoCase(base, "message") != 0 && CompareNoCase(base, "fatal") != 0;
}

// True for a Content-Type that names a web page: its media type (before any
// parameter, white space around it dropped) text/html or
// application/xhtml+xml, in any case.
bool IsPageType(const std::string& contentType) {
  const std::size_t end = contentType.find(';');
  std::string type = contentType.substr(0, end);
  const std::size_t first = type.find_first_not_of(" \t");
  const std::size_t last = type.find_last_not_of(" \t");
  type = first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
  return CompareNoCase(type.c_str(), "text/html") == 0 ||
         CompareNoCase(type.c_str(), "application/xhtml+xml") == 0;
}

// True when the file's last byte is a line end: every line the file holds
// ended, so a cut after one of them is the only cut it cannot show.
bool EndsWithLineEnd(const char* path) {
  StdioFile file(platform::OpenNativeFile(path, "rb"));
  if (!file || std::fseek(file.get(), -1, SEEK_END) != 0)
    return false;
  const int last = std::fgetc(file.get());
  return last == '\n' || last == '\r';
}

}  // namespace

const char* OsName() {
  static char buffer[kNameSize];
  CopyBounded(buffer, kOsName, sizeof buffer);
  return buffer;
}

const char* CpuName() {
  static char buffer[kNameSize];
  CopyBounded(buffer, kCpuName, sizeof buffer);
  return buffer;
}

const char* PlatformPrefix() {
  static char buffer[kPrefixSize];
  char os[kNameSize];
  char cpu[kNameSize];
  OsWord(os, sizeof os);
  CopyBounded(cpu, CpuName(), sizeof cpu);
  LowerCase(cpu);
  std::memset(buffer, 0, sizeof buffer);
  std::snprintf(buffer, sizeof buffer, "%s-%s", os, cpu);
  return buffer;
}

const char* OsCpuKeyword(const char* base) {
  static char buffer[kKeywordSize];
  std::memset(buffer, 0, sizeof buffer);
  std::snprintf(buffer, sizeof buffer, "%s-%s", PlatformPrefix(), base);
  return buffer;
}

const char* OsKeyword(const char* base) {
  static char buffer[kKeywordSize];
  OsWord(buffer, sizeof buffer);
  const std::size_t length = std::strlen(buffer);
  std::snprintf(buffer + length, sizeof buffer - length, "-%s", base);
  return buffer;
}

char* LowerCase(char* text) {
  LowerAscii(text);
  return text;
}

void CutLineEnd(char* text) {
  text[std::strcspn(text, "\r\n")] = '\0';
}

bool IsCommandFile(const char* path) {
  StdioFile raw(platform::OpenNativeFile(path, "rb"));
  if (!raw)
    return false;
  char block[4096];
  bool seenByte = false;
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, raw.get())) > 0;) {
    if (std::memchr(block, '\0', got) != nullptr)
      return false;
    // Markup is a page, not commands: a login or error page begins with a
    // tag (or a declaration) after at most some white space.
    for (std::size_t i = 0; i < got && !seenByte; ++i) {
      if (std::strchr(" \t\r\n\v\f", block[i]) != nullptr)
        continue;
      if (block[i] == '<')
        return false;
      seenByte = true;
    }
  }
  if (std::ferror(raw.get()))
    return false;
  StdioFile file(std::fopen(path, "r"));
  if (!file)
    return false;
  bool found = false;
  std::size_t commands = 0;
  std::size_t others = 0;
  ForEachLine(file.get(), [&](const char* keyword, const char*, bool moreWords) {
    if (keyword[0] == '\0')
      return true;
    const bool ours = NamesARow(keyword, kFirstPass) || NamesARow(keyword, kFallbackPass);
    found = found || ours;
    if ((ours || NamesAnotherPlatformsRow(keyword)) && !IsProse(keyword, moreWords))
      ++commands;
    else
      ++others;
    return true;
  });
  // Most lines of a command file are commands; a page whose prose happens to
  // begin some lines with a keyword ("Message from ...", "Update your ...")
  // is mostly prose.
  return found && others <= commands;
}

bool IsFetchedCommandFile(const FetchResult& result, const char* name, const char* hostName) {
  const char* path = result.file->TemporaryName().c_str();
  // A page is refused by what the server says it is, before its text is
  // looked at: a portal may well serve a page that reads as commands.
  if (!IsPageType(result.contentType) && (result.endStated || EndsWithLineEnd(path)) &&
      IsCommandFile(path))
    return true;
  ReportWarning("Warning: %s from %s is not a command file", name, hostName);
  return false;
}

bool ProcessCommandFile(const char* path) {
  // PickRandomServer depends on this seeding, also when the file is missing.
  std::srand(platform::TimeGetTime());
  StdioFile file(std::fopen(path, "r"));
  if (!file)
    return false;

  LogPrintf(nullptr, "Processing Command File: %s\n\n", path);
  LogPrintf(nullptr, "Searching for the following keywords:\n");
  LogRows(kFirstPass);
  LogPrintf(nullptr, "\n");
  LogPrintf(nullptr, "Fallback if no downloads detected:\n");
  LogRows(kFallbackPass);
  LogPrintf(nullptr, "\n");

  RunPass(file.get(), kFirstPass);
  // Names queued by an earlier command file of the run count too.
  if (UpdateList.count == 0) {
    LogPrintf(nullptr, "\nNo primary download strings found.  Trying Fallbacks.\n\n");
    // A successful seek also clears the end-of-file indicator. A stream that
    // cannot be rewound (not a plain file) has had its one pass.
    if (std::fseek(file.get(), 0, SEEK_SET) == 0)
      RunPass(file.get(), kFallbackPass);
  }
  return true;
}
