// The progress line of long work: on standard error, redrawn in place at
// most a few times a second, only when standard error is a terminal and
// neither -q nor --json is given; cleared when the work ends. It shows the
// files and bytes done of the total and the rate. Add may be called from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class ProgressLine {
 public:
  // `what` names the work ("reading the previous release").
  ProgressLine(std::string what, std::size_t files, std::uintmax_t bytes);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // One file of `bytes` done.
  void Add(std::uintmax_t bytes);

 private:
  void Draw();

  const std::string what_;
  const std::size_t files_;
  const std::uintmax_t bytes_;
  const bool shown_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::size_t filesDone_ = 0;
  std::uintmax_t bytesDone_ = 0;
  std::chrono::steady_clock::time_point drawn_;
  bool drawnOnce_ = false;
};
