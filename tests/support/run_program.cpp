/*
 * Starts a child with fork and execve, gathers its two output streams through pipes and turns its
 * end into a ProgramResult. Each round of the parent's loop sends the signals that are due, polls,
 * reads at most one buffer from each stream and tries to reap the child. Once the child is reaped,
 * a last pass empties the pipes. WaitForFile stands apart and polls the file system, with the same
 * steady clock.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramOptions& options) {
  ProgramResult result;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the child's program from inheriting the pipe ends themselves; the copies
  // that dup2 makes on 1 and 2 do not carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    return result;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e)
    envStrings.push_back(*e);
  for (const std::string& extra : options.environment)
    envStrings.push_back(extra);
  // The pointers lead into envStrings, so they are taken only when that vector has stopped
  // growing.
  std::vector<char*> envp;
  for (std::string& e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (chdir(options.directory.c_str()) != 0)
      _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end itself, its reads would never meet the end of the stream.
  close(outPipe[1]);
  close(errPipe[1]);
  long long start = NowMs();
  bool terminated = false;
  bool outOpen = true, errOpen = true;
  int status = 0;
  bool exited = false;
  while (!exited) {
    long long elapsed = NowMs() - start;
    if (options.terminateAfterMs >= 0 && !terminated && elapsed >= options.terminateAfterMs) {
      terminated = true;
      // A child that has ended is a zombie until it is reaped, and kill()
      // would still succeed: ask waitpid whether it is running.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        continue;
      }
      kill(pid, SIGTERM);
      result.terminatedWhileRunning = true;
    }
    // The loop is not left here: the killed child must still be reaped below.
    if (elapsed >= options.timeoutMs) {
      kill(pid, SIGKILL);
      result.timedOut = true;
    }
    // poll skips a negative descriptor, so a stream that has ended does not wake it at once in
    // every round. The 20 ms bound how late a due signal or an exit is noticed.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    poll(fds, 2, 20);
    char buffer[4096];
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(outPipe[0], buffer, sizeof buffer);
      if (n > 0)
        result.out.append(buffer, static_cast<std::size_t>(n));
      else
        outOpen = false;
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(errPipe[0], buffer, sizeof buffer);
      if (n > 0)
        result.err.append(buffer, static_cast<std::size_t>(n));
      else
        errOpen = false;
    }
    if (waitpid(pid, &status, WNOHANG) == pid)
      exited = true;
  }
  // Drain what is left in the pipes (the child may have left a grandchild
  // holding them open: read only what is there now).
  for (int fd : {outPipe[0], errPipe[0]}) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      (fd == outPipe[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
  }
  // A child ended by a signal keeps exitCode at -1.
  if (WIFEXITED(status) && !result.timedOut)
    result.exitCode = WEXITSTATUS(status);
  return result;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    if (std::filesystem::exists(path))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look finds a file that appeared during the final sleep, and makes a timeout of 0 a
  // single check.
  return std::filesystem::exists(path);
}
