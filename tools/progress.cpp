// The progress line on a terminal.
#include "progress.h"

#include <cstdio>

#include "options.h"
#include "platform/ui.h"
#include "tool.h"

namespace {

// Redraws are spaced so that the line is readable and costs nothing.
constexpr std::chrono::milliseconds kRedrawInterval(200);

}  // namespace

ProgressLine::ProgressLine(std::string what, std::size_t files, std::uintmax_t bytes)
    : what_(std::move(what)),
      files_(files),
      bytes_(bytes),
      shown_(RunVerbosity() == Verbosity::kNormal && !JsonOutput() &&
             platform::StreamIsTerminal(stderr)),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  if (shown_ && drawnOnce_) {
    // Blanks the line, so that the next text starts on a clean one.
    std::fprintf(stderr, "\r%*s\r", 79, "");
    std::fflush(stderr);
  }
}

void ProgressLine::Add(std::uintmax_t bytes) {
  if (!shown_)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++filesDone_;
  bytesDone_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  if (drawnOnce_ && now - drawn_ < kRedrawInterval && filesDone_ != files_)
    return;
  drawn_ = now;
  drawnOnce_ = true;
  Draw();
}

void ProgressLine::Draw() {
  const double seconds = std::chrono::duration<double>(drawn_ - start_).count();
  const std::uintmax_t rate =
      seconds > 0 ? static_cast<std::uintmax_t>(static_cast<double>(bytesDone_) / seconds) : 0;
  std::fflush(stdout);
  std::fprintf(stderr, "\r%s: %u/%u files, %s of %s, %s/s   ", what_.c_str(),
               static_cast<unsigned>(filesDone_), static_cast<unsigned>(files_),
               SizeText(bytesDone_).c_str(), SizeText(bytes_).c_str(), SizeText(rate).c_str());
  std::fflush(stderr);
}
