// Threads, process end and the client's start on Windows (kernel32). Any thread
// may call these; the client is started and left to run on its own.
#include <windows.h>

#include <memory>

#include "platform/process.h"

namespace platform {
namespace {

// An owned kernel handle.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

DWORD WINAPI RunThread(LPVOID start) {
  std::unique_ptr<ThreadStart> owned(static_cast<ThreadStart*>(start));
  ThreadStart copy = *owned;
  owned.reset();
  copy.proc(copy.parameter);
  return 0;
}

}  // namespace

bool StartThread(ThreadProc proc, void* parameter) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{proc, parameter});
  // Default security and stack size, running at once. The thread is never
  // waited for, so its handle is closed here; the thread runs on.
  Handle thread(CreateThread(nullptr, 0, RunThread, start.get(), 0, nullptr));
  if (thread.get() == nullptr)
    return false;
  start.release();  // now owned by the thread
  return true;
}

void ExitProcessNow(int code) {
  ExitProcess(static_cast<UINT>(code));
}

void SleepMs(unsigned milliseconds) {
  Sleep(milliseconds);
}

bool CreateClientProcess(char* commandLine) {
  // The client gets the launcher's own start-up information (window station,
  // desktop, show state), environment and current directory.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  PROCESS_INFORMATION created{};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE,
                      CREATE_DEFAULT_ERROR_MODE | IDLE_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &created)) {
    return false;
  }
  // The launcher neither waits for the client nor uses its handles.
  Handle process(created.hProcess);
  Handle thread(created.hThread);
  return true;
}

}  // namespace platform
