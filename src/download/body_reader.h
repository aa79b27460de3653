// The body of one response, as the bytes of the file it carries: framed by
// its Content-Length (nothing after it is read, and the body is complete at
// its last byte, whether or not the server then closes), by chunked
// transfer coding, or else by the close of the connection; then decoded
// from gzip or deflate when the response says so. The decoded bytes count
// against the download's cap.
//
// Every receive waits at most for what is left of the current window of
// the receive time-out, and a window must bring at least 1024 bytes (or the
// rest of the body): a server that trickles cannot keep a try alive for
// ever. A window that runs out is a receive that timed out.
//
// The reader reports its own warnings for bodies it refuses (too large,
// malformed framing or coding); receive failures and a body cut short are
// given back for the caller's warnings. A content-coded body that decodes
// to more than twice what was sent, and kDecodedSlackBytes more, is refused
// as one too large is. Owned by one try on the worker thread; the
// connection stays the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "download/chunked_decoder.h"
#include "download/content_decoder.h"

class Connection;
struct BodyCodings;

class BodyReader {
 public:
  enum class Status {
    kData,           // `count` bytes were read
    kEnd,            // the body is complete
    kCut,            // the connection closed before the stated length
    kReceiveFailed,  // `waitResult` and `error` as the connection gave
    kRefused,        // the body cannot be taken; the warning is reported
  };
  struct Result {
    Status status;
    std::size_t count;
    std::int32_t waitResult;
    int error;
  };

  // `contentLength` frames the body when `lengthStated` and it is 0 or
  // more, unless the body is chunked. `name` and `hostName` are for the
  // warnings and must outlive the reader.
  BodyReader(Connection& connection, const BodyCodings& codings, bool lengthStated,
             std::int32_t contentLength, std::int64_t maxBytes, int timeoutSeconds,
             const char* name, const char* hostName);
  ~BodyReader();
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // Reads up to `size` (at least 1) bytes of the decoded body into `out`.
  Result Read(char* out, std::size_t size);
  // Bytes received of the body as sent (before decoding).
  std::int64_t RawReceived() const { return rawReceived_; }
  // True when the bytes read are not those sent (a content coding).
  bool Decodes() const { return decoder_ != nullptr; }
  // True when the response states where the body ends (its Content-Length,
  // or chunked coding's last chunk), so that kEnd proves it whole; false
  // when only the close of the connection ends it, which a cut connection
  // also gives.
  bool EndStated() const { return framing_ != Framing::kClose; }

 private:
  enum class Framing { kLength, kChunked, kClose };
  // Receives into `buffer` and removes the chunked framing; kData with the
  // body's bytes (possibly none), kEnd once nothing more belongs to it.
  Result ReceiveRaw(char* buffer, std::size_t size);
  Result Decoded(char* out, std::size_t size);
  Result Deliver(std::size_t count);
  Result BadChunks();
  Result BadCoding();

  Connection& connection_;
  Framing framing_;
  std::int64_t lengthLeft_;
  std::int64_t maxBytes_;
  std::uint32_t windowMs_;
  const char* name_;
  const char* hostName_;
  ContentCoding coding_;
  ChunkedDecoder chunked_;
  std::unique_ptr<ContentDecoder> decoder_;  // null for identity
  std::unique_ptr<unsigned char[]> input_;   // received bytes for the decoder
  std::size_t inputBegin_ = 0;
  std::size_t inputEnd_ = 0;
  bool rawDone_ = false;
  std::int64_t rawReceived_ = 0;
  std::int64_t decoded_ = 0;
  std::uint32_t windowStart_;
  std::int64_t windowBytes_ = 0;
};
