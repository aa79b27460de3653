#include "download/http.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/checksum.h"
#include "archive/manifest.h"
#include "base/pending_file.h"
#include "base/settings.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "base/wrap.h"
#include "download/server_table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "report/report.h"

namespace {

constexpr std::size_t kRequestBufferSize = 1024;
constexpr int kHeaderBlockMax = 2048;
constexpr std::size_t kWordBufferSize = 256;
constexpr int kBodyChunkSize = 1024;
constexpr int kPrefixMax = 1024;
constexpr std::int32_t kUnknownContentLength = 100000000;

// The file that a download is written to before it is complete and
// verified: "TMP" and the file name, in the current directory.
std::string TemporaryDownloadFile(const char* fileName) {
  return std::string("TMP") + fileName;
}

// The millisecond clock as the signed decimal of the request: negative once
// it passes 2147483647.
std::int32_t QueryNumber() {
  const std::uint32_t now = platform::TimeGetTime();
  return WrapToInt32(now);
}

bool IsHeaderSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next word at or after `text` into `word` (at most 255 characters;
// the rest of a longer word is passed over). Gives the position after the
// word, or nullptr when only white space is left.
const char* ReadWord(const char* text, char (&word)[kWordBufferSize]) {
  while (IsHeaderSpace(*text))
    ++text;
  if (*text == '\0')
    return nullptr;
  std::size_t length = 0;
  for (; *text != '\0' && !IsHeaderSpace(*text); ++text) {
    if (length + 1 < kWordBufferSize)
      word[length++] = *text;
  }
  word[length] = '\0';
  return text;
}

// The first two words from `text` on, as the line's words; a line with fewer
// takes the missing ones from the lines after it.
bool ReadTwoWords(const char* text, char (&first)[kWordBufferSize],
                  char (&second)[kWordBufferSize]) {
  text = ReadWord(text, first);
  return text != nullptr && ReadWord(text, second) != nullptr;
}

// The decimal number a word begins with, an optional sign allowed; 0 when it
// begins with no digit. Values beyond the 32-bit range stay at its ends.
std::int32_t LeadingNumber(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > 0x80000000LL)
      value = 0x80000000LL;
  }
  if (negative)
    value = -value;
  if (value > 0x7FFFFFFFLL)
    value = 0x7FFFFFFFLL;
  return static_cast<std::int32_t>(value);
}

bool BeginsWithHttp(const char* word) {
  static const char kHttp[] = "HTTP";
  for (int i = 0; i < 4; ++i) {
    if (AsciiLower(word[i]) != AsciiLower(kHttp[i]))
      return false;
  }
  return true;
}

// The bar for `written` bytes of `length`; the caller leaves the bar alone
// when the length is 0 or less.
std::int32_t ProgressPercent(std::int64_t written, std::int32_t length) {
  const std::int64_t percent = written * 100 / length;
  return percent > 100 ? 100 : static_cast<std::int32_t>(percent);
}

}  // namespace

std::int32_t WaitRecv(platform::Socket& socket, char* buffer, int size, int flags, int seconds,
                      bool* received) {
  if (received != nullptr)
    *received = false;
  switch (socket.WaitReadable(seconds)) {
    case platform::WaitResult::kTimedOut:
      return -1;
    case platform::WaitResult::kFailed:
      return -2;
    case platform::WaitResult::kNotReadable:
      return -3;
    case platform::WaitResult::kReadable:
      break;
  }
  if (received != nullptr)
    *received = true;
  return socket.Recv(buffer, size, flags);
}

void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength) {
  bool lengthStated;
  ParseResponseHeaders(headers, success, contentLength, &lengthStated);
}

void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength,
                          bool* lengthStated) {
  *success = false;
  *contentLength = kUnknownContentLength;
  *lengthStated = false;

  char first[kWordBufferSize];
  char second[kWordBufferSize];
  if (!ReadTwoWords(headers, first, second))
    return;
  if (!BeginsWithHttp(first) || LeadingNumber(second) != 200)
    return;
  *success = true;

  for (const char* line = headers; *line != '\0';) {
    if (ReadTwoWords(line, first, second) && CompareNoCase(first, "Content-Length:") == 0) {
      *contentLength = LeadingNumber(second);
      *lengthStated = true;
    }
    const char* end = std::strpbrk(line, "\n\r");
    if (end == nullptr)
      break;
    line = end + 1;
  }
}

bool ReadFilePrefix(const char* path, unsigned char* buffer, int count) {
  if (count < 0)
    return false;
  StdioFile file(platform::OpenNativeFile(path, "rb"));
  if (!file)
    return false;
  const std::size_t wanted = static_cast<std::size_t>(count);
  return std::fread(buffer, 1, wanted, file.get()) == wanted;
}

namespace {

// One try against one server: the request's connection and the names it
// reports with. Each step below reports its own failure (a warning, or a
// fatal stop that does not return) and gives false; the caller then ends
// the try, and the owners close the socket and remove the temporary file.
// A fatal stop parks the worker for good, so no owner would run: a step that
// stops fatally removes the temporary file itself first, and a full disk is
// not left full.
struct Try {
  const char* name;
  const char* fileName;
  const char* hostName;
  platform::Socket socket;
};

// Connects and sends the request.
bool SendRequest(Try& t, std::uint32_t address, std::int32_t port, const char* pathPrefix) {
  char request[kRequestBufferSize];
  const int requestLength = std::snprintf(
      request, sizeof request,
      "GET %s%s?%d HTTP/1.1\r\nUser-Agent: Quorvel/%s\r\nHost: %s\r\n"
      "Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept: */*\r\n"
      "Connection: close\r\n\r\n",
      pathPrefix, t.fileName, static_cast<int>(QueryNumber()), LauncherVersion, t.hostName);
  if (requestLength < 0 || static_cast<std::size_t>(requestLength) >= sizeof request) {
    // Sending the cut text would ask for another file; this try fails
    // instead, before any connection is made.
    ReportWarning("Warning: Request for %s to %s is too long", t.fileName, t.hostName);
    return false;
  }
  t.socket = platform::Socket::OpenTcp();
  if (!t.socket.valid())
    ReportFatal("Fatal: WinSock internal error. Giving up.");
  if (!t.socket.Connect(address, static_cast<std::uint16_t>(port & 0xFFFF))) {
    ReportWarning("Warning: Could not connect to %s:%d", t.hostName, port);
    return false;
  }
  if (!t.socket.SetNonBlocking())
    ReportFatal("Fatal: WinSock internal error. Giving up.");
  if (t.socket.Send(request, requestLength) != requestLength) {
    ReportWarning("Warning: error sending data to %s", t.hostName);
    return false;
  }
  return true;
}

// The header block, one byte per receive so that no body byte is taken
// with it. Carriage returns are dropped; two line feeds in a row end it.
bool ReceiveHeaderBlock(Try& t, char (&headers)[kHeaderBlockMax + 1]) {
  int stored = 0;
  int lineFeeds = 0;
  bool complete = false;
  while (!complete) {
    char byte;
    bool received;
    const std::int32_t result = WaitRecv(t.socket, &byte, 1, 0, ReceiveTimeoutSeconds, &received);
    if (result != 1) {
      const int error = platform::LastSocketError();
      // Only a receive that itself found no data is tried again; a time-out
      // never is, whatever error an earlier call left behind.
      if (received && result < 0 && platform::IsWouldBlock(error))
        continue;
      ReportWarning("Warning: Error %d:%d receiving data from %s (1)", -result, error, t.hostName);
      return false;
    }
    if (byte == '\r')
      continue;
    if (stored == kHeaderBlockMax)
      break;
    headers[stored++] = byte;
    lineFeeds = byte == '\n' ? lineFeeds + 1 : 0;
    complete = lineFeeds == 2;
  }
  headers[stored] = '\0';
  if (!complete) {
    ReportWarning("Warning: Bad HTTP headers from %s", t.hostName);
    return false;
  }
  return true;
}

enum class PrefixCheck { kDownload, kUnchanged, kFailed };

// With a local copy: receives the first prefixSize bytes of the body and
// compares them, and the local copy's checksum. kUnchanged leaves the local
// copy as it is; kDownload has written the received bytes to the temporary
// file and counted them in `written`.
PrefixCheck CheckPrefix(Try& t, std::int32_t prefixSize, const FileDigest* expected,
                        PendingFile& temporary, std::int64_t& written) {
  if (prefixSize > kPrefixMax) {
    temporary.Discard();
    ReportFatal("Fatal: Launcher bug: cannot check %d bytes", prefixSize);
  }
  unsigned char localPrefix[kPrefixMax];
  if (!ReadFilePrefix(t.fileName, localPrefix, prefixSize))
    return PrefixCheck::kDownload;
  char receivedPrefix[kPrefixMax];
  for (int i = 0; i < prefixSize; ++i) {
    const std::int32_t result = WaitRecv(t.socket, &receivedPrefix[i], 1, 0, ReceiveTimeoutSeconds);
    if (result != 1) {
      const int error = platform::LastSocketError();
      ReportWarning("Warning: Error %d:%d receiving data from %s (2)", result, error, t.hostName);
      return PrefixCheck::kFailed;
    }
  }
  const std::size_t size = static_cast<std::size_t>(prefixSize);
  if (std::memcmp(receivedPrefix, localPrefix, size) == 0 &&
      VerifyArchiveFile(t.fileName, expected))
    return PrefixCheck::kUnchanged;
  if (std::fwrite(receivedPrefix, 1, size, temporary.file()) != size) {
    temporary.Discard();
    ReportFatal("Fatal: Cannot write to %s", t.fileName);
  }
  written = prefixSize;
  return PrefixCheck::kDownload;
}

enum class BodyEnd { kComplete, kCut, kFailed };

// The rest of the body into the temporary file, until the server closes the
// connection. kCut: the server said how long the body is and closed early.
BodyEnd ReceiveBody(Try& t, std::int32_t contentLength, bool lengthStated, PendingFile& temporary,
                    std::int64_t& written) {
  char chunk[kBodyChunkSize];
  for (;;) {
    bool received;
    const std::int32_t result =
        WaitRecv(t.socket, chunk, sizeof chunk, 0, ReceiveTimeoutSeconds, &received);
    if (result > 0) {
      if (std::fwrite(chunk, 1, static_cast<std::size_t>(result), temporary.file()) !=
          static_cast<std::size_t>(result)) {
        temporary.Discard();
        ReportFatal("Fatal: Cannot write to %s", t.fileName);
      }
      written += result;
      if (contentLength > 0)
        SetProgress(ProgressPercent(written, contentLength));
      continue;
    }
    if (result == 0)
      break;
    const int error = platform::LastSocketError();
    if (received && platform::IsWouldBlock(error))
      break;
    ReportWarning("Warning: Error %d:%d receiving data from %s (3)", -result, error, t.hostName);
    return BodyEnd::kFailed;
  }
  if (lengthStated && contentLength > 0 && written < contentLength) {
    // A dropped connection must not put a cut file in place of a good one:
    // the command file is taken without verification.
    ReportWarning("Warning: Connection to %s closed after %lld of %d bytes", t.hostName,
                  static_cast<long long>(written), contentLength);
    return BodyEnd::kCut;
  }
  return BodyEnd::kComplete;
}

// Puts a complete download in place of the local file: unchecked for the
// command file (prefix size 0), only when it verifies for an archive (and
// matches its signed size and SHA-256 when `expected` is given). A held
// download stays pending for the caller.
bool CommitDownload(Try& t, std::int32_t prefixSize, const DownloadCheck& check,
                    PendingFile& temporary) {
  if (!temporary.Close()) {
    temporary.Discard();
    ReportFatal("Fatal: Cannot write to %s", t.fileName);
  }
  if (prefixSize > 0) {
    switch (CheckArchiveFile(temporary.TemporaryName().c_str(), nullptr, nullptr, check.expected)) {
      case ArchiveCheck::kVerifies:
        break;
      case ArchiveCheck::kNotAsSigned:
        ReportWarning("Warning: downloaded file %s is not signed by this game's publisher",
                      t.fileName);
        return false;
      default:
        ReportWarning("Warning: downloaded file %s has bad checksum", t.fileName);
        return false;
    }
  }
  t.socket.Close();
  if (&temporary == check.hold)
    return true;
  // One step from the old file to the new: deleting the old one first
  // would lose it, if the process ended between the two.
  if (!temporary.Commit()) {
    temporary.Discard();
    ReportFatal("Fatal: Could not move file %s", t.fileName);
  }
  return true;
}

}  // namespace

bool HttpFetch(const char* name, const char* fileName, const char* hostName, std::uint32_t address,
               std::int32_t port, const char* pathPrefix, std::int32_t prefixSize,
               const DownloadCheck& check) {
  SetProgress(0);
  ReportStatus("Downloading %s from %s", name, hostName);
  Try t{name, fileName, hostName, platform::Socket()};
  if (!SendRequest(t, address, port, pathPrefix))
    return false;
  char headers[kHeaderBlockMax + 1];
  if (!ReceiveHeaderBlock(t, headers))
    return false;
  bool accepted;
  std::int32_t contentLength;
  bool lengthStated;
  ParseResponseHeaders(headers, &accepted, &contentLength, &lengthStated);
  if (!accepted)
    return false;

  PendingFile own;
  PendingFile& temporary = check.hold != nullptr ? *check.hold : own;
  if (!temporary.Open(fileName, TemporaryDownloadFile(fileName)))
    ReportFatal("Fatal: Cannot write to output file: %s", fileName);
  // 64 bits: the count of a body beyond 2 GiB must not overflow.
  std::int64_t written = 0;
  if (prefixSize > 0) {
    switch (CheckPrefix(t, prefixSize, check.expected, temporary, written)) {
      case PrefixCheck::kFailed:
        return false;
      case PrefixCheck::kUnchanged:
        temporary.Discard();
        t.socket.Close();
        ReportStatus("Existing file matches download.  Skipping %s", name);
        return true;
      case PrefixCheck::kDownload:
        break;
    }
  }
  switch (ReceiveBody(t, contentLength, lengthStated, temporary, written)) {
    case BodyEnd::kFailed:
      // The partial file stays until the next try truncates it.
      temporary.Abandon();
      return false;
    case BodyEnd::kCut:
      return false;
    case BodyEnd::kComplete:
      break;
  }
  return CommitDownload(t, prefixSize, check, temporary);
}

bool DownloadWithRetry(const char* name, const char* fileName, std::int32_t prefixSize,
                       std::int32_t passLimit, const FileDigest* expected) {
  DownloadCheck check;
  check.expected = expected;
  return RetryOverServers(name, passLimit, [&](int entry) {
    return HttpFetch(name, fileName, ServerTable.hostNames[entry], ServerTable.addresses[entry],
                     ServerTable.ports[entry], ServerTable.pathPrefixes[entry], prefixSize, check);
  });
}

bool RetryOverServers(const char* name, std::int32_t passLimit,
                      const std::function<bool(int entry)>& attempt) {
  const int count = ServerTable.count;
  // Nothing to try: there is no entry that a pass could ever reach.
  if (count <= 0)
    return false;
  // The index may be left from a larger table (ClearServers keeps it).
  const int start = ServerTable.currentIndex >= 0 && ServerTable.currentIndex < count
                        ? ServerTable.currentIndex
                        : 0;
  // 64 bits: without a limit the count of passes must not overflow.
  for (std::int64_t retries = 0;; ++retries) {
    for (int step = 0; step < count; ++step) {
      const int entry = (start + step) % count;
      ServerTable.currentIndex = entry;
      if (attempt(entry))
        return true;
      ServerTable.currentIndex = (entry + 1) % count;
    }
    if (passLimit != 0 && retries > passLimit) {
      ReportWarning("Warning: Could not download %s, giving up...", name);
      return false;
    }
    ReportWarning("Warning: Could not download %s, retrying...", name);
  }
}
