// One try of a download over HTTP/1.1, plain or TLS, directly or through
// the user's proxy (connection.h), against one server: the request and the
// redirects it is given (redirect.h), the header block, the
// skip-if-unchanged check of an archive's local copy, the resume of a
// partial file, and the body into the temporary file "TMP<name>". The try hands back what it got
// (FetchResult) and the caller decides what becomes of it; PlaceDownload puts it in place. The
// update's downloading thread only (reports; the connection is the try's own).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/checksum.h"
#include "download/body_limits.h"

class ArchiveFollower;
class PendingFile;
class ProgressEvent;
struct FileDigest;

// What a try must pass beyond its checksum, and what the caller knows.
struct DownloadCheck {
  // The size and SHA-256 that the archive must have, on the skip path and
  // after a download (nullptr: the checksum alone decides).
  const FileDigest* expected = nullptr;
  // A body that decodes to more fails the try with a warning; nothing past
  // it is written.
  std::int64_t maxBodyBytes = kArchiveMaxBytes;
  // The caller found the local copy current (the install state): when its
  // header equals the server's it is kept without being read again;
  // otherwise it is verified in full as usual.
  bool vouched = false;
  // Signalled when the follower of a complete archive download has checked
  // it (nullptr: nobody waits on it); kept by the caller while the result
  // lives.
  ProgressEvent* checked = nullptr;
  // Set by another thread to end the try at once (the update stops): the
  // body's next piece is not taken, the partial file and its record are
  // removed, and the try fails without a warning. nullptr: never.
  const std::atomic<bool>* stop = nullptr;
};

// What one try got.
struct FetchResult {
  enum class Kind {
    kFailed,    // nothing (warned about); the local file is as it was
    kKept,      // the local copy was found current and stays
    kComplete,  // the whole body is in `file`, closed and pending
  };
  FetchResult();
  ~FetchResult();
  // A result moved from is kFailed and holds nothing.
  FetchResult(FetchResult&&) noexcept;
  FetchResult& operator=(FetchResult&&) noexcept;

  Kind kind = Kind::kFailed;
  // kComplete: "TMP<name>", beside the local file, which is untouched until
  // it is committed; removed with the result otherwise.
  std::unique_ptr<PendingFile> file;
  // kComplete with the prefix check (an archive): the check that followed
  // the file as it was written, told of its end and perhaps still running.
  // Destroyed before `file`, so that its handle is closed first.
  std::unique_ptr<ArchiveFollower> follower;
  // kComplete: the response's Content-Type ("" when it gave none), and
  // whether it stated where the body ends (a Content-Length, or chunked
  // coding's last chunk). Without that the close of the connection ended
  // the body, and a connection cut short ends it the same way.
  std::string contentType;
  bool endStated = false;
};

// The file that a download is written to before it is complete and
// verified: "TMP" and the file name, in the current directory.
std::string TemporaryDownloadFile(const char* fileName);

// One try for `fileName` from a plain HTTP server (the path asked of the
// server after `pathPrefix`, and the local file that receives it). prefixSize 0 fetches without
// checks (the command file); 24 skips a download whose local copy has the same header and verifies
// (the header is asked for alone, "Range: bytes=0-23"; a server that ignores the range sends the
// whole file, of which the header is read first), and follows the download with its check. A try
// that ends early keeps the partial file and its resume record (resume_record.h); a later try asks
// for the rest ("Range: bytes=N-", "If-Range"). The header block as a whole must arrive within the
// receive wait; the body is read as BodyReader frames, decodes, caps and paces it.
FetchResult FetchOnce(const char* name, const char* fileName, const char* hostName,
                      std::uint32_t address, std::int32_t port, const char* pathPrefix,
                      std::int32_t prefixSize, const DownloadCheck& check = DownloadCheck());
// FetchOnce against ServerTable entry `entry`, by HTTP or HTTPS as it says.
FetchResult FetchFromServer(int entry, const char* name, const char* fileName,
                            std::int32_t prefixSize, const DownloadCheck& check);

// True when the check of a complete archive download passed; otherwise the
// try's warning, "Warning: downloaded file %s has bad checksum" or "Warning:
// downloaded file %s is not signed by this game's publisher", and false.
bool DownloadCheckPassed(ArchiveCheck verdict, const char* fileName);
// What a try got, put in place of `fileName`: true for a kept copy; a
// complete one once its follower's verdict passes (DownloadCheckPassed; one
// that fails is removed, false), in one rename ("Fatal: Could not move file
// %s" when that fails); false for a failed try.
bool PlaceDownload(FetchResult& result, const char* fileName);
// FetchOnce, then PlaceDownload: true when the file was fetched and put in
// place, or found unchanged.
bool HttpFetch(const char* name, const char* fileName, const char* hostName, std::uint32_t address,
               std::int32_t port, const char* pathPrefix, std::int32_t prefixSize,
               const DownloadCheck& check = DownloadCheck());
