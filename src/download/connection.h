// The connection of one request: plain TCP or TLS, to the server itself or
// through the proxy the user's settings name (platform/proxy.h). Through a
// proxy the server's name is never looked up here: a plain request goes to
// the proxy in absolute form (RequestTarget), a TLS one through a CONNECT
// tunnel. A TLS connection whose response was read to its end is kept for
// the next request to the same server (Finish): one idle connection per
// thread, so that the handshake is not repeated. Every step that fails
// reports its own warning (or the fatal stop of a socket that cannot be
// made). Owned by one try on the worker thread; closed when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "download/tls_stream.h"
#include "download/url.h"
#include "platform/net.h"

// Where a request goes: the server's scheme, name and port, and its address
// when it is known already (0: looked up when connecting directly).
struct Endpoint {
  bool secure = false;
  std::string host;
  std::int32_t port = 80;
  std::uint32_t address = 0;
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Chooses the way to `endpoint`: directly or through the proxy the
  // settings name. No I/O; false, warned about, for a proxy setting that
  // cannot be used.
  bool Route(const Endpoint& endpoint);
  // Connects as routed, and for HTTPS makes the tunnel and shakes hands,
  // each wait within `milliseconds`, unless the connection kept by Finish
  // goes the same way and is still open: it is taken instead. False, warned
  // about, when it cannot.
  bool Open(int milliseconds);
  // What goes on the request line for `target` (a path and query): the
  // target itself, or through a proxy without TLS the absolute URL.
  std::string RequestTarget(const std::string& target) const;
  // Header lines of the request for the proxy: its Basic credentials when
  // a plain request goes through a proxy that has them in its URL; else "".
  std::string ProxyLines() const;
  // True when Open took the kept connection instead of making one.
  bool Reused() const { return reused_; }
  // The proxy's "host:port", or "" for a direct connection.
  const std::string& ProxyName() const { return proxyName_; }
  // The request's "Connection:" line: "close" without TLS, as ever;
  // "keep-alive" with it.
  const char* ConnectionLine() const;
  // The response with header block `headers` has been read to its end,
  // `bodyBytes` of body as sent: a TLS connection is kept, idle, when the
  // body was framed by its Content-Length (and so has ended) and the server
  // did not say that it closes; anything else is closed.
  void Finish(const char* headers, std::int64_t bodyBytes);

  // Sends all of `data` (one send without TLS, as before); the count sent
  // or -1.
  int Send(const void* data, int size);
  // As WaitRecvMs (wait_recv.h) on the socket; `flags` 0 or kRecvPeek.
  std::int32_t WaitRecvMs(char* buffer, int size, int flags, int milliseconds,
                          bool* received = nullptr);
  std::int32_t WaitRecv(char* buffer, int size, int flags, int seconds, bool* received = nullptr) {
    return WaitRecvMs(buffer, size, flags, seconds * 1000, received);
  }
  // Takes `size` bytes that a peek has shown are there.
  int Recv(char* buffer, int size, int flags);
  // The code of the last failed receive or send (the socket layer's, or
  // OpenSSL's reason with TLS).
  int LastError() const;
  void Close();

 private:
  // The socket and its TLS, on the heap: the stream keeps the socket's
  // address, and an idle connection is kept as a whole.
  struct Link {
    platform::Socket socket;
    std::unique_ptr<TlsStream> tls;  // destroyed before the socket
    std::string way;                 // what WayKey gave when it was opened
  };
  bool OpenTunnel(int milliseconds);
  // The server, its scheme and the proxy: what a kept connection must match.
  std::string WayKey() const;
  // The connection kept for the next request of this thread, or none.
  static std::unique_ptr<Link>& Kept();

  std::unique_ptr<Link> link_;
  Endpoint endpoint_;
  std::string proxyName_;
  std::string proxyCredentials_;  // "user:password", decoded
  std::string connectHost_;       // the server's or the proxy's
  std::int32_t connectPort_ = 0;
  std::uint32_t connectAddress_ = 0;  // 0: looked up when connecting
  int timeoutMs_ = 0;
  bool reused_ = false;
};
