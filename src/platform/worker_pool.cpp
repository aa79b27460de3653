/*
 * Runs queued tasks on threads that each loop in Run until the pool stops. Submit and Cancel
 * change the queue under mutex_, and wake_ rouses a sleeping thread. ForEach builds on both: it
 * queues helpers tagged with the address of its own stack state, so it must not return while one
 * could still touch that state.
 */
#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace platform {

WorkerPool::WorkerPool(int threads, Priority priority) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this, priority] { Run(priority); });
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Goes along with stopping_ under one lock, so no thread can take a queued task in between.
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

void WorkerPool::Submit(std::function<void()> task, const void* owner) {
  if (threads_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(Task{owner, std::move(task)});
  }
  wake_.notify_one();
}

std::size_t WorkerPool::Cancel(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t before = tasks_.size();
  tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(),
                              [owner](const Task& task) { return task.owner == owner; }),
               tasks_.end());
  return before - tasks_.size();
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& task) {
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t helping = 0;  // helpers queued or running
  } shared;
  const auto take = [&] {
    for (std::size_t i; (i = shared.next.fetch_add(1)) < count;)
      task(i);
  };
  // With 8 indices and 4 threads, 3 helpers are queued and the caller is the fourth worker.
  std::size_t helpers = std::min(count, threads_.size());
  // The caller takes its share too.
  if (helpers > 0)
    --helpers;
  shared.helping = helpers;
  for (std::size_t h = 0; h < helpers; ++h) {
    Submit(
        [&] {
          take();
          std::lock_guard<std::mutex> lock(shared.mutex);
          // Notifying under the lock keeps the caller inside wait, and so keeps shared alive,
          // until this helper has finished with done.
          if (--shared.helping == 0)
            shared.done.notify_all();
        },
        &shared);
  }
  take();
  // Helpers that have not started find nothing left: they are dropped.
  const std::size_t dropped = Cancel(&shared);
  std::unique_lock<std::mutex> lock(shared.mutex);
  // Dropped helpers never count themselves down. Of 3 queued, with 1 finished and 1 dropped,
  // helping goes 3, 2, 1, and the wait is for the one still running.
  shared.helping -= dropped;
  shared.done.wait(lock, [&] { return shared.helping == 0; });
}

void WorkerPool::Run(Priority priority) {
  if (priority == Priority::kBulk)
    LowerThreadPriority();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_)
        return;
      // Moved out so that the task runs without the lock, leaving other threads free to take or
      // submit work.
      task = std::move(tasks_.front().run);
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace platform
