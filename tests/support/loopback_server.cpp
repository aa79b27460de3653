/*
 * Runs a small blocking TCP server on the loopback interface, with thin wrappers that let the same
 * code use Winsock or BSD sockets. The constructor binds and listens before it starts the thread,
 * so the port can be used as soon as the object exists. The thread then accepts a client, reads
 * its request, records it under the mutex, runs the handler and closes the socket, one client
 * after another. Waits are cut into short polls so that the stop flag and the deadlines are looked
 * at regularly.
 */
#include "support/loopback_server.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
const NativeSocket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
void CloseNative(NativeSocket s) {
  closesocket(s);
}
// Winsock is started once for the test process, on the first server.
struct SocketsUse {
  SocketsUse() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
      throw std::runtime_error("WSAStartup failed");
  }
  ~SocketsUse() { WSACleanup(); }
};
#else
using NativeSocket = int;
const NativeSocket kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
void CloseNative(NativeSocket s) {
  close(s);
}
struct SocketsUse {};
#endif

NativeSocket Native(std::intptr_t handle) {
  return static_cast<NativeSocket>(handle);
}
std::intptr_t Handle(NativeSocket s) {
  return static_cast<std::intptr_t>(s);
}

// Waits up to `milliseconds` for the socket to be readable (or, for a
// listener, to have a connection waiting).
bool WaitReadable(NativeSocket s, int milliseconds) {
  // select changes the set and may change the timeout, so both are built afresh on each call.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait;
  wait.tv_sec = milliseconds / 1000;
  // The part below a second goes in as microseconds: 50 ms gives 0 s and 50000 us.
  wait.tv_usec = (milliseconds % 1000) * 1000;
  return select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &wait) > 0;
}

// A TCP socket bound to 127.0.0.1 on an ephemeral port; gives the port.
NativeSocket BindLoopback(int* port) {
  NativeSocket s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket)
    throw std::runtime_error("no socket for the loopback server");
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below then tells which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseNative(s);
    throw std::runtime_error("cannot bind the loopback server");
  }
  *port = ntohs(address.sin_port);
  return s;
}

SocketsUse& Sockets() {
  // A function-local static is set up on the first call, and C++ makes that safe when several
  // threads arrive together.
  static SocketsUse use;
  return use;
}

constexpr int kPollMilliseconds = 50;
constexpr int kRequestWaitMilliseconds = 5000;
constexpr std::size_t kRequestMax = 16384;

}  // namespace

void LoopbackConnection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  // send may take only part of the bytes, so the loop goes on from the first unsent one.
  while (sent < bytes.size()) {
    const auto result = send(Native(handle_), bytes.data() + sent,
                             static_cast<int>(bytes.size() - sent), kSendFlags);
    if (result <= 0)
      return;
    sent += static_cast<std::size_t>(result);
  }
}

void LoopbackConnection::HoldUntilClientCloses(int maxSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!WaitReadable(Native(handle_), kPollMilliseconds))
      continue;
    char discard[256];
    // Zero means that the client closed and a negative result is an error; both end the wait.
    // Bytes that do arrive are thrown away.
    if (recv(Native(handle_), discard, sizeof discard, 0) <= 0)
      return;
  }
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  Sockets();
  NativeSocket s = BindLoopback(&port_);
  if (listen(s, 16) != 0) {
    CloseNative(s);
    throw std::runtime_error("cannot listen on the loopback server");
  }
  listener_ = Handle(s);
  // Started last, because Serve uses the listener at once.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The order matters: the flag ends the loop, the join waits for a running handler to return, and
  // only then is the listener closed, so the thread never polls a closed socket.
  stop_ = true;
  thread_.join();
  CloseNative(Native(listener_));
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

LoopbackServer::Handler LoopbackServer::Reply(std::string response) {
  return [response = std::move(response)](LoopbackConnection& connection) {
    connection.Send(response);
  };
}

void LoopbackServer::Serve() {
  while (!stop_) {
    if (!WaitReadable(Native(listener_), kPollMilliseconds))
      continue;
    NativeSocket accepted = accept(Native(listener_), nullptr, nullptr);
    if (accepted == kNoSocket)
      continue;
    // Counted before the request is read, so connections() can for a while be one more than the
    // size of requests().
    ++connections_;
    const std::string request = ReadRequest(Handle(accepted));
    {
      // The lock is released before the handler runs, so a handler may call requests() itself.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    LoopbackConnection connection(Handle(accepted));
    handler_(connection);
    CloseNative(accepted);
  }
}

// Reads up to the empty line that ends the request, so that nothing unread is
// left when the connection closes (closing over unread bytes would reset it).
std::string LoopbackServer::ReadRequest(std::intptr_t handle) {
  std::string request;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMilliseconds);
  // The size is tested before each read, so the result can pass the limit by less than one buffer:
  // 16383 bytes plus a read of 512 gives 16895.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestMax &&
         std::chrono::steady_clock::now() < deadline) {
    if (!WaitReadable(Native(handle), kPollMilliseconds))
      continue;
    char buffer[512];
    const auto received = recv(Native(handle), buffer, sizeof buffer, 0);
    if (received <= 0)
      break;
    request.append(buffer, static_cast<std::size_t>(received));
  }
  return request;
}

ClosedPort::ClosedPort() {
  Sockets();
  // No listen follows the bind, which is why connections are refused while the port stays taken.
  handle_ = Handle(BindLoopback(&port_));
}

ClosedPort::~ClosedPort() {
  CloseNative(Native(handle_));
}
