#include "report/whole_update.h"

namespace {

// The rate's window, and how long it must be before a rate is shown.
constexpr std::int64_t kWindowMs = 10000;
constexpr std::int64_t kRateAfterMs = 1000;
// Samples are at least this far apart: a report comes for every piece.
constexpr std::int64_t kSampleEveryMs = 250;

}  // namespace

void WholeUpdate::Begin(int archives) {
  archives_.assign(archives > 0 ? static_cast<std::size_t>(archives) : 0, Archive());
  samples_.clear();
  received_ = 0;
}

void WholeUpdate::SetLength(int number, std::int64_t bytes) {
  if (number < 1 || number > static_cast<int>(archives_.size()))
    return;
  archives_[number - 1].length = bytes;
}

void WholeUpdate::Hold(int number, std::int64_t bytes, bool received, std::int64_t nowMs) {
  if (number < 1 || number > static_cast<int>(archives_.size()))
    return;
  Archive& archive = archives_[number - 1];
  if (received && bytes > archive.held)
    received_ += bytes - archive.held;
  archive.held = bytes;
  // A sample keeps the count of its own time; the latest count is received_.
  if (samples_.empty() || nowMs - samples_.back().atMs >= kSampleEveryMs)
    samples_.push_back(Sample{nowMs, received_});
  // One sample older than the window stays: the window is then full.
  while (samples_.size() > 2 && nowMs - samples_[1].atMs >= kWindowMs)
    samples_.erase(samples_.begin());
}

void WholeUpdate::Done(int number, bool installed) {
  if (number < 1 || number > static_cast<int>(archives_.size()))
    return;
  archives_[number - 1].done = true;
  archives_[number - 1].installed = installed;
}

WholeUpdate::View WholeUpdate::Look(std::int64_t nowMs) const {
  View view;
  view.archives = static_cast<int>(archives_.size());
  view.complete = true;
  bool prefix = true;
  for (const Archive& archive : archives_) {
    prefix = prefix && archive.installed;
    if (prefix)
      ++view.installed;
    if (archive.length < 0) {
      view.complete = view.complete && archive.done;
      continue;
    }
    view.total += archive.length;
    const std::int64_t held =
        archive.done || archive.held > archive.length ? archive.length : archive.held;
    view.done += held;
  }
  if (!samples_.empty()) {
    const Sample& oldest = samples_.front();
    const std::int64_t span = nowMs - oldest.atMs;
    if (span >= kRateAfterMs)
      view.rate = (received_ - oldest.received) * 1000 / span;
  }
  if (view.complete && view.total > 0) {
    view.percent = static_cast<int>(view.done * 100 / view.total);
    if (view.rate > 0)
      view.secondsLeft = (view.total - view.done + view.rate - 1) / view.rate;
    else if (view.done == view.total)
      view.secondsLeft = 0;
  }
  return view;
}
