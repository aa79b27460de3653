// HttpFetch against a loopback server that answers with the input: the
// header block reader (byte by byte from the socket), ParseResponseHeaders,
// the prefix check against the local copy, the body, the temporary file and
// the replacement of the local file.
//
// The first byte picks the case (its low two bits): 0 fetches without checks
// (the command file) over an old local file; 1, 2 and 3 fetch with the 24-byte
// prefix check (archives) with no local file, with a local archive that
// verifies, and with a local file of the same first 24 bytes that does not
// verify. The rest is the server's whole answer, to every connection of the
// try (with a local copy the skip check asks for the first 24 bytes alone,
// and after a 206 the file is asked for on a connection of its own); the
// server then closes the connection, so no receive ever waits for its
// time-out. The result and the local file afterwards are checked against a
// model of the exchange; the temporary file may stay behind only as a cut
// download with its resume record beside it.
//
// The server runs on a thread of its own on 127.0.0.1 (ephemeral ports);
// scripts/fuzz brings up the loopback interface of the private network
// namespace it runs the harnesses in.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/checksum.h"
#include "download/http_fetch.h"
#include "download/response_header.h"
#include "download/resume_record.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kHeaderBlockMax = 2048;
constexpr int kPrefixSize = 24;
const char kFileName[] = "file.bin";
const char kTemporaryName[] = "TMPfile.bin";
const char kRecordName[] = "TMPfile.bin.resume";

// Serves one answer per connection, strictly one connection after the other.
// The server closes first, as the body ends with the connection, so every
// connection leaves a TIME-WAIT entry behind for a minute; the server listens
// on several ports in turn so that the client's ephemeral ports seldom run
// into them. When one does, the connection may be refused, or arrive after
// the harness gave up on it: each answer therefore carries a number that the
// request names in its path ("/<number>/file.bin"), and a connection that
// names another number gets no answer.
class AnswerServer {
 public:
  AnswerServer() {
    for (pollfd& listener : listeners_) {
      listener.fd = socket(AF_INET, SOCK_STREAM, 0);
      listener.events = POLLIN;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      FuzzCheck(listener.fd >= 0 &&
                    bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                    listen(listener.fd, 4) == 0,
                "no loopback server (is the loopback interface up?)");
      ports_.push_back(ntohs(address.sin_port));
    }
    // The thread serves for the whole process; nothing joins it.
    std::thread([this] { Serve(); }).detach();
  }

  // The port for the next connection.
  int NextPort() { return ports_[next_++ % ports_.size()]; }

  // The answer for the connection whose path prefix is the result.
  std::string Answer(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
    ++wanted_;
    return "/" + std::to_string(wanted_) + "/";
  }

  // True once the connection of the last Answer has been served and closed.
  bool WaitServed() {
    std::unique_lock<std::mutex> lock(mutex_);
    return served_cv_.wait_for(lock, std::chrono::seconds(10),
                               [this] { return served_ == wanted_; });
  }

 private:
  void Serve() {
    for (;;) {
      if (poll(listeners_, kListeners, -1) <= 0)
        continue;
      for (pollfd& listener : listeners_) {
        if ((listener.revents & POLLIN) != 0)
          ServeOne(listener.fd);
      }
    }
  }

  void ServeOne(int listener) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0)
      return;
    const std::string request = ReadRequest(connection);
    std::string answer;
    std::uint64_t number;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      number = wanted_;
      answer = answer_;
    }
    if (request.rfind("GET /" + std::to_string(number) + "/", 0) != 0) {
      close(connection);
      return;
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t result =
          send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (result <= 0)
        break;
      sent += static_cast<std::size_t>(result);
    }
    close(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    served_ = number;
    served_cv_.notify_all();
  }

  // Reads the whole request (up to its empty line), so that closing the
  // connection does not reset it over unread bytes. Bounded by 2 seconds.
  static std::string ReadRequest(int connection) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
      pollfd wait{connection, POLLIN, 0};
      if (poll(&wait, 1, 2000) <= 0)
        break;
      char buffer[1024];
      const ssize_t received = recv(connection, buffer, sizeof buffer, 0);
      if (received <= 0)
        break;
      request.append(buffer, static_cast<std::size_t>(received));
    }
    return request;
  }

  static constexpr int kListeners = 16;
  pollfd listeners_[kListeners] = {};
  std::vector<int> ports_;
  std::size_t next_ = 0;
  std::mutex mutex_;
  std::condition_variable served_cv_;
  std::string answer_;
  std::uint64_t wanted_ = 0;
  std::uint64_t served_ = 0;
};

AnswerServer* Server = nullptr;

bool Verifies(const std::string& bytes) {
  if (bytes.size() < static_cast<std::size_t>(kArchiveHeaderSize))
    return false;
  ArchiveChecksum checksum;
  checksum.AddBytes(reinterpret_cast<const unsigned char*>(bytes.data()) + kArchiveHeaderSize,
                    bytes.size() - kArchiveHeaderSize);
  return bytes.compare(0, kArchiveHeaderSize, ChecksumText(checksum)) == 0;
}

struct Outcome {
  bool result = false;
  bool exists = false;
  std::string file;
  bool partialKept = false;  // the cut body stays, with its resume record
  // False for a chunked or compressed body, which the model does not
  // follow (chunked_body_fuzz and content_coding_fuzz check the decoding):
  // then only the absence of faults is checked.
  bool known = true;
};

Outcome Model(const std::string& answer, int prefixSize, const Outcome& before) {
  Outcome unchanged = before;
  unchanged.result = false;
  std::string block;
  std::size_t end = 0;
  int lineFeeds = 0;
  for (; end < answer.size() && lineFeeds < 2; ++end) {
    if (answer[end] == '\r')
      continue;
    if (block.size() == kHeaderBlockMax)
      return unchanged;
    block.push_back(answer[end]);
    lineFeeds = answer[end] == '\n' ? lineFeeds + 1 : 0;
  }
  if (lineFeeds < 2)
    return unchanged;
  std::string body = answer.substr(end);
  const ResponseFields fields = ReadResponseFields(block.c_str());
  const bool rangeCheck =
      prefixSize > 0 && before.exists && before.file.size() >= static_cast<std::size_t>(prefixSize);
  if (rangeCheck && fields.status == 206) {
    // The answer to the range; the file's own request then gets the same
    // 206, which is no whole file.
    if (!fields.RangeIs(0, prefixSize - 1) || body.size() < static_cast<std::size_t>(prefixSize))
      return unchanged;
    if (body.compare(0, prefixSize, before.file, 0, prefixSize) == 0 && Verifies(before.file)) {
      Outcome skipped = before;
      skipped.result = true;
      return skipped;
    }
    return unchanged;
  }
  bool accepted;
  std::int32_t length;
  bool stated;
  ParseResponseHeaders(block.c_str(), &accepted, &length, &stated);
  if (!accepted)
    return unchanged;
  const BodyCodings codings = ReadBodyCodings(block.c_str());
  if (!codings.unsupported.empty())
    return unchanged;
  if (codings.chunked || codings.content != ContentCoding::kIdentity) {
    Outcome unknown = unchanged;
    unknown.known = false;
    return unknown;
  }
  // The body ends at its stated length; what follows is never read.
  const bool complete = !stated || length < 0 || body.size() >= static_cast<std::size_t>(length);
  if (stated && complete && length >= 0)
    body.resize(static_cast<std::size_t>(length));
  if (rangeCheck) {
    if (body.size() < static_cast<std::size_t>(prefixSize))
      return unchanged;
    if (body.compare(0, prefixSize, before.file, 0, prefixSize) == 0 && Verifies(before.file)) {
      Outcome skipped = before;
      skipped.result = true;
      return skipped;
    }
  }
  if (!complete) {
    // Cut short: kept for a resume once its first bytes are in, when the
    // server gave a validator to resume with.
    ResumeRecord record;
    record.etag = IsUsableValidator(fields.etag) ? fields.etag : "";
    record.lastModified = IsUsableValidator(fields.lastModified) ? fields.lastModified : "";
    unchanged.partialKept =
        !record.Validator().empty() && body.size() >= static_cast<std::size_t>(prefixSize);
    return unchanged;
  }
  if (prefixSize == 0 || Verifies(body))
    return Outcome{true, true, body};
  return unchanged;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  SetUpHarness(argc, argv);
  Server = new AnswerServer;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const int mode = data[0] & 3;
  const int prefixSize = mode == 0 ? 0 : kPrefixSize;
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome before;
  const std::string zeros(kArchiveHeaderSize, '0');
  if (mode == 0)
    before = Outcome{false, true, "old commands"};
  else if (mode == 2)
    before = Outcome{false, true, zeros};
  else if (mode == 3)
    before = Outcome{false, true, zeros + "old"};
  const Outcome expected = Model(answer, prefixSize, before);

  FuzzPanel& panel = Panel();
  panel.Reset();
  ScratchTurn turn;
  if (before.exists)
    WriteWholeFile(kFileName, before.file.data(), before.file.size());
  const std::string prefix = Server->Answer(answer);
  bool result = false;
  try {
    result = HttpFetch("the file", kFileName, "127.0.0.1", htonl(INADDR_LOOPBACK),
                       Server->NextPort(), prefix.c_str(), prefixSize);
  } catch (const FuzzStop& stop) {
    FuzzCheck(false, "an unexpected fatal stop: " + stop.text);
  }
  // A connection that the loopback interface refused (it happens rarely
  // under load) tells nothing about the input; many in a row mean the
  // harness cannot work here.
  static int refusedInARow = 0;
  if (!panel.echoes.empty() && panel.echoes.back().rfind("Warning: Could not connect", 0) == 0) {
    FuzzCheck(++refusedInARow < 100,
              "no connection to the loopback server: " + panel.echoes.back());
    return 0;
  }
  refusedInARow = 0;
  FuzzCheck(Server->WaitServed(), "the loopback server did not finish its connection");

  if (!expected.known)
    return 0;
  bool exists = false;
  const std::string file = ReadWholeFile(kFileName, &exists);
  FuzzCheck(result == expected.result, result ? "the fetch succeeded" : "the fetch failed");
  FuzzCheck(exists == expected.exists && file == expected.file, "the local file is wrong");
  bool temporaryLeft = false;
  ReadWholeFile(kTemporaryName, &temporaryLeft);
  bool recordLeft = false;
  ReadWholeFile(kRecordName, &recordLeft);
  FuzzCheck(temporaryLeft == expected.partialKept,
            temporaryLeft ? "the temporary file stayed behind" : "the cut download was not kept");
  FuzzCheck(recordLeft == expected.partialKept, "the resume record does not follow the file");
  return 0;
}
