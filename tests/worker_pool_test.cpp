#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Cancel drops the queued tasks of its owner alone, whatever their place in
// the queue, and leaves the one running and everyone else's to run.
TEST(WorkerPoolTest, CancelDropsOnlyTheOwnersQueuedTasks) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  bool started = false;
  std::string ran;
  int a = 0;
  int b = 0;
  {
    platform::WorkerPool pool(1);
    ASSERT_EQ(pool.size(), 1);
    // The only thread is held in a task of a's until the queue is set.
    pool.Submit(
        [&] {
          std::unique_lock<std::mutex> lock(mutex);
          started = true;
          changed.notify_all();
          changed.wait(lock, [&] { return release; });
          ran += "A";
        },
        &a);
    const auto log = [&](const char* what) {
      return [&, what] {
        std::lock_guard<std::mutex> lock(mutex);
        ran += what;
        changed.notify_all();
      };
    };
    pool.Submit(log("a1"), &a);
    pool.Submit(log("b1"), &b);
    pool.Submit(log("a2"), &a);
    pool.Submit(log("n"));
    pool.Submit(log("b2"), &b);
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return started; });
    }
    EXPECT_EQ(pool.Cancel(&a), 2u);
    EXPECT_EQ(pool.Cancel(&a), 0u);
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    changed.notify_all();
    // The pool's end would drop what is still queued: wait for it first.
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return ran.size() >= std::string("Ab1nb2").size(); }));
  }
  EXPECT_EQ(ran, "Ab1nb2");
}

// ForEach runs every index once and returns only when all have run, with
// free threads, with none at all, and while every thread is busy elsewhere
// (the caller then takes every index itself).
TEST(WorkerPoolTest, ForEachRunsEveryIndexOnce) {
  for (int threads : {0, 1, 4}) {
    for (bool busy : {false, true}) {
      if (busy && threads == 0)
        continue;
      SCOPED_TRACE(std::to_string(threads) + (busy ? " busy threads" : " threads"));
      platform::WorkerPool pool(threads);
      std::mutex mutex;
      std::condition_variable changed;
      bool release = false;
      int holding = 0;
      for (int t = 0; busy && t < threads; ++t) {
        pool.Submit([&] {
          std::unique_lock<std::mutex> lock(mutex);
          ++holding;
          changed.notify_all();
          changed.wait(lock, [&] { return release; });
        });
      }
      if (busy) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding == threads; });
      }
      std::vector<std::atomic<int>> runs(1000);
      pool.ForEach(runs.size(), [&](std::size_t i) { ++runs[i]; });
      int wrong = 0;
      for (const std::atomic<int>& count : runs)
        wrong += count != 1 ? 1 : 0;
      EXPECT_EQ(wrong, 0);
      {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
      }
      changed.notify_all();
    }
  }
}

}  // namespace
