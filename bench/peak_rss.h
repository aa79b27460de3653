// Peak resident set size of the benchmark process, shared by the benchmarks.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

// Peak resident set in KiB (Linux counts ru_maxrss in KiB), or -1 where the
// system does not say.
inline long PeakRssKiB() {
#ifdef _WIN32
  return -1;
#else
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0)
    return -1;
  return usage.ru_maxrss;
#endif
}
