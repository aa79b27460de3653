// TLS over a connected, non-blocking platform::Socket (OpenSSL, its bytes
// moved by a BIO of our own that calls the socket), with every wait bounded.
// The socket stays the caller's and must outlive the stream. One thread
// at a time (the try that owns the connection).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Socket;
}
typedef struct ssl_st SSL;

class TlsStream {
 public:
  // Why a handshake failed.
  struct Failure {
    bool certificate = false;  // the peer's certificate was refused
    std::string reason;        // OpenSSL's words, e.g. "certificate has expired"
  };

  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Shakes hands with the server `host` (a name, sent as SNI, or a dotted
  // address) within `milliseconds`: TLS 1.2 or later, the chain trusted
  // (tls_context.h), the certificate naming `host`. A session kept for
  // host:port is offered again. nullptr on failure, with `failure` set.
  static std::unique_ptr<TlsStream> Open(platform::Socket& socket, const std::string& host,
                                         std::int32_t port, int milliseconds, Failure* failure);

  // Waits up to `milliseconds` for decrypted bytes and reads (or with
  // `peek`, looks at) up to `size`: the results of WaitRecvMs
  // (wait_recv.h): the count, 0 once the server closed the stream,
  // -1 timed out or failed, -2 the wait failed; `received` tells a
  // failed read (true, reason in LastError) from a time-out.
  std::int32_t WaitRead(char* buffer, int size, bool peek, int milliseconds, bool* received);
  // Sends all of `data` within `milliseconds`; false on failure.
  bool Write(const void* data, int size, int milliseconds);
  // True when bytes have come in that no read has taken yet (decrypted, or
  // read ahead from the socket).
  bool HasPending() const;
  // The code of the last failure: the socket's error, or OpenSSL's reason.
  int LastError() const { return lastError_; }

 private:
  TlsStream(platform::Socket& socket, const std::string& key);
  // The code of a failure that OpenSSL has just given: its reason, else the
  // socket's error; never one that reads as "no data yet".
  static int FailureCode();
  // Waits as OpenSSL's `error` asks (SSL_ERROR_WANT_READ/WRITE) until
  // `deadline`: 1 go on, -1 timed out, -2 wait failed, 0 no wait asked for.
  int WaitAsAsked(int error, std::uint32_t start, int milliseconds);

  platform::Socket& socket_;
  std::string key_;  // "host:port", the session's key (SSL app data)
  SSL* ssl_ = nullptr;
  int lastError_ = 0;
};
