#include "platform/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/process.h"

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
      task = std::move(tasks_.front().run);
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace platform
