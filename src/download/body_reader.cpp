/*
 * Turns a connection into a stream of body bytes, one piece for each Read. ReceiveRaw makes one
 * timed receive and strips the framing; without a content coding it writes straight into the
 * caller's buffer, otherwise Decoded has it fill input_ and inflates from there. Both ways hand
 * their bytes to Deliver, which checks the size limits before the caller sees them. With a stated
 * length or chunks, rawDone_ is set along with the last bytes, so kEnd comes only from a later
 * call. A caller must stop at the first status other than kData: a read after kCut no longer
 * reports the cut.
 */
#include "download/body_reader.h"

#include <cstring>

#include "download/body_limits.h"
#include "download/connection.h"
#include "download/response_header.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "report/report.h"

namespace {

// What a window of the receive time-out must bring at least.
constexpr std::int64_t kWindowMinimumBytes = 1024;
// Received bytes held for the decoder at a time.
constexpr std::size_t kInputSize = 16384;

// Only for a body that has a content coding: kIdentity would come out as "deflate". BadCoding, its
// one caller, is reached only from Decoded.
const char* CodingName(ContentCoding coding) {
  return coding == ContentCoding::kGzip ? "gzip" : "deflate";
}

}  // namespace

// The first window starts here, not at the first receive. A time-out of 30 gives a window of 30000
// ms; 0 or less gives an empty one, in which ReceiveRaw attempts no receive.
BodyReader::BodyReader(Connection& connection, const BodyCodings& codings, bool lengthStated,
                       std::int32_t contentLength, std::int64_t maxBytes, int timeoutSeconds,
                       const char* name, const char* hostName)
    : connection_(connection),
      framing_(codings.chunked                      ? Framing::kChunked
               : lengthStated && contentLength >= 0 ? Framing::kLength
                                                    : Framing::kClose),
      lengthLeft_(contentLength),
      maxBytes_(maxBytes),
      windowMs_(static_cast<std::uint32_t>(timeoutSeconds > 0 ? timeoutSeconds : 0) * 1000u),
      name_(name),
      hostName_(hostName),
      coding_(codings.content),
      windowStart_(platform::TimeGetTime()) {
  if (coding_ != ContentCoding::kIdentity) {
    decoder_ = std::make_unique<ContentDecoder>(coding_);
    input_ = std::make_unique<unsigned char[]>(kInputSize);
  }
  // An empty body is complete before any receive. Otherwise ReceiveRaw would ask for 0 bytes and
  // could take a result of 0 for a cut connection.
  if (framing_ == Framing::kLength && lengthLeft_ == 0)
    rawDone_ = true;
}

BodyReader::~BodyReader() = default;

BodyReader::Result BodyReader::BadChunks() {
  rawDone_ = true;
  ReportWarning("Warning: Bad chunked body from %s", hostName_);
  return {Status::kRefused, 0, 0, 0};
}

BodyReader::Result BodyReader::BadCoding() {
  ReportWarning("Warning: Bad %s body from %s", CodingName(coding_), hostName_);
  return {Status::kRefused, 0, 0, 0};
}

BodyReader::Result BodyReader::Deliver(std::size_t count) {
  decoded_ += static_cast<std::int64_t>(count);
  // The bytes are already in the caller's buffer, but a refusal gives a count of 0. A body of
  // exactly maxBytes_ passes.
  if (decoded_ > maxBytes_) {
    ReportWarning("Warning: %s from %s is larger than %lld bytes", name_, hostName_,
                  static_cast<long long>(maxBytes_));
    return {Status::kRefused, 0, 0, 0};
  }
  // After 1000 bytes received, up to 2 * 1000 + 1048576 = 1050576 decoded bytes pass. The check
  // runs on each piece, so a bomb is stopped while it inflates.
  if (decoder_ != nullptr && decoded_ > 2 * rawReceived_ + kDecodedSlackBytes) {
    ReportWarning("Warning: %s from %s decodes to more than twice its size", name_, hostName_);
    return {Status::kRefused, 0, 0, 0};
  }
  return {Status::kData, count, 0, 0};
}

BodyReader::Result BodyReader::ReceiveRaw(char* buffer, std::size_t size) {
  if (rawDone_)
    return {Status::kEnd, 0, 0, 0};
  // Never asks for more than the body still has, so bytes after it stay on the connection.
  if (framing_ == Framing::kLength && static_cast<std::int64_t>(size) > lengthLeft_)
    size = static_cast<std::size_t>(lengthLeft_);
  const int want = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);

  // The unsigned difference stays right when the millisecond clock wraps round to 0.
  const std::uint32_t elapsed = platform::TimeGetTime() - windowStart_;
  bool received = false;
  std::int32_t result = -1;
  if (elapsed < windowMs_) {
    result =
        connection_.WaitRecvMs(buffer, want, 0, static_cast<int>(windowMs_ - elapsed), &received);
  }
  if (result < 0) {
    const int error = connection_.LastError();
    // A receive that found no data after all ends the body, as a close does.
    if (!(received && platform::IsWouldBlock(error)))
      return {Status::kReceiveFailed, 0, result, error};
    result = 0;
  }
  if (result == 0) {
    // A close ends only a body without a stated end. With a length, bytes are still owed, as
    // rawDone_ would otherwise have been set; with chunks, the last one has not come.
    rawDone_ = true;
    if (framing_ == Framing::kLength)
      return {Status::kCut, 0, 0, 0};
    if (framing_ == Framing::kChunked)
      return BadChunks();
    return {Status::kEnd, 0, 0, 0};
  }

  rawReceived_ += result;
  windowBytes_ += result;
  // The window moves on only after 1024 bytes in total, so many tiny receives share one time
  // limit.
  if (windowBytes_ >= kWindowMinimumBytes) {
    windowStart_ = platform::TimeGetTime();
    windowBytes_ = 0;
  }
  std::size_t count = static_cast<std::size_t>(result);
  if (framing_ == Framing::kLength) {
    lengthLeft_ -= result;
    rawDone_ = lengthLeft_ == 0;
  } else if (framing_ == Framing::kChunked) {
    std::size_t produced;
    std::size_t consumed;
    switch (chunked_.Decode(buffer, count, &produced, &consumed)) {
      case ChunkedDecoder::Status::kMalformed:
        return BadChunks();
      case ChunkedDecoder::Status::kDone:
        // Whatever follows the body on the connection is not read.
        rawDone_ = true;
        break;
      case ChunkedDecoder::Status::kMore:
        break;
    }
    // May be 0 when the receive held only sizes and line ends; Read and Decoded then go round
    // again.
    count = produced;
  }
  return {Status::kData, count, 0, 0};
}

BodyReader::Result BodyReader::Decoded(char* out, std::size_t size) {
  for (;;) {
    // Also with no input left: inflate may hold output that did not fit.
    const unsigned char* input = input_.get() + inputBegin_;
    std::size_t inputSize = inputEnd_ - inputBegin_;
    std::size_t produced;
    const ContentDecoder::Status status = decoder_->Decode(
        &input, &inputSize, reinterpret_cast<unsigned char*>(out), size, &produced);
    const bool taken = inputSize < inputEnd_ - inputBegin_;
    const bool hadInput = inputBegin_ < inputEnd_;
    // inputSize is now what the decoder left: with inputEnd_ 500 and 120 left, the next call
    // begins at 380.
    inputBegin_ = inputEnd_ - inputSize;
    // Input that gives nothing and is not taken would loop for ever.
    if (status == ContentDecoder::Status::kMalformed || (hadInput && produced == 0 && !taken))
      return BadCoding();
    if (produced > 0)
      return Deliver(produced);
    if (inputBegin_ < inputEnd_)
      continue;
    // Reached only when all held input is taken, so the buffer can be overwritten from its start.
    Result raw = ReceiveRaw(reinterpret_cast<char*>(input_.get()), kInputSize);
    // The framing may end properly while the compressed stream is still unfinished; such a body is
    // refused.
    if (raw.status == Status::kEnd)
      return decoder_->Complete() ? raw : BadCoding();
    if (raw.status != Status::kData)
      return raw;
    inputBegin_ = 0;
    inputEnd_ = raw.count;
  }
}

BodyReader::Result BodyReader::Read(char* out, std::size_t size) {
  if (decoder_ != nullptr)
    return Decoded(out, size);
  for (;;) {
    Result raw = ReceiveRaw(out, size);
    if (raw.status != Status::kData)
      return raw;
    // Chunk framing alone may fill a receive; then receive again.
    if (raw.count > 0)
      return Deliver(raw.count);
  }
}
