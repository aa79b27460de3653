// The POSIX program entry: hands the launcher its arguments as one string,
// as Windows hands a windowed program its command line, quoted so that the
// client splits them back into the same arguments.
#include <signal.h>

#include <string>

#include "platform/process.h"
#include "shell/entry.h"

int main(int argc, char** argv) {
  // Under a file-size limit a write past it must fail like a full disk, so
  // that the error is reported, instead of ending the process with SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      arguments += ' ';
    arguments += platform::QuoteArgument(argv[i]);
  }
  return LauncherMain(arguments.c_str());
}
