#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/terminal_posix.h"
#include "platform/thread_start.h"
#include "platform/threads.h"

namespace platform {
namespace {

void* RunThread(void* start) {
  RunThreadStart(start);
  return nullptr;
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The program file for the first token: a path when it has a slash, else
// the current directory first and then PATH, as the Windows search does.
std::string FindProgram(const std::string& token) {
  std::string name = NativePath(token.c_str());
  if (name.empty())
    return std::string();
  if (name.find('/') != std::string::npos)
    return name;
  if (IsExecutableFile(name))
    return "./" + name;
  const char* path = std::getenv("PATH");
  if (path == nullptr)
    return std::string();
  std::string directories(path);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = directories.find(':', start);
    std::string directory = directories.substr(start, end - start);
    std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (IsExecutableFile(candidate))
      return candidate;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return std::string();
}

// Runs in the grandchild between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecClient(const char* program, char* const* argv, int reportFd) {
  setsid();
  setpriority(PRIO_PROCESS, 0, 19);  // the lowest priority, as the idle class
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGINT, &defaults, nullptr);
  sigaction(SIGTERM, &defaults, nullptr);
  sigaction(SIGPIPE, &defaults, nullptr);
  sigaction(SIGXFSZ, &defaults, nullptr);  // an ignored signal stays ignored across exec
  execv(program, argv);
  int error = errno;
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

bool StartNativeThread(void* start) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunThread, start) != 0)
    return false;
  pthread_detach(thread);
  return true;
}

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void LowerThreadPriority() {
  // PRIO_PROCESS with a thread's id names that thread alone on Linux.
  const id_t thread = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0)
    setpriority(PRIO_PROCESS, thread, nice + 10 > 19 ? 19 : nice + 10);
}

std::string ProgramArgumentString(int argc, char** argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      arguments += ' ';
    arguments += QuoteArgument(argv[i]);
  }
  return arguments;
}

void PrepareLauncherProcess() {
  // Under a file-size limit a write past it must fail like a full disk, so
  // that the error is reported, instead of ending the process with SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // Entry buffers are allocated and freed on several threads. With a fixed
  // threshold every large buffer is mapped on its own and given back when
  // freed; glibc's moving threshold would keep them in per-thread arenas,
  // each holding on to its largest entries.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void ExitProcessNow(int code) {
  RestoreTerminal();
  _exit(code);
}

void SleepMs(unsigned milliseconds) {
  timespec delay{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

bool CreateClientProcess(char* commandLine, std::string* failure) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty()) {
    *failure = "no program named";
    return false;
  }
  std::string program = FindProgram(arguments[0]);
  const auto fail = [&](int error) {
    *failure = (program.empty() ? NativePath(arguments[0].c_str()) : program) + ": " +
               std::strerror(error);
    return false;
  };
  if (program.empty())
    return fail(ENOENT);
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The grandchild reports an exec failure through a close-on-exec pipe: end
  // of file means the exec succeeded. The middle child exits at once, so the
  // client is nobody's zombie and the launcher need not wait for it.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return fail(errno);
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);
  pid_t child = fork();
  if (child < 0)
    return fail(errno);
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0)
      ExecClient(program.c_str(), argv.data(), writeEnd.get());
    _exit(grandchild < 0 ? 1 : 0);
  }
  writeEnd.Reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(EAGAIN);
  int error = 0;
  ssize_t got;
  while ((got = read(readEnd.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return got == 0 || fail(error);
}

}  // namespace platform
