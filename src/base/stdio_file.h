// Owner of a C stream: the stream is closed when the owner goes, so no path
// (an early return, a fatal stop that unwinds in a test) leaves a file open.
#pragma once

#include <cstdio>
#include <memory>

struct StdioFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

// Closes the stream now and tells whether everything buffered reached the
// file (fclose gave 0). The owner is empty afterwards.
inline bool CloseStdioFile(StdioFile& file) {
  return file == nullptr || std::fclose(file.release()) == 0;
}
