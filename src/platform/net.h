// Sockets and name look-up facility.
//
// Windows: Winsock 2 (WSAStartup 2.2, socket, connect, ioctlsocket FIONBIO,
// send, recv, select, closesocket, inet_addr, gethostbyname, WSAGetLastError).
// POSIX: the BSD calls; a per-thread code, set from errno only by socket
// calls that fail, stands in for WSAGetLastError, EWOULDBLOCK/EAGAIN for
// WSAEWOULDBLOCK, and getaddrinfo with AF_INET for gethostbyname. Addresses are IPv4 in network
// byte order throughout.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// WSAStartup asking for version 2.2; true when it gave 0. POSIX has no library
// to start (it only makes a send to a closed peer an error instead of SIGPIPE).
bool StartSockets();

// inet_addr: a dotted IPv4 address in network byte order, or kInaddrNone when
// the text is not one. "0.0.0.0" gives 0.
std::uint32_t InetAddr(const char* text);

// Blocking look-up of a host name: its first IPv4 address, or 0 when there is
// no answer.
std::uint32_t LookupHost(const char* name);

// The socket layer's last error code of this thread (WSAGetLastError / the
// errno of the last socket call that failed; 0 before any failed).
int LastSocketError();

// True for the code that a non-blocking receive gives when no data is there
// (WSAEWOULDBLOCK 10035 / EWOULDBLOCK, EAGAIN).
bool IsWouldBlock(int errorCode);

// The receive flag that looks at the waiting bytes without taking them
// (MSG_PEEK, 2 on both systems).
constexpr int kRecvPeek = 2;

enum class WaitResult { kReadable, kTimedOut, kFailed, kNotReadable };

// An owned TCP socket, closed when destroyed. Move-only.
class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // socket(AF_INET, SOCK_STREAM, 0); an invalid Socket on failure.
  static Socket OpenTcp();
  bool valid() const { return handle_ != kInvalid; }
  // Blocking connect; the platform's own time-out applies.
  bool Connect(std::uint32_t addressNetworkOrder, std::uint16_t port);
  // ioctlsocket FIONBIO 1 / O_NONBLOCK.
  bool SetNonBlocking();
  // One send of the whole buffer with flags 0; the count sent or -1.
  int Send(const void* data, int size);
  // One recv; bytes received, 0 when the peer closed, -1 on failure (the
  // reason in LastSocketError).
  int Recv(void* buffer, int size, int flags);
  // select on this one socket for `seconds` and 0 microseconds.
  WaitResult WaitReadable(int seconds) { return WaitReadableMs(seconds * 1000); }
  // select on this one socket for `milliseconds` (0 or less: a poll).
  WaitResult WaitReadableMs(int milliseconds);
  // select for writing, as WaitReadableMs (kReadable: a send may go on).
  WaitResult WaitWritableMs(int milliseconds);
  void Close();

 private:
  static constexpr std::uintptr_t kInvalid = ~static_cast<std::uintptr_t>(0);
  std::uintptr_t handle_ = kInvalid;
};

}  // namespace platform
