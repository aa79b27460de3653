// Download throughput: fetches one file from a running HTTP server with
// DownloadWithRetry, as the launcher does, and prints the bytes per second
// and the peak resident set size.
//
//   download_bench HOST:PORT FILE [REPEATS]
//
// HOST is a dotted address or a name; FILE is requested as "/FILE" and
// written to the current directory under the same name. Each repeat is one
// whole download; the rate is taken over all of them. Reports and the log are
// discarded (no panel, no log file), so only the transfer is measured.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "download/server_passes.h"
#include "download/server_table.h"
#include "peak_rss.h"
#include "platform/net.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s HOST:PORT FILE [REPEATS]\n", argv[0]);
    return 2;
  }
  const char* fileName = argv[2];
  const long repeats = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  if (repeats < 1) {
    std::fprintf(stderr, "REPEATS must be a positive number\n");
    return 2;
  }
  if (!platform::StartSockets()) {
    std::fprintf(stderr, "cannot start the sockets library\n");
    return 1;
  }
  AddServerSpec(argv[1]);
  if (ServerTable.count == 0) {
    std::fprintf(stderr, "cannot resolve %s\n", argv[1]);
    return 1;
  }

  unsigned long long bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < repeats; ++i) {
    // One pass limit: a server that fails gives up after three passes.
    if (!DownloadWithRetry(fileName, fileName, 0, 1)) {
      std::fprintf(stderr, "download of %s failed\n", fileName);
      return 1;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(fileName, error);
    if (error) {
      std::fprintf(stderr, "no file %s after the download\n", fileName);
      return 1;
    }
    bytes += size;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double seconds = elapsed.count();

  std::printf("bytes %llu\n", bytes);
  std::printf("seconds %.6f\n", seconds);
  std::printf("bytes_per_second %.0f\n", seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0);
  std::printf("peak_rss_kib %ld\n", PeakRssKiB());
  return 0;
}
