// A scripted TCP server on 127.0.0.1 for the download tests.
//
// The server listens on an ephemeral port and serves one connection at a
// time on a thread of its own: it reads the request (up to the empty line),
// records it, and hands the connection to the test's handler, which sends
// what the case needs; the connection is closed when the handler returns.
// Every wait is bounded, so a client that misbehaves ends a case with a
// failure, never a hang. The destructor stops the thread and joins it.
//
// Windows: Winsock, started once on first use. POSIX: BSD
// sockets; sends pass MSG_NOSIGNAL, so a client that hangs up early does not
// raise SIGPIPE.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One accepted connection, as the handler sees it.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(std::intptr_t handle) : handle_(handle) {}
  // Sends all of the bytes (as far as the client takes them; a client that
  // has gone away ends the sending quietly).
  void Send(const std::string& bytes);
  // Keeps the connection open without sending, until the client closes it or
  // `maxSeconds` have passed.
  void HoldUntilClientCloses(int maxSeconds);

 private:
  std::intptr_t handle_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(LoopbackConnection&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // The number of connections accepted so far.
  int connections() const { return connections_.load(); }
  // The request bytes read on each connection, in order of acceptance.
  std::vector<std::string> requests() const;

  // A handler that sends `response` and closes.
  static Handler Reply(std::string response);

 private:
  void Serve();
  std::string ReadRequest(std::intptr_t handle);

  Handler handler_;
  std::intptr_t listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 that is bound but not listening, held for the life of
// the object: a connection to it is refused at once and no other program can
// take the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  std::intptr_t handle_;
  int port_ = 0;
};
