// Private to the platform files: the start of a thread, shared by both
// systems. StartThread (thread.cpp) hands a heap ThreadStart to the system's
// thread call (StartNativeThread, in process_posix.cpp / process_win.cpp);
// the new thread passes it to RunThreadStart, which takes ownership.
#pragma once

#include "platform/threads.h"

namespace platform {

// Starts a system thread that calls RunThreadStart(start). False when none
// could be created; `start` is then still the caller's.
bool StartNativeThread(void* start);

// Runs on the new thread: frees the start record, then runs its procedure.
void RunThreadStart(void* start);

}  // namespace platform
