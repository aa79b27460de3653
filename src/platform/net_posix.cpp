// Sockets and name look-up on POSIX: the BSD socket calls behind the
// Winsock-shaped facility of net.h. The socket layer's last error is kept
// apart from errno, per thread, and set only by a socket call that fails, as
// WSAGetLastError is: file operations between two socket calls do not change
// the code that a later warning shows.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/net.h"

namespace platform {

namespace {

int Descriptor(std::uintptr_t handle) {
  return static_cast<int>(handle);
}

thread_local int SocketError = 0;

// Records errno as the socket layer's error when a call failed; passes the
// call's result through.
template <typename Result>
Result Checked(Result result) {
  if (result < 0)
    SocketError = errno;
  return result;
}

void Fail(int error) {
  errno = error;
  SocketError = error;
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

bool StartSockets() {
  // Nothing to start. Sends pass MSG_NOSIGNAL, so a peer that has gone away
  // gives EPIPE instead of ending the process with SIGPIPE.
  return true;
}

std::uint32_t InetAddr(const char* text) {
  // inet_addr gives INADDR_NONE for anything that is not a dotted address, as
  // on Windows; "0.0.0.0" converts to 0 like any other address.
  return static_cast<std::uint32_t>(inet_addr(text));
}

std::uint32_t LookupHost(const char* name) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    return 0;
  std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
        entry->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
      sockaddr_in address;
      std::memcpy(&address, entry->ai_addr, sizeof address);
      return address.sin_addr.s_addr;
    }
  }
  return 0;
}

int LastSocketError() {
  return SocketError;
}

bool IsWouldBlock(int errorCode) {
  return errorCode == EWOULDBLOCK || errorCode == EAGAIN;
}

Socket Socket::OpenTcp() {
  Socket opened;
  const int descriptor = Checked(socket(AF_INET, SOCK_STREAM, 0));
  if (descriptor >= 0)
    opened.handle_ = static_cast<std::uintptr_t>(descriptor);
  return opened;
}

bool Socket::Connect(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  return Checked(connect(Descriptor(handle_), reinterpret_cast<const sockaddr*>(&address),
                         sizeof address)) == 0;
}

bool Socket::SetNonBlocking() {
  const int flags = Checked(fcntl(Descriptor(handle_), F_GETFL, 0));
  return flags != -1 && Checked(fcntl(Descriptor(handle_), F_SETFL, flags | O_NONBLOCK)) != -1;
}

int Socket::Send(const void* data, int size) {
  if (size < 0) {
    Fail(EINVAL);
    return -1;
  }
  return static_cast<int>(
      Checked(send(Descriptor(handle_), data, static_cast<std::size_t>(size), MSG_NOSIGNAL)));
}

static_assert(MSG_PEEK == kRecvPeek, "kRecvPeek is MSG_PEEK");

int Socket::Recv(void* buffer, int size, int flags) {
  if (size < 0) {
    Fail(EINVAL);
    return -1;
  }
  return static_cast<int>(
      Checked(recv(Descriptor(handle_), buffer, static_cast<std::size_t>(size), flags)));
}

namespace {

// select on one descriptor, for reading or for writing.
WaitResult WaitFor(int descriptor, bool writing, int milliseconds) {
  // FD_SET on a descriptor beyond the set's size would write outside it.
  if (descriptor < 0 || descriptor >= FD_SETSIZE) {
    Fail(EBADF);
    return WaitResult::kFailed;
  }
  timeval wait;
  if (milliseconds < 0)
    milliseconds = 0;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_usec = (milliseconds % 1000) * 1000;
  fd_set readySet;
  int ready;
  do {
    FD_ZERO(&readySet);
    FD_SET(descriptor, &readySet);
    // Linux leaves the time not yet waited in `wait`, so a signal that cuts
    // the wait short does not lengthen it.
    ready = select(descriptor + 1, writing ? nullptr : &readySet, writing ? &readySet : nullptr,
                   nullptr, &wait);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0)
    return WaitResult::kTimedOut;
  if (ready < 0) {
    SocketError = errno;
    return WaitResult::kFailed;
  }
  if (!FD_ISSET(descriptor, &readySet))
    return WaitResult::kNotReadable;
  return WaitResult::kReadable;
}

}  // namespace

WaitResult Socket::WaitReadableMs(int milliseconds) {
  return WaitFor(Descriptor(handle_), false, milliseconds);
}

WaitResult Socket::WaitWritableMs(int milliseconds) {
  return WaitFor(Descriptor(handle_), true, milliseconds);
}

void Socket::Close() {
  if (handle_ != kInvalid) {
    close(Descriptor(handle_));
    handle_ = kInvalid;
  }
}

}  // namespace platform
