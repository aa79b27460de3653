/*
 * Opens the file in binary mode, asks for the whole prefix in one fread and takes anything short
 * of it as failure.
 */
#include "base/file_prefix.h"

#include <cstddef>
#include <cstdio>

#include "base/stdio_file.h"
#include "platform/files.h"

bool ReadFilePrefix(const char* path, unsigned char* buffer, int count) {
  if (count < 0)
    return false;
  StdioFile file(platform::OpenNativeFile(path, "rb"));
  if (!file)
    return false;
  const std::size_t wanted = static_cast<std::size_t>(count);
  return std::fread(buffer, 1, wanted, file.get()) == wanted;
}
