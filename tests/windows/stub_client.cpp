// A stand-in game client for the Windows tests: records how it was started
// and ends. A windowed program, as the game client is, so starting it opens
// no console. Writes to %STUB_CLIENT_RECORD% (default "stub-client.txt" in its
// working directory), one item a line:
//   command-line=<GetCommandLineA, exactly as the system gives it>
//   cwd=<working directory>
//   priority-class=<GetPriorityClass in hexadecimal; 40 is the idle class>
// The record is written under a temporary name and moved into place, so a
// test that sees it sees all of it.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char record[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("STUB_CLIENT_RECORD", record, sizeof record);
  if (length == 0 || length >= sizeof record)
    std::snprintf(record, sizeof record, "stub-client.txt");
  char cwd[MAX_PATH];
  length = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (length == 0 || length >= sizeof cwd)
    cwd[0] = '\0';

  std::string temporary = std::string(record) + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr)
    return 1;
  std::fprintf(out, "command-line=%s\ncwd=%s\npriority-class=%lx\n", GetCommandLineA(), cwd,
               static_cast<unsigned long>(GetPriorityClass(GetCurrentProcess())));
  if (std::fclose(out) != 0)
    return 1;
  return MoveFileExA(temporary.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
