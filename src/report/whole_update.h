// WholeUpdate: the progress of the whole update, from the archives' stated
// lengths and the bytes held of each. An archive's length comes with its
// download (Content-Length) or, with a signed release, from the manifest
// before anything is fetched; an archive kept or placed counts as done in
// full. The rate is that of the bytes received over the last ten seconds
// (bytes a resume keeps are held, not received), so a pause between tries
// slows it and a fast start does not linger in it. Not thread-safe: its
// owner (progress_detail.cpp) calls it under the report lock.
#pragma once

#include <cstdint>
#include <vector>

class WholeUpdate {
 public:
  struct View {
    std::int64_t done = 0;          // bytes held or done, of the archives with a length
    std::int64_t total = 0;         // the sum of the lengths known
    bool complete = false;          // every archive's length is known (or it is done)
    std::int64_t rate = -1;         // bytes per second received; -1: too early to say
    std::int64_t secondsLeft = -1;  // -1 unless complete and a rate is known
    int percent = -1;               // of the whole update; -1 unless complete
    int installed = 0;              // archives 1..installed are placed or kept
    int archives = 0;
  };

  // A new update of `archives` archives; forgets the one before.
  void Begin(int archives);
  // Archive `number` (1-based) is `bytes` long; -1: not stated.
  void SetLength(int number, std::int64_t bytes);
  // `bytes` of archive `number` are held now, at `nowMs` (a steady clock):
  // the growth since its last report is counted as received, unless
  // `received` is false (a try's first report, which holds what a resume
  // keeps).
  void Hold(int number, std::int64_t bytes, bool received, std::int64_t nowMs);
  // Archive `number` is done: placed, kept or skipped (`installed`), or
  // failed; its length counts as done.
  void Done(int number, bool installed);
  View Look(std::int64_t nowMs) const;

 private:
  struct Archive {
    std::int64_t length = -1;
    std::int64_t held = 0;
    bool done = false;
    bool installed = false;
  };
  struct Sample {
    std::int64_t atMs;
    std::int64_t received;
  };
  std::vector<Archive> archives_;
  std::vector<Sample> samples_;  // oldest first, at most ten seconds apart
  std::int64_t received_ = 0;
};
