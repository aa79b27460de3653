// WorkerPool: a fixed set of threads that run submitted tasks, first come
// first served. Portable (C++ threads; on Windows the mingw-w64 posix thread
// model); tasks must not report to the user (reports belong to the worker
// thread of the update) and signal their own completion.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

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
