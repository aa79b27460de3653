// HTTP download over HTTP/1.1, plain or TLS, from the ServerTable, with rotation over
// the servers, passes with a limit, progress, the skip-if-unchanged check and
// the temporary download file. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "download/body_limits.h"
#include "download/wait_recv.h"

namespace platform {
class Socket;
}
class DeferredArchive;
class PendingFile;
struct FileDigest;

// The caller's knowledge of an archive's local copy, for the skip check.
struct LocalCopy {
  // Asked only when the local copy's header equals the server's: true vouches
  // for the copy (the caller recorded it as current), so it is not read
  // again; false, or none, has it verified in full as usual.
  std::function<bool()> vouch;
  // Set by the download: the local copy was found current and kept.
  bool kept = false;
};

// What a download must pass beyond its checksum, for a signed release.
struct DownloadCheck {
  // The size and SHA-256 that the archive must have, on the skip path and
  // after a download (nullptr: the checksum alone decides).
  const FileDigest* expected = nullptr;
  // When given, a complete download is not put in place: it is left here,
  // closed and still pending, for the caller to commit together with
  // another file (the command file and its signature).
  PendingFile* hold = nullptr;
  // A body that decodes to more fails the try with a warning; nothing past
  // it is written.
  std::int64_t maxBodyBytes = kArchiveMaxBytes;
  // For a download without the prefix check (prefix size 0): judges the
  // complete temporary file at `path`, fetched as `name` from `hostName`;
  // false (having reported a warning) keeps the local file. nullptr takes
  // every complete body.
  bool (*checkBody)(const char* path, const char* name, const char* hostName) = nullptr;
  // When given, may vouch for the local copy and learns whether it was kept.
  LocalCopy* local = nullptr;
  // When given (an archive, not held), a complete download is not waited
  // for: it is handed over here with its check still running, and the call
  // gives true; the caller finishes it (deferred_archive.h) while the next
  // files download.
  DeferredArchive* defer = nullptr;
  // When given, called between the receives of a body, on this thread: the
  // caller's other work that must not wait long (the extraction of an
  // earlier archive). It must not download.
  std::function<void()> idle;
};

// Where the passes of a call stood when one of its tries succeeded: the
// ServerTable entry the pass began at, the passes before it, and the try's
// step within the pass. A call may go on from there (DownloadWithRetry's
// `after`) when that try's file turns out bad later (a deferred check).
struct PassPosition {
  int start = 0;
  std::int64_t retries = 0;
  int step = 0;
};

// How the passes of a call go on after a failed one.
struct PassOptions {
  // Asked once, when the first whole pass has failed: true ends the call at
  // once with false, without the "retrying" warning (the caller has another
  // way to the file and has reported it). Empty: the passes go on.
  std::function<bool()> stopAfterFirstPass;
  // The pause before the next pass of a call with no pass limit (see
  // retry_pacing.h); nullptr: PauseBeforeNextPass (status line and sleep).
  void (*pause)(std::uint32_t milliseconds) = nullptr;
};

// Fetches `fileName` (the path asked of the server after its prefix, and the
// local file that receives it) from the servers, starting at the table's
// current index. prefixSize 0 fetches without checks (the command file); 24
// skips a download whose local copy has the same header and verifies (the
// header is asked for alone, "Range: bytes=0-23"; a server that ignores the
// range sends the whole file, of which the header is read first), and
// verifies every download (archives). A try that ends early keeps the
// partial file "TMP<name>" and its resume record (resume_record.h); a later
// try asks for the rest ("Range: bytes=N-", "If-Range"). passLimit N > 0
// allows N + 2 passes; 0 never gives up. True when the file was fetched or
// found unchanged.
// `expected` as in DownloadCheck. Passes without a limit are paced
// (retry_pacing.h); bodies are framed, decoded and capped as BodyReader says.
bool DownloadWithRetry(const char* name, const char* fileName, std::int32_t prefixSize,
                       std::int32_t passLimit, const FileDigest* expected = nullptr);
// As above, with the whole check of each try and the options of the passes.
// With `after`, the call goes on with the try after that position, in the
// same pass, as if the try there had failed. A download handed over to
// check.defer learns the position of its try.
bool DownloadWithRetry(const char* name, const char* fileName, std::int32_t prefixSize,
                       std::int32_t passLimit, const DownloadCheck& check,
                       const PassOptions& passes = PassOptions(),
                       const PassPosition* after = nullptr);

// The passes of DownloadWithRetry with another try: `attempt` is called
// with the ServerTable entry to try (the current index set to it) and gives
// true when that try succeeded. The same warnings; the same result.
// `after` as for DownloadWithRetry; `succeeded` (nullptr or out) receives
// the position of the try that succeeded.
bool RetryOverServers(const char* name, std::int32_t passLimit,
                      const std::function<bool(int entry)>& attempt,
                      const PassOptions& passes = PassOptions(),
                      const PassPosition* after = nullptr, PassPosition* succeeded = nullptr);

// One try against one plain HTTP server. The header block as a whole must
// arrive within the receive wait; the body is read as BodyReader frames,
// decodes, caps and paces it, and replaces the local file only when
// complete and accepted (the archive's checksum, or the check's checkBody).
// Redirects are followed as redirect.h says, and a proxy is used as the
// user's settings say (connection.h).
bool HttpFetch(const char* name, const char* fileName, const char* hostName, std::uint32_t address,
               std::int32_t port, const char* pathPrefix, std::int32_t prefixSize,
               const DownloadCheck& check = DownloadCheck());
// HttpFetch from the ServerTable's `entry`, by HTTP or HTTPS as it says.
bool FetchFromEntry(const char* name, const char* fileName, int entry, std::int32_t prefixSize,
                    const DownloadCheck& check = DownloadCheck());

// Accepts a "HTTP... 200" status line and reads the last "Content-Length:"
// (100000000 when there is none). Words longer than 255 characters are cut.
void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength);
// As above; `lengthStated` tells whether an accepted response had a
// "Content-Length:" line, so that a body which ends short can be told from
// one whose length was never given.
void ParseResponseHeaders(const char* headers, bool* success, std::int32_t* contentLength,
                          bool* lengthStated);

// True when the file opened and its first `count` bytes were read.
bool ReadFilePrefix(const char* path, unsigned char* buffer, int count);
