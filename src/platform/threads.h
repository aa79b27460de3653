// Threads: the one place where the launcher's threads are made. StartThread
// (the update's thread, never joined), OwnedThread (a thread that its owner
// joins: a download's writer, its follower, the install loop), WorkerPool (a
// fixed set of threads for short tasks: the extractions), and the
// processors and priority they run with.
//
// Portable C++ threads (on Windows the mingw-w64 posix thread model), but
// for StartThread and LowerThreadPriority: Windows: CreateThread and
// THREAD_PRIORITY_BELOW_NORMAL; POSIX: a detached pthread and the thread's
// nice value. Tasks and threads must not report to the user unless their
// owner says so (reports belong to the update's threads) and signal their
// own completion.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

using ThreadProc = void (*)(void* parameter);

// Starts a thread running proc(parameter) at once; it is never joined.
// Returns false when no thread could be created.
bool StartThread(ThreadProc proc, void* parameter);

// The number of processors this process may run on (at least 1): POSIX:
// its affinity set (sched_getaffinity), so that taskset counts; Windows: the
// bits of its affinity mask (GetProcessAffinityMask).
int UsableProcessorCount();

// Lowers the calling thread's scheduling priority, for bulk work that must
// not hold back the threads whose pace sets the whole job's (a download's
// receives, its checks) nor the rest of the machine: those run first when
// the processors are all busy, and it takes whatever time they leave.
// POSIX: a nice value 10 higher for this thread alone (as Linux keeps nice
// values per thread); Windows: THREAD_PRIORITY_BELOW_NORMAL. Nothing
// happens when the system refuses.
void LowerThreadPriority();

// A thread that runs `run` from its start and that its owner joins: the
// owner tells `run` to end its own way, then calls Join (or lets the
// destructor do it). Without a thread (the system refused one) running()
// is false from the start, and the owner does the work itself.
class OwnedThread {
 public:
  OwnedThread() = default;
  // Joins the thread if Join was not called.
  ~OwnedThread();
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  // Starts the thread; false (and nothing runs) when none could be made.
  // At most once per Join.
  bool Start(std::function<void()> run);
  bool running() const { return thread_.joinable(); }
  // Waits for `run` to end.
  void Join();

 private:
  std::thread thread_;
};

// A fixed set of threads that run submitted tasks, first come first served.
class WorkerPool {
 public:
  // How the pool's threads are scheduled against the process's others.
  enum class Priority {
    kNormal,
    kBulk,  // below them: see LowerThreadPriority
  };
  // Starts up to `threads` threads; fewer (even none) when the system
  // refuses more.
  explicit WorkerPool(int threads, Priority priority = Priority::kNormal);
  // Drops the tasks that have not started and waits for those that have.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads running.
  int size() const { return static_cast<int>(threads_.size()); }
  // Queues the task; with no thread at all it runs at once in the caller.
  // `owner` (any address, or nullptr) names whose task it is, for Cancel.
  void Submit(std::function<void()> task, const void* owner = nullptr);
  // Drops the queued tasks of `owner` that have not started; gives their
  // number. Those running go on: the owner waits for them its own way.
  std::size_t Cancel(const void* owner);
  // Runs task(0) .. task(count - 1), each once, on the caller's thread and
  // on those of the pool's threads that are free, and returns once all
  // have run: short work that the caller would otherwise do alone. The
  // caller does not wait for a thread busy with other tasks, it takes the
  // indices itself.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  struct Task {
    const void* owner;
    std::function<void()> run;
  };
  void Run(Priority priority);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
