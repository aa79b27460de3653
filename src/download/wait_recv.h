// One bounded receive: wait for the socket to be readable, then receive.
// Worker thread only (any thread that owns the socket).
#pragma once

#include <cstdint>

#include "platform/net.h"

// Waits up to `milliseconds` for the socket to be readable, then receives:
// the receive's result, or -1 (timed out), -2 (wait failed), -3 (not
// readable). `received` (when given) tells whether the result is the
// receive's own: only then does the socket layer's last error belong to
// this call; a time-out or a failed wait leaves whatever error an earlier
// call set.
std::int32_t WaitRecvMs(platform::Socket& socket, char* buffer, int size, int flags,
                        int milliseconds, bool* received = nullptr);
