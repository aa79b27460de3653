// A stand-in game client for the tests: records how it was started and ends.
// Writes to $STUB_CLIENT_RECORD (default "stub-client.txt" in its working
// directory), one item a line:
//   cwd=<working directory>
//   nice=<scheduling priority>
//   own-session=<1 when it leads a session of its own>
//   arg=<each argument after the program name>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("STUB_CLIENT_RECORD");
  if (record == nullptr)
    record = "stub-client.txt";
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr)
    cwd[0] = '\0';
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  // Written to a temporary name and moved into place, so a test that sees the
  // record sees all of it.
  std::string temporary = std::string(record) + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr)
    return 1;
  std::fprintf(out, "cwd=%s\nnice=%d\nown-session=%d\n", cwd, nice, getsid(0) == getpid() ? 1 : 0);
  for (int i = 1; i < argc; ++i)
    std::fprintf(out, "arg=%s\n", argv[i]);
  std::fclose(out);
  return std::rename(temporary.c_str(), record) == 0 ? 0 : 1;
}
