// The portable half of StartThread; see thread_start.h.
#include <memory>

#include "platform/process.h"
#include "platform/thread_start.h"

namespace platform {
namespace {

struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

}  // namespace

bool StartThread(ThreadProc proc, void* parameter) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{proc, parameter});
  if (!StartNativeThread(start.get()))
    return false;
  start.release();  // now owned by the thread
  return true;
}

void RunThreadStart(void* start) {
  std::unique_ptr<ThreadStart> owned(static_cast<ThreadStart*>(start));
  const ThreadStart copy = *owned;
  owned.reset();
  copy.proc(copy.parameter);
}

}  // namespace platform
