// Sockets and name look-up on Windows: Winsock 2 (ws2_32), ANSI forms.
// WSAGetLastError is per thread, so a caller reads it right after the call
// that failed, before any other socket call.
#include <winsock2.h>

#include <cstring>

#include "platform/net.h"

namespace platform {
namespace {

SOCKET Native(std::uintptr_t handle) {
  return static_cast<SOCKET>(handle);
}

}  // namespace

static_assert(static_cast<std::uintptr_t>(INVALID_SOCKET) == ~static_cast<std::uintptr_t>(0),
              "Socket's invalid handle is INVALID_SOCKET");

bool StartSockets() {
  // The version granted is not examined and the library is never shut down:
  // the process uses it until it ends.
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

std::uint32_t InetAddr(const char* text) {
  return static_cast<std::uint32_t>(inet_addr(text));
}

std::uint32_t LookupHost(const char* name) {
  // gethostbyname takes an empty name for the local machine's own; it names
  // no host here, as on POSIX.
  if (name[0] == '\0')
    return 0;
  // The result lives in the calling thread's own Winsock storage until its
  // next look-up; the address is copied out at once.
  const hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != 4 ||
      host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    return 0;
  }
  std::uint32_t address;
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  return address;
}

int LastSocketError() {
  return WSAGetLastError();
}

bool IsWouldBlock(int errorCode) {
  return errorCode == WSAEWOULDBLOCK;
}

Socket Socket::OpenTcp() {
  Socket opened;
  const SOCKET handle = socket(AF_INET, SOCK_STREAM, 0);
  if (handle != INVALID_SOCKET)
    opened.handle_ = static_cast<std::uintptr_t>(handle);
  return opened;
}

bool Socket::Connect(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  return connect(Native(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::SetNonBlocking() {
  u_long on = 1;
  return ioctlsocket(Native(handle_), FIONBIO, &on) == 0;
}

int Socket::Send(const void* data, int size) {
  return send(Native(handle_), static_cast<const char*>(data), size, 0);
}

static_assert(MSG_PEEK == kRecvPeek, "kRecvPeek is MSG_PEEK");

int Socket::Recv(void* buffer, int size, int flags) {
  return recv(Native(handle_), static_cast<char*>(buffer), size, flags);
}

namespace {

// select on one socket, for reading or for writing.
WaitResult WaitFor(SOCKET socket, bool writing, int milliseconds) {
  // A Winsock fd_set is a list of handles, not a bit field: any one socket
  // fits, whatever its handle's value.
  fd_set readySet;
  FD_ZERO(&readySet);
  FD_SET(socket, &readySet);
  timeval wait;
  if (milliseconds < 0)
    milliseconds = 0;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_usec = (milliseconds % 1000) * 1000;
  const int ready = select(0, writing ? nullptr : &readySet, writing ? &readySet : nullptr, nullptr,
                           &wait);  // first argument ignored
  if (ready == 0)
    return WaitResult::kTimedOut;
  if (ready == SOCKET_ERROR)
    return WaitResult::kFailed;
  if (!FD_ISSET(socket, &readySet))
    return WaitResult::kNotReadable;
  return WaitResult::kReadable;
}

}  // namespace

WaitResult Socket::WaitReadableMs(int milliseconds) {
  return WaitFor(Native(handle_), false, milliseconds);
}

WaitResult Socket::WaitWritableMs(int milliseconds) {
  return WaitFor(Native(handle_), true, milliseconds);
}

void Socket::Close() {
  if (handle_ != kInvalid) {
    closesocket(Native(handle_));
    handle_ = kInvalid;
  }
}

}  // namespace platform
