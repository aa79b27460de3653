// Threads, process end and the client's start on Windows (kernel32). Any thread
// may call these; the client is started and left to run on its own.
#include <windows.h>

#include <string>

#include "platform/handle_win.h"
#include "platform/process.h"
#include "platform/thread_start.h"
#include "platform/threads.h"

namespace platform {
namespace {

DWORD WINAPI RunThread(LPVOID start) {
  RunThreadStart(start);
  return 0;
}

}  // namespace

bool StartNativeThread(void* start) {
  // Default security and stack size, running at once. The thread is never
  // waited for, so its handle is closed here; the thread runs on.
  Handle thread(CreateThread(nullptr, 0, RunThread, start, 0, nullptr));
  return thread.get() != nullptr;
}

int UsableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  int count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1)
      ++count;
  }
  return count > 0 ? count : 1;
}

void LowerThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

std::string ProgramArgumentString(int, char**) {
  // What the C runtime hands WinMain: the program's name (quoted or not)
  // and the blanks after it are passed over, the rest comes unchanged.
  const char* p = GetCommandLineA();
  bool quoted = false;
  while (*p > ' ' || (*p != '\0' && quoted)) {
    if (*p == '"')
      quoted = !quoted;
    ++p;
  }
  while (*p != '\0' && *p <= ' ')
    ++p;
  return p;
}

void PrepareLauncherProcess() {}

void ExitProcessNow(int code) {
  ExitProcess(static_cast<UINT>(code));
}

void SleepMs(unsigned milliseconds) {
  Sleep(milliseconds);
}

bool CreateClientProcess(char* commandLine, std::string* failure) {
  // The program as CreateProcessA looks for it: the first token, quoted or
  // up to the first blank; taken before the call, which may change the line.
  const std::string line(commandLine);
  const std::string program = !line.empty() && line[0] == '"'
                                  ? line.substr(1, line.find('"', 1) - 1)
                                  : line.substr(0, line.find_first_of(" \t"));
  // The client gets the launcher's own start-up information (window station,
  // desktop, show state), environment and current directory.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  PROCESS_INFORMATION created{};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE,
                      CREATE_DEFAULT_ERROR_MODE | IDLE_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &created)) {
    const DWORD error = GetLastError();
    char reason[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   reason, sizeof reason, nullptr);
    std::string text(reason);
    // The system's texts end with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    *failure = program + ": " + (text.empty() ? "error " + std::to_string(error) : text);
    return false;
  }
  // The launcher neither waits for the client nor uses its handles.
  Handle process(created.hProcess);
  Handle thread(created.hThread);
  return true;
}

}  // namespace platform
