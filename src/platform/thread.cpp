// The portable half of StartThread (see thread_start.h), and OwnedThread.
#include <memory>
#include <system_error>
#include <utility>

#include "platform/thread_start.h"
#include "platform/threads.h"

namespace platform {
namespace {

struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

}  // namespace

bool StartThread(ThreadProc proc, void* parameter) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{proc, parameter});
  // On failure `start` keeps the record and frees it.
  if (!StartNativeThread(start.get()))
    return false;
  start.release();  // now owned by the thread
  return true;
}

OwnedThread::~OwnedThread() {
  Join();
}

bool OwnedThread::Start(std::function<void()> run) {
  try {
    // Assigning over a joinable std::thread would terminate the process, hence one Start per Join.
    thread_ = std::thread(std::move(run));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void OwnedThread::Join() {
  // No longer joinable after a join, so the destructor's call after an explicit Join does nothing.
  if (thread_.joinable())
    thread_.join();
}

void RunThreadStart(void* start) {
  std::unique_ptr<ThreadStart> owned(static_cast<ThreadStart*>(start));
  // Copied out so that the record is freed before proc runs, even if proc never returns.
  const ThreadStart copy = *owned;
  owned.reset();
  copy.proc(copy.parameter);
}

}  // namespace platform
