#include "download/content_decoder.h"

namespace {

constexpr int kZlibWindow = 15;
constexpr int kGzipWindow = 15 + 16;
constexpr int kRawWindow = -15;

// The check of RFC 1950: method 8 with a window of at most 32 KiB, and the
// two bytes a multiple of 31.
bool IsZlibHeader(const unsigned char (&header)[2]) {
  return (header[0] & 0x0F) == 8 && (header[0] >> 4) <= 7 &&
         ((header[0] << 8) | header[1]) % 31 == 0;
}

}  // namespace

ContentDecoder::ContentDecoder(ContentCoding coding) : coding_(coding) {}

ContentDecoder::~ContentDecoder() {
  if (started_)
    inflateEnd(&stream_);
}

bool ContentDecoder::Begin(int windowBits) {
  started_ = inflateInit2(&stream_, windowBits) == Z_OK;
  return started_;
}

ContentDecoder::Status ContentDecoder::Decode(const unsigned char** input, std::size_t* inputSize,
                                              unsigned char* output, std::size_t outputSize,
                                              std::size_t* produced) {
  *produced = 0;
  if (failed_ || coding_ == ContentCoding::kIdentity) {
    failed_ = true;
    return Status::kMalformed;
  }
  // No room: nothing to do (and the kept header bytes must not be fed to
  // an inflate that could not write what they give).
  if (outputSize == 0)
    return Status::kOk;
  if (!started_) {
    if (coding_ == ContentCoding::kGzip) {
      if (!Begin(kGzipWindow)) {
        failed_ = true;
        return Status::kMalformed;
      }
    } else {
      while (headerBytes_ < 2 && *inputSize > 0) {
        header_[headerBytes_++] = **input;
        ++*input;
        --*inputSize;
      }
      if (headerBytes_ < 2)
        return Status::kOk;
      if (!Begin(IsZlibHeader(header_) ? kZlibWindow : kRawWindow)) {
        failed_ = true;
        return Status::kMalformed;
      }
      // The two bytes taken go in first; inflate keeps what it cannot use.
      stream_.next_in = header_;
      stream_.avail_in = 2;
      stream_.next_out = output;
      stream_.avail_out = static_cast<uInt>(outputSize);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      *produced = outputSize - stream_.avail_out;
      if (result == Z_STREAM_END) {
        // An empty raw stream fits in two bytes; nothing may follow it.
        ended_ = true;
        if (stream_.avail_in > 0 || *inputSize > 0) {
          failed_ = true;
          return Status::kMalformed;
        }
        return Status::kEnd;
      }
      if (result != Z_OK && result != Z_BUF_ERROR) {
        failed_ = true;
        return Status::kMalformed;
      }
      // Two bytes hold less than a byte of output beyond the first, so the
      // output had room for all they gave and inflate took both.
      output += *produced;
      outputSize -= *produced;
    }
  }
  if (ended_) {
    if (*inputSize == 0)
      return Status::kEnd;
    // Only gzip allows more after the end: the next member.
    if (coding_ != ContentCoding::kGzip || inflateReset(&stream_) != Z_OK) {
      failed_ = true;
      return Status::kMalformed;
    }
    ended_ = false;
  }
  // zlib counts in uInt; larger pieces are taken in turns by the caller.
  const std::size_t kMaxStep = 1u << 30;
  const std::size_t inStep = *inputSize < kMaxStep ? *inputSize : kMaxStep;
  const std::size_t outStep = outputSize < kMaxStep ? outputSize : kMaxStep;
  stream_.next_in = const_cast<unsigned char*>(*input);
  stream_.avail_in = static_cast<uInt>(inStep);
  stream_.next_out = output;
  stream_.avail_out = static_cast<uInt>(outStep);
  // Also without input: inflate may hold output that did not fit before.
  const int result = inflate(&stream_, Z_NO_FLUSH);
  const std::size_t taken = inStep - stream_.avail_in;
  *input += taken;
  *inputSize -= taken;
  *produced += outStep - stream_.avail_out;
  if (result == Z_STREAM_END) {
    ended_ = true;
    return Status::kEnd;
  }
  if (result == Z_OK || result == Z_BUF_ERROR)
    return Status::kOk;
  failed_ = true;
  return Status::kMalformed;
}
