#include "download/http_fetch.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_follower.h"
#include "archive/checksum.h"
#include "archive/manifest.h"
#include "base/file_prefix.h"
#include "base/pending_file.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/wrap.h"
#include "download/background_writer.h"
#include "download/body_reader.h"
#include "download/connection.h"
#include "download/redirect.h"
#include "download/response_header.h"
#include "download/resume_record.h"
#include "download/server_table.h"
#include "download/space_check.h"
#include "download/url.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "report/progress_detail.h"
#include "report/report.h"

namespace {

constexpr std::size_t kRequestBufferSize = 1024;
constexpr int kHeaderBlockMax = 2048;
// Up to 64 KiB per wait and receive: the bytes on the wire are the same as
// with smaller receives, at a fraction of the calls.
constexpr int kBodyChunkSize = 64 * 1024;
constexpr int kPrefixMax = 1024;

// The millisecond clock as the signed decimal of the request: negative once
// it passes 2147483647.
std::int32_t QueryNumber() {
  const std::uint32_t now = platform::TimeGetTime();
  return WrapToInt32(now);
}

// The bar for `written` bytes of `length`; the caller leaves the bar alone
// when the length is 0 or less.
std::int32_t ProgressPercent(std::int64_t written, std::int32_t length) {
  const std::int64_t percent = written * 100 / length;
  return percent > 100 ? 100 : static_cast<std::int32_t>(percent);
}

// One try against one server: the request's connection and the names it
// reports with. Each step below reports its own failure (a warning, or a
// fatal stop that does not return) and gives false; the caller then ends
// the try, and the owners close the connection and remove the temporary file.
// A fatal stop parks the update's thread for good, so no owner would run:
// once the temporary file is open, a FatalCleanup (DropPartial) removes it
// and its record before the stop is shown.
struct Try {
  const char* name;
  const char* fileName;
  // The server's name in the warnings: after a redirect, the last one's.
  const char* hostName;
  const char* pathPrefix;
  // Where the requests go: the entry's server, until a redirect leads to
  // `redirected`, whose target is then asked for as it is.
  Endpoint endpoint;
  bool wasRedirected = false;
  Url redirected{};
  Connection connection{};
  // The header block of the response being read.
  const char* headers = nullptr;
  // The request failed on a kept connection that the server had closed.
  bool staleReuse = false;
  // Told of the first bytes of a download that starts from zero.
  ResumeRecorder* recorder = nullptr;
  // The caller found the local copy current (DownloadCheck::vouched).
  bool vouched = false;
  // Set when the update stops (DownloadCheck::stop), or nullptr.
  const std::atomic<bool>* stop = nullptr;
  // The local copy was found current and stays.
  bool kept = false;
  // The status line of the try, shown again when another thread's status
  // lines (an extraction's) covered it, and the count of status lines
  // shown (StatusesShown) when it was last shown.
  const char* status = nullptr;
  std::uint64_t statuses = 0;
  // The temporary file of the download, and for an archive the check that
  // follows it as it is written, declared after it so that its stream is
  // closed before the file is removed. A complete download hands both
  // over in its result.
  std::unique_ptr<PendingFile> own = nullptr;
  std::unique_ptr<ArchiveFollower> follower = nullptr;
  // An archive's writes, which tell the follower; last, so that it stops
  // before the follower and the file go.
  std::unique_ptr<BackgroundWriter> writer = nullptr;
  // The bytes in the temporary file.
  std::int64_t fileBytes = 0;
  // For the result: FetchResult::contentType and endStated.
  std::string contentType = std::string();
  bool endStated = false;
};

// What a fatal stop during a try does with its partial file, registered
// (FatalCleanup) once the file is open: a stop of the try's own (a full
// disk), or one in the caller's code on this thread, leaves neither the file
// nor its record, and a full disk is not left full. A stop of the install
// loop's thread breaks the try off instead (DownloadCheck::stop), which
// drops both as the try ends.
std::function<void()> DropPartial(Try& t, PendingFile& temporary, ResumeRecorder& recorder) {
  return [&t, &temporary, &recorder] {
    t.writer.reset();
    t.follower.reset();
    temporary.Discard();
    recorder.Discard();
  };
}

// Writes `size` bytes to the temporary file; an archive's go through its
// writer, which tells the follower once they are in the file. A write that
// fails is a fatal stop (DropPartial), when it is seen.
void WriteTemporary(Try& t, PendingFile& temporary, const void* data, std::size_t size) {
  const bool written = t.writer != nullptr ? t.writer->Write(data, size)
                                           : std::fwrite(data, 1, size, temporary.file()) == size;
  t.fileBytes += static_cast<std::int64_t>(size);
  if (!written)
    ReportWriteFailure(t.name, t.fileName);
}

// Queues the first `count` bytes of a received buffer with the archive's
// writer, which takes the buffer (`chunk` is left empty); as WriteTemporary.
void HandOver(Try& t, std::vector<char>& chunk, std::size_t count) {
  chunk.resize(count);
  t.fileBytes += static_cast<std::int64_t>(count);
  const bool written = t.writer->Write(std::move(chunk));
  chunk.clear();
  if (!written)
    ReportWriteFailure(t.name, t.fileName);
}

// Waits until the writer has put every byte in the file, and stops it: the
// file may then be closed, kept for a resume or put in place.
void FinishWrites(Try& t) {
  if (t.writer == nullptr)
    return;
  if (!t.writer->Drain())
    ReportWriteFailure(t.name, t.fileName);
  t.writer.reset();
}

// Connects and sends the request; `rangeLines` (whole header lines, or "")
// ask for part of the file.
bool SendRequest(Try& t, const std::string& rangeLines) {
  if (!t.connection.Route(t.endpoint))
    return false;
  const std::string target = t.wasRedirected ? t.redirected.target
                                             : std::string(t.pathPrefix) + t.fileName + "?" +
                                                   std::to_string(static_cast<int>(QueryNumber()));
  const std::string host = t.wasRedirected ? HostAndPort(t.redirected) : t.hostName;
  char request[kRequestBufferSize];
  const int requestLength = std::snprintf(
      request, sizeof request,
      "GET %s HTTP/1.1\r\nUser-Agent: Quorvel/%s\r\nHost: %s\r\n"
      "Pragma: no-cache\r\nCache-Control: no-cache\r\nAccept: */*\r\n"
      "%s%s%s\r\n",
      t.connection.RequestTarget(target).c_str(), LauncherVersion, host.c_str(),
      t.connection.ProxyLines().c_str(), rangeLines.c_str(), t.connection.ConnectionLine());
  if (requestLength < 0 || static_cast<std::size_t>(requestLength) >= sizeof request) {
    // Sending the cut text would ask for another file; this try fails
    // instead, before any connection is made.
    ReportWarning("Warning: Request for %s to %s is too long", t.fileName, t.hostName);
    return false;
  }
  if (!t.connection.Open(ReceiveTimeoutSeconds * 1000))
    return false;
  if (t.connection.Send(request, requestLength) != requestLength) {
    if (t.connection.Reused()) {
      t.staleReuse = true;
      return false;
    }
    ReportWarning("Warning: error sending data to %s", t.hostName);
    return false;
  }
  return true;
}

// The header block. Carriage returns are dropped; two line feeds in a row
// end it. What has arrived is looked at in place (a peek) and then taken off
// the connection only as far as the block goes, so that no body byte is taken
// with it: the bytes and results of one-byte receives, in a few calls.
bool ReceiveHeaderBlock(Try& t, char (&headers)[kHeaderBlockMax + 1]) {
  int stored = 0;
  int lineFeeds = 0;
  bool complete = false;
  bool full = false;
  // The whole block has the receive wait, not each of its bytes: a server
  // that sends one byte at a time cannot hold the try for 2048 waits.
  const std::uint32_t start = platform::TimeGetTime();
  const std::uint32_t allowedMs = static_cast<std::uint32_t>(ReceiveTimeoutSeconds) * 1000u;
  // Room for a whole block even if every line ends with a carriage return.
  char window[2 * kHeaderBlockMax];
  while (!complete && !full) {
    bool received = false;
    const std::uint32_t elapsed = platform::TimeGetTime() - start;
    std::int32_t result =
        elapsed < allowedMs
            ? t.connection.WaitRecvMs(window, sizeof window, platform::kRecvPeek,
                                      static_cast<int>(allowedMs - elapsed), &received)
            : -1;
    int used = 0;
    for (; used < result && !complete && !full; ++used) {
      const char byte = window[used];
      if (byte == '\r')
        continue;
      if (stored == kHeaderBlockMax) {
        full = true;
        continue;
      }
      headers[stored++] = byte;
      lineFeeds = byte == '\n' ? lineFeeds + 1 : 0;
      complete = lineFeeds == 2;
    }
    // The bytes looked at are there, so taking them gives them all.
    if (result > 0)
      result = t.connection.Recv(window, used, 0) == used ? 1 : -1;
    if (result != 1) {
      const int error = t.connection.LastError();
      // Only a receive that itself found no data is tried again; a time-out
      // never is, whatever error an earlier call left behind.
      if (received && result < 0 && platform::IsWouldBlock(error))
        continue;
      // A kept connection that the server closed before answering, not one
      // that fell silent: the caller asks again on a new one.
      if (received && stored == 0 && t.connection.Reused()) {
        t.staleReuse = true;
        return false;
      }
      ReportWarning("Warning: Error %d:%d receiving data from %s (1)", -result, error, t.hostName);
      return false;
    }
  }
  headers[stored] = '\0';
  if (!complete) {
    ReportWarning("Warning: Bad HTTP headers from %s", t.hostName);
    return false;
  }
  return true;
}

// The first `size` body bytes, one per receive, so that the connection can
// be dropped right after them.
bool ReceivePrefix(Try& t, char* buffer, std::int32_t size) {
  for (int i = 0; i < size; ++i) {
    const std::int32_t result = t.connection.WaitRecv(&buffer[i], 1, 0, ReceiveTimeoutSeconds);
    if (result != 1) {
      const int error = t.connection.LastError();
      ReportWarning("Warning: Error %d:%d receiving data from %s (2)", result, error, t.hostName);
      return false;
    }
  }
  return true;
}

enum class PrefixCheck { kDownload, kUnchanged, kFailed };

// With a local copy: receives the first prefixSize bytes of the body and
// compares them, and the local copy's checksum. kUnchanged leaves the local
// copy as it is; kDownload has written the received bytes to the temporary
// file (the bar and the resume record count them with the rest).
PrefixCheck CheckPrefix(Try& t, BodyReader& body, std::int32_t prefixSize,
                        const FileDigest* expected, PendingFile& temporary) {
  unsigned char localPrefix[kPrefixMax];
  if (!ReadFilePrefix(t.fileName, localPrefix, prefixSize))
    return PrefixCheck::kDownload;
  char receivedPrefix[kPrefixMax];
  // Decoded as the rest of the body is: the prefix is the file's.
  for (std::size_t got = 0; got < static_cast<std::size_t>(prefixSize);) {
    const BodyReader::Result read =
        body.Read(receivedPrefix + got, static_cast<std::size_t>(prefixSize) - got);
    switch (read.status) {
      case BodyReader::Status::kData:
        got += read.count;
        continue;
      case BodyReader::Status::kRefused:
        return PrefixCheck::kFailed;
      case BodyReader::Status::kEnd:
      case BodyReader::Status::kCut:
        // The server closed the connection: the receive's own result, 0.
        ReportWarning("Warning: Error %d:%d receiving data from %s (2)", 0,
                      t.connection.LastError(), t.hostName);
        return PrefixCheck::kFailed;
      case BodyReader::Status::kReceiveFailed:
        ReportWarning("Warning: Error %d:%d receiving data from %s (2)", read.waitResult,
                      read.error, t.hostName);
        return PrefixCheck::kFailed;
    }
  }
  const std::size_t size = static_cast<std::size_t>(prefixSize);
  if (std::memcmp(receivedPrefix, localPrefix, size) == 0 &&
      (t.vouched || VerifyArchiveFile(t.fileName, expected)))
    return PrefixCheck::kUnchanged;
  WriteTemporary(t, temporary, receivedPrefix, size);
  t.recorder->Wrote(receivedPrefix, size);
  return PrefixCheck::kDownload;
}

enum class BodyEnd { kComplete, kCut, kRefused, kFailed, kStopped };

// The rest of the body into the temporary file, which holds `start` bytes
// already, until the body is complete. kCut: the connection closed before
// the stated length; kRefused: the body cannot be taken (warned about);
// kFailed: a receive failed (warning (3)); kStopped: the update stops.
BodyEnd ReceiveBody(Try& t, BodyReader& body, std::int32_t contentLength, std::int64_t start,
                    PendingFile& temporary) {
  std::vector<char> chunk;
  // The bar moves only when its percentage does: a report per receive would
  // cost more than the receive.
  std::int32_t shown = -1;
  for (;;) {
    if (t.stop != nullptr && t.stop->load())
      return BodyEnd::kStopped;
    // An archive's bytes are received into a buffer of its writer's.
    if (chunk.size() != kBodyChunkSize)
      chunk = t.writer != nullptr ? t.writer->Buffer(kBodyChunkSize)
                                  : std::vector<char>(kBodyChunkSize);
    const BodyReader::Result read = body.Read(chunk.data(), chunk.size());
    // 64 bits: the count of a body beyond 2 GiB must not overflow.
    const std::int64_t written = start + body.RawReceived();
    switch (read.status) {
      case BodyReader::Status::kData:
        t.recorder->Wrote(chunk.data(), read.count);
        if (t.writer != nullptr)
          HandOver(t, chunk, read.count);
        else
          WriteTemporary(t, temporary, chunk.data(), read.count);
        // The player sees what the download is doing, not the last entry
        // that an extraction put in place meanwhile.
        if (StatusesShown() != t.statuses) {
          t.statuses = StatusesShown();
          ShowStatusAgain(t.status);
        }
        ReportTransfer(written, contentLength != kUnknownContentLength ? contentLength : -1);
        // The bar follows the bytes as sent: the Content-Length counts
        // those, not what they decode to.
        if (contentLength > 0 && ProgressPercent(written, contentLength) != shown) {
          shown = ProgressPercent(written, contentLength);
          SetProgress(shown);
        }
        continue;
      case BodyReader::Status::kEnd:
        return BodyEnd::kComplete;
      case BodyReader::Status::kCut:
        // A dropped connection must not put a cut file in place of a good
        // one: the command file is taken without verification.
        ReportWarning("Warning: Connection to %s closed after %lld of %d bytes", t.hostName,
                      static_cast<long long>(written), contentLength);
        return BodyEnd::kCut;
      case BodyReader::Status::kRefused:
        return BodyEnd::kRefused;
      case BodyReader::Status::kReceiveFailed:
        ReportWarning("Warning: Error %d:%d receiving data from %s (3)", -read.waitResult,
                      read.error, t.hostName);
        return BodyEnd::kFailed;
    }
  }
}

// Closes a complete download: an archive's follower is told of its end and
// goes on checking it, for the caller (FetchResult).
bool CloseDownload(Try& t, std::int32_t prefixSize, PendingFile& temporary) {
  FinishWrites(t);
  if (!temporary.Close())
    ReportWriteFailure(t.name, t.fileName);
  // The follower has read the bytes as they were written: the file is not
  // read back.
  if (prefixSize > 0)
    t.follower->End(t.fileBytes);
  t.connection.Close();
  return true;
}

// Receives the body after the response headers into the temporary file
// and closes it when it is complete. A try that ends
// early keeps the partial file when a resume record stands beside it.
bool FinishDownload(Try& t, std::int32_t prefixSize, BodyReader& body, std::int32_t contentLength,
                    PendingFile& temporary, ResumeRecorder& recorder, std::int64_t start) {
  const BodyEnd end = ReceiveBody(t, body, contentLength, start, temporary);
  // What was received is in the file before it is kept, closed or dropped.
  FinishWrites(t);
  switch (end) {
    case BodyEnd::kFailed:
      // A decoded file is no beginning of the bytes a range asks for.
      if (body.Decodes())
        return false;
      // The partial file stays until the next try resumes or truncates it.
      temporary.Abandon();
      recorder.Keep();
      return false;
    case BodyEnd::kCut:
      // Without a record there is nothing to go on from: the next try
      // starts from zero either way.
      if (recorder.Saved() && !body.Decodes()) {
        temporary.Abandon();
        recorder.Keep();
      }
      return false;
    case BodyEnd::kRefused:
    case BodyEnd::kStopped:
      return false;
    case BodyEnd::kComplete:
      break;
  }
  t.connection.Finish(t.headers, body.RawReceived());
  t.endStated = body.EndStated();
  return CloseDownload(t, prefixSize, temporary);
}

// A 200 response (in `headers`) carries the whole file. With `checkPrefix`
// its first bytes are compared with the local copy first, as the skip
// check of a server that ignores ranges.
bool ReceiveWholeFile(Try& t, std::int32_t prefixSize, const DownloadCheck& check,
                      const char* headers, bool checkPrefix) {
  bool accepted;
  std::int32_t contentLength;
  bool lengthStated;
  ParseResponseHeaders(headers, &accepted, &contentLength, &lengthStated);
  if (!accepted)
    return false;
  const BodyCodings codings = ReadBodyCodings(headers);
  if (!codings.unsupported.empty()) {
    ReportWarning("Warning: Unsupported encoding %s from %s", codings.unsupported.c_str(),
                  t.hostName);
    return false;
  }
  const ResponseFields fields = ReadResponseFields(headers);
  t.contentType = fields.contentType;
  const std::string temporaryName = TemporaryDownloadFile(t.fileName);
  // Before the temporary file: it is removed after it.
  ResumeRecorder recorder(temporaryName, fields.etag, fields.lastModified, prefixSize);
  t.recorder = &recorder;
  t.own.reset(new PendingFile);
  PendingFile& temporary = *t.own;
  if (prefixSize > 0)
    t.follower.reset(new ArchiveFollower(temporaryName, check.expected, check.checked));
  if (!temporary.Open(t.fileName, temporaryName))
    ReportFatal("Fatal: Cannot write to output file: %s", t.fileName);
  FatalCleanup cleanup(DropPartial(t, temporary, recorder));
  if (t.follower != nullptr)
    t.writer.reset(new BackgroundWriter(temporary.file(), t.follower.get(), 0));
  BodyReader body(t.connection, codings, lengthStated, contentLength, check.maxBodyBytes,
                  ReceiveTimeoutSeconds, t.name, t.hostName);
  SetProgress(0);
  if (prefixSize > kPrefixMax)
    ReportFatal("Fatal: Launcher bug: cannot check %d bytes", prefixSize);
  if (prefixSize > 0 && checkPrefix) {
    switch (CheckPrefix(t, body, prefixSize, check.expected, temporary)) {
      case PrefixCheck::kFailed:
        return false;
      case PrefixCheck::kUnchanged:
        temporary.Discard();
        t.connection.Close();
        ReportStatus("Existing file matches download.  Skipping %s", t.name);
        t.kept = true;
        return true;
      case PrefixCheck::kDownload:
        break;
    }
  }
  if (lengthStated)
    CheckSpaceForBody(contentLength - t.fileBytes);
  return FinishDownload(t, prefixSize, body, contentLength, temporary, recorder, 0);
}

// Discards a partial file and its record: a server has told us that they do
// not fit its copy (a bad range answer, a range beyond the end), or the
// local copy is current.
void DiscardResume(Try& t) {
  const std::string temporaryName = TemporaryDownloadFile(t.fileName);
  platform::RemoveFile(temporaryName.c_str());
  RemoveResumeRecord(temporaryName);
}

// A 206 answer to "Range: bytes=offset-": the rest of the file, appended to
// the partial file that the resume point describes.
bool ContinueDownload(Try& t, std::int32_t prefixSize, const DownloadCheck& check,
                      const ResumePoint& resume, std::int64_t total, const char* headers) {
  // A range of a compressed body is no part of the file's bytes.
  const BodyCodings codings = ReadBodyCodings(headers);
  if (!codings.unsupported.empty() || codings.content != ContentCoding::kIdentity) {
    ReportWarning("Warning: Bad partial response from %s", t.hostName);
    DiscardResume(t);
    return false;
  }
  t.contentType = ReadResponseFields(headers).contentType;
  const std::string temporaryName = TemporaryDownloadFile(t.fileName);
  ResumeRecorder recorder = ResumeRecorder::Continuing(temporaryName);
  t.recorder = &recorder;
  t.own.reset(new PendingFile);
  PendingFile& temporary = *t.own;
  std::int64_t size;
  if (!temporary.Reopen(t.fileName, temporaryName, &size) || size != resume.offset) {
    // Gone or changed since the request was made: it cannot be trusted to
    // fit. The next try starts from zero, and a file that cannot be
    // written at all is reported there.
    return false;
  }
  // Before the cleanup: a disk too full for the rest keeps the partial
  // file and its record for a resume once there is room.
  CheckSpaceForBody(total - size);
  FatalCleanup cleanup(DropPartial(t, temporary, recorder));
  // The bytes before the resume point are in the file already: the
  // follower reads them first, while the rest arrives.
  t.fileBytes = size;
  if (prefixSize > 0) {
    t.follower.reset(new ArchiveFollower(temporaryName, check.expected, check.checked));
    t.follower->Wrote(size);
    t.writer.reset(new BackgroundWriter(temporary.file(), t.follower.get(), size));
  }
  const std::int32_t contentLength =
      total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(total);
  SetProgress(ProgressPercent(size, contentLength));
  // The answer holds the file from the offset to its end.
  const std::int64_t rest = total - size;
  BodyReader body(t.connection, codings, true,
                  rest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(rest),
                  check.maxBodyBytes - size, ReceiveTimeoutSeconds, t.name, t.hostName);
  return FinishDownload(t, prefixSize, body, contentLength, temporary, recorder, size);
}

// The URL a try's requests go to now, for the redirects.
Url CurrentUrl(const Try& t) {
  if (t.wasRedirected)
    return t.redirected;
  Url url;
  url.secure = t.endpoint.secure;
  url.host = t.endpoint.host;
  url.port = t.endpoint.port;
  url.target = std::string(t.pathPrefix) + t.fileName;
  return url;
}

// Sends the request and receives the header block, following the
// redirects the servers give (redirect.h): the try goes on with the last
// server, and its warnings name it.
bool Exchange(Try& t, const std::string& rangeLines, char (&headers)[kHeaderBlockMax + 1]) {
  Url current = CurrentUrl(t);
  RedirectChain chain(current);
  for (;;) {
    if (!SendRequest(t, rangeLines) || !ReceiveHeaderBlock(t, headers)) {
      if (!t.staleReuse)
        return false;
      // Once more, on a new connection: none is kept now.
      t.staleReuse = false;
      t.connection.Close();
      continue;
    }
    t.headers = headers;
    const int status = ReadResponseFields(headers).status;
    if (status == 407 && !t.connection.ProxyName().empty()) {
      ReportWarning("Warning: Proxy %s asks for a password (407) to reach %s",
                    t.connection.ProxyName().c_str(), t.hostName);
      return false;
    }
    Url next;
    switch (chain.Next(current, status, headers, &next)) {
      case RedirectChain::Step::kNone:
        return true;
      case RedirectChain::Step::kRefused:
        return false;
      case RedirectChain::Step::kFollow:
        break;
    }
    t.connection.Close();
    t.wasRedirected = true;
    t.redirected = next;
    t.hostName = t.redirected.host.c_str();
    t.endpoint = Endpoint{next.secure, next.host, next.port, 0};
    current = next;
  }
}

enum class RangeCheck { kUnchanged, kChanged, kWholeFile, kFailed };

// The skip check of a file that has a local copy: asks for its first
// prefixSize bytes alone. kChanged has closed the connection and left the
// server's first bytes in `serverPrefix`; kWholeFile: the server ignored the
// range, and `headers` begin a whole file on the open connection.
RangeCheck CheckPrefixByRange(Try& t, std::int32_t prefixSize, const FileDigest* expected,
                              const unsigned char* localPrefix,
                              char (&headers)[kHeaderBlockMax + 1], std::string* serverPrefix) {
  const std::string range = "Range: bytes=0-" + std::to_string(prefixSize - 1) + "\r\n";
  if (!Exchange(t, range, headers))
    return RangeCheck::kFailed;
  const ResponseFields fields = ReadResponseFields(headers);
  if (fields.status != 206)
    return RangeCheck::kWholeFile;
  if (!fields.RangeIs(0, prefixSize - 1)) {
    ReportWarning("Warning: Bad partial response from %s", t.hostName);
    return RangeCheck::kFailed;
  }
  char received[kPrefixMax];
  if (!ReceivePrefix(t, received, prefixSize))
    return RangeCheck::kFailed;
  // The next request of the try may go on the same connection.
  t.connection.Finish(headers, prefixSize);
  const std::size_t size = static_cast<std::size_t>(prefixSize);
  if (std::memcmp(received, localPrefix, size) == 0 &&
      (t.vouched || VerifyArchiveFile(t.fileName, expected))) {
    ReportStatus("Existing file matches download.  Skipping %s", t.name);
    t.kept = true;
    return RangeCheck::kUnchanged;
  }
  serverPrefix->assign(received, size);
  return RangeCheck::kChanged;
}

// Asks for the file: for the rest of it when a partial file can be
// resumed, else for all of it.
bool FetchBody(Try& t, std::int32_t prefixSize, const DownloadCheck& check,
               const ResumePoint& resume, char (&headers)[kHeaderBlockMax + 1]) {
  std::string range;
  if (resume.usable) {
    range = "Range: bytes=" + std::to_string(resume.offset) +
            "-\r\nIf-Range: " + resume.record.Validator() + "\r\n";
  }
  if (!Exchange(t, range, headers))
    return false;
  if (resume.usable) {
    const ResponseFields fields = ReadResponseFields(headers);
    if (fields.status == 206) {
      if (fields.RangeToTheEndFrom(resume.offset))
        return ContinueDownload(t, prefixSize, check, resume, fields.rangeTotal, headers);
      ReportWarning("Warning: Bad partial response from %s", t.hostName);
      DiscardResume(t);
      return false;
    }
    // 416: the partial file is not a beginning of the server's copy. A 200
    // (the copy changed, or ranges are not served) starts over below.
    if (fields.status == 416)
      DiscardResume(t);
  }
  return ReceiveWholeFile(t, prefixSize, check, headers, false);
}

// The try, as FetchOnce; true when it got the file (or kept it).
bool RunTry(Try& t, std::int32_t prefixSize, const DownloadCheck& check) {
  char headers[kHeaderBlockMax + 1];
  ResumePoint resume = FindResumePoint(TemporaryDownloadFile(t.fileName), prefixSize);
  unsigned char localPrefix[kPrefixMax];
  if (prefixSize > 0 && prefixSize <= kPrefixMax &&
      ReadFilePrefix(t.fileName, localPrefix, prefixSize)) {
    std::string serverPrefix;
    switch (
        CheckPrefixByRange(t, prefixSize, check.expected, localPrefix, headers, &serverPrefix)) {
      case RangeCheck::kUnchanged:
        // A partial download of this file is of no use any more.
        DiscardResume(t);
        return true;
      case RangeCheck::kFailed:
        return false;
      case RangeCheck::kWholeFile:
        return ReceiveWholeFile(t, prefixSize, check, headers, true);
      case RangeCheck::kChanged:
        // A partial file of another copy than the server's is no beginning.
        if (resume.usable && resume.record.header != serverPrefix)
          resume.usable = false;
        break;
    }
  }
  return FetchBody(t, prefixSize, check, resume, headers);
}

}  // namespace

std::string TemporaryDownloadFile(const char* fileName) {
  return std::string("TMP") + fileName;
}

FetchResult::FetchResult() = default;
FetchResult::~FetchResult() = default;
FetchResult::FetchResult(FetchResult&& other) noexcept
    : kind(other.kind),
      file(std::move(other.file)),
      follower(std::move(other.follower)),
      contentType(std::move(other.contentType)),
      endStated(other.endStated) {
  other.kind = Kind::kFailed;
}

FetchResult& FetchResult::operator=(FetchResult&& other) noexcept {
  // The follower's handle is closed before the file it reads is removed.
  follower.reset();
  file.reset();
  kind = other.kind;
  file = std::move(other.file);
  follower = std::move(other.follower);
  contentType = std::move(other.contentType);
  endStated = other.endStated;
  other.kind = Kind::kFailed;
  return *this;
}

namespace {

// FetchOnce against `endpoint`, by HTTP or HTTPS as it says.
FetchResult FetchFrom(const char* name, const char* fileName, const Endpoint& endpoint,
                      const char* pathPrefix, std::int32_t prefixSize, const DownloadCheck& check) {
  const char* hostName = endpoint.host.c_str();
  // The bar stays where it is: a retry resumes what it shows (a new
  // archive puts it back to 0, ReportArchive), a whole body starts it again.
  // Kept for the status line, which other work may cover meanwhile.
  char status[kReportTextSize];
  std::snprintf(status, sizeof status, "Downloading %s from %s", name, hostName);
  // Counted before it is shown: a line of another thread's between the two
  // is one more.
  const std::uint64_t statuses = StatusesShown() + 1;
  ReportStatus("%s", status);
  Try t{name, fileName, hostName, pathPrefix, endpoint};
  t.statuses = statuses;
  t.vouched = check.vouched;
  t.stop = check.stop;
  t.status = status;
  FetchResult result;
  if (!RunTry(t, prefixSize, check))
    return result;
  if (t.kept) {
    result.kind = FetchResult::Kind::kKept;
    return result;
  }
  result.kind = FetchResult::Kind::kComplete;
  result.file = std::move(t.own);
  result.follower = std::move(t.follower);
  result.contentType = std::move(t.contentType);
  result.endStated = t.endStated;
  return result;
}

}  // namespace

FetchResult FetchOnce(const char* name, const char* fileName, const char* hostName,
                      std::uint32_t address, std::int32_t port, const char* pathPrefix,
                      std::int32_t prefixSize, const DownloadCheck& check) {
  return FetchFrom(name, fileName, Endpoint{false, hostName, port, address}, pathPrefix, prefixSize,
                   check);
}

FetchResult FetchFromServer(int entry, const char* name, const char* fileName,
                            std::int32_t prefixSize, const DownloadCheck& check) {
  return FetchFrom(name, fileName,
                   Endpoint{ServerTable.secure[entry], ServerTable.hostNames[entry],
                            ServerTable.ports[entry], ServerTable.addresses[entry]},
                   ServerTable.pathPrefixes[entry], prefixSize, check);
}

bool DownloadCheckPassed(ArchiveCheck verdict, const char* fileName) {
  switch (verdict) {
    case ArchiveCheck::kVerifies:
      return true;
    case ArchiveCheck::kNotAsSigned:
      ReportWarning("Warning: downloaded file %s is not signed by this game's publisher", fileName);
      return false;
    default:
      ReportWarning("Warning: downloaded file %s has bad checksum", fileName);
      return false;
  }
}

bool PlaceDownload(FetchResult& result, const char* fileName) {
  switch (result.kind) {
    case FetchResult::Kind::kFailed:
      return false;
    case FetchResult::Kind::kKept:
      return true;
    case FetchResult::Kind::kComplete:
      break;
  }
  std::unique_ptr<PendingFile> file = std::move(result.file);
  if (result.follower != nullptr) {
    // Its handle is closed before the verdict is given: the file may be
    // renamed then.
    const ArchiveCheck verdict = result.follower->Verdict();
    result.follower.reset();
    if (!DownloadCheckPassed(verdict, fileName))
      return false;
  }
  // One step from the old file to the new: deleting the old one first
  // would lose it, if the process ended between the two.
  if (!file->Commit()) {
    file->Discard();
    ReportFatal("Fatal: Could not move file %s", fileName);
  }
  return true;
}

bool HttpFetch(const char* name, const char* fileName, const char* hostName, std::uint32_t address,
               std::int32_t port, const char* pathPrefix, std::int32_t prefixSize,
               const DownloadCheck& check) {
  FetchResult result =
      FetchOnce(name, fileName, hostName, address, port, pathPrefix, prefixSize, check);
  return PlaceDownload(result, fileName);
}
