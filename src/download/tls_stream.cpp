#include "download/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "download/tls_context.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace {

platform::Socket* SocketOf(BIO* bio) {
  return static_cast<platform::Socket*>(BIO_get_data(bio));
}

int SocketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const int sent = SocketOf(bio)->Send(data, size);
  if (sent < 0 && platform::IsWouldBlock(platform::LastSocketError()))
    BIO_set_retry_write(bio);
  return sent;
}

int SocketRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  const int received = SocketOf(bio)->Recv(buffer, size, 0);
  if (received < 0 && platform::IsWouldBlock(platform::LastSocketError()))
    BIO_set_retry_read(bio);
  return received;
}

long SocketControl(BIO*, int command, long, void*) {
  // Nothing is buffered here: a flush is done at once; nothing else is
  // known.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvel socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, SocketWrite);
      BIO_meth_set_read(made, SocketRead);
      BIO_meth_set_ctrl(made, SocketControl);
    }
    return made;
  }();
  return method;
}

bool IsIpAddress(const std::string& host) {
  return platform::InetAddr(host.c_str()) != platform::kInaddrNone ||
         host.find(':') != std::string::npos;
}

// The reason OpenSSL queued last, or `otherwise`.
std::string QueuedReason(const char* otherwise) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : otherwise;
}

}  // namespace

TlsStream::TlsStream(platform::Socket& socket, const std::string& key)
    : socket_(socket), key_(key) {}

TlsStream::~TlsStream() {
  if (ssl_ == nullptr)
    return;
  // The closing alert, sent once without waiting: OpenSSL keeps a session
  // resumable only after it, and the server learns that nothing was cut.
  if (SSL_is_init_finished(ssl_))
    SSL_shutdown(ssl_);
  ERR_clear_error();
  SSL_free(ssl_);
}

int TlsStream::WaitAsAsked(int error, std::uint32_t start, int milliseconds) {
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
    return 0;
  const std::uint32_t elapsed = platform::TimeGetTime() - start;
  if (elapsed >= static_cast<std::uint32_t>(milliseconds))
    return -1;
  const int left = milliseconds - static_cast<int>(elapsed);
  const platform::WaitResult waited =
      error == SSL_ERROR_WANT_READ ? socket_.WaitReadableMs(left) : socket_.WaitWritableMs(left);
  switch (waited) {
    case platform::WaitResult::kReadable:
      return 1;
    case platform::WaitResult::kTimedOut:
      return -1;
    case platform::WaitResult::kFailed:
    case platform::WaitResult::kNotReadable:
      break;
  }
  lastError_ = platform::LastSocketError();
  return -2;
}

std::unique_ptr<TlsStream> TlsStream::Open(platform::Socket& socket, const std::string& host,
                                           std::int32_t port, int milliseconds, Failure* failure) {
  ERR_clear_error();
  SSL_CTX* context = ClientTlsContext();
  const BIO_METHOD* method = SocketMethod();
  if (context == nullptr || method == nullptr) {
    failure->reason = QueuedReason("TLS is not available");
    return nullptr;
  }
  std::unique_ptr<TlsStream> stream(new TlsStream(socket, host + ":" + std::to_string(port)));
  stream->ssl_ = SSL_new(context);
  BIO* bio = stream->ssl_ != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    failure->reason = QueuedReason("out of memory");
    return nullptr;
  }
  BIO_set_data(bio, &socket);
  BIO_set_init(bio, 1);
  SSL_set_bio(stream->ssl_, bio, bio);  // the SSL owns it now
  SSL_set_app_data(stream->ssl_, &stream->key_);
  // The certificate must name the host: a DNS name (also sent as SNI), or
  // an IP address among its addresses.
  bool named;
  if (IsIpAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream->ssl_), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(stream->ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set1_host(stream->ssl_, host.c_str()) == 1 &&
            SSL_set_tlsext_host_name(stream->ssl_, host.c_str()) == 1;
  }
  if (!named) {
    failure->reason = QueuedReason("bad host name");
    return nullptr;
  }
  if (SSL_SESSION* session = TakeTlsSession(stream->key_)) {
    SSL_set_session(stream->ssl_, session);
    SSL_SESSION_free(session);
  }
  const std::uint32_t start = platform::TimeGetTime();
  for (;;) {
    const int result = SSL_connect(stream->ssl_);
    if (result == 1)
      return stream;
    const int error = SSL_get_error(stream->ssl_, result);
    const int waited = stream->WaitAsAsked(error, start, milliseconds);
    if (waited == 1)
      continue;
    const long verdict = SSL_get_verify_result(stream->ssl_);
    if (verdict != X509_V_OK) {
      failure->certificate = true;
      failure->reason = X509_verify_cert_error_string(verdict);
      ERR_clear_error();
    } else if (waited == -1) {
      failure->reason = "timed out";
    } else if (waited == -2) {
      failure->reason = "the wait failed";
    } else {
      failure->reason =
          QueuedReason(error == SSL_ERROR_SYSCALL ? "the connection was closed" : "protocol error");
    }
    return nullptr;
  }
}

std::int32_t TlsStream::WaitRead(char* buffer, int size, bool peek, int milliseconds,
                                 bool* received) {
  if (received != nullptr)
    *received = false;
  const std::uint32_t start = platform::TimeGetTime();
  for (;;) {
    ERR_clear_error();
    int result = peek ? SSL_peek(ssl_, buffer, size) : SSL_read(ssl_, buffer, size);
    if (result > 0) {
      // A read gives one record (16 KiB at most): the records already
      // here fill the rest of the buffer, so that a body is taken in as
      // few reads as without TLS. What ends them (no more data, the end,
      // a failure) is met again by the next call.
      while (!peek && result < size) {
        const int more = SSL_read(ssl_, buffer + result, size - result);
        if (more <= 0)
          break;
        result += more;
      }
      ERR_clear_error();
      if (received != nullptr)
        *received = true;
      return result;
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_ZERO_RETURN) {
      if (received != nullptr)
        *received = true;
      return 0;
    }
    const int waited = WaitAsAsked(error, start, milliseconds);
    if (waited == 1)
      continue;
    if (waited < 0)
      return waited;
    // A close without the closing alert is no end of the stream: whoever cut
    // it may have cut the body too.
    if (received != nullptr)
      *received = true;
    lastError_ = FailureCode();
    return -1;
  }
}

int TlsStream::FailureCode() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code != 0)
    return ERR_GET_REASON(code);
  // No reason queued: the socket's own error, unless what it holds is an
  // earlier receive's "no data yet" (the stream's end sets none), which
  // would have the caller wait for more.
  const int error = platform::LastSocketError();
  return platform::IsWouldBlock(error) ? 0 : error;
}

bool TlsStream::HasPending() const {
  return SSL_has_pending(ssl_) == 1;
}

bool TlsStream::Write(const void* data, int size, int milliseconds) {
  const std::uint32_t start = platform::TimeGetTime();
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ERR_clear_error();
    const int result = SSL_write(ssl_, bytes, size);
    if (result > 0) {
      bytes += result;
      size -= result;
      continue;
    }
    const int error = SSL_get_error(ssl_, result);
    if (WaitAsAsked(error, start, milliseconds) != 1) {
      lastError_ = FailureCode();
      return false;
    }
  }
  return true;
}
