/*
 * Maps each outcome of the bounded wait to its own negative code and receives only when the socket
 * is readable.
 */
#include "download/wait_recv.h"

std::int32_t WaitRecvMs(platform::Socket& socket, char* buffer, int size, int flags,
                        int milliseconds, bool* received) {
  if (received != nullptr)
    *received = false;
  switch (socket.WaitReadableMs(milliseconds)) {
    case platform::WaitResult::kTimedOut:
      return -1;
    case platform::WaitResult::kFailed:
      return -2;
    case platform::WaitResult::kNotReadable:
      return -3;
    case platform::WaitResult::kReadable:
      break;
  }
  // Set before the receive, so a failed one also counts as received.
  if (received != nullptr)
    *received = true;
  return socket.Recv(buffer, size, flags);
}
