/*
 * Builds archive streams byte by byte: an entry is a fixed-width name, a size in hex, a
 * four-character method and the data, joined by plain string concatenation. The helpers return
 * entries that a test can join into one stream, and WriteStream puts that stream through
 * SecureFileWriter into a file.
 */
#include "support/archive_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "archive/reader.h"
#include "archive/writer.h"

std::string NameField(const std::string& name) {
  std::string field = name;
  field.resize(kEntryNameSize, '\0');
  return field;
}

std::string Hex8(std::size_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

std::string Raw(const std::string& name, const std::string& content) {
  return NameField(name) + Hex8(content.size()) + "raw " + content;
}

std::string Deflate(const std::string& content) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string packed(size, '\0');
  // Takes size as the capacity of the buffer and changes it to the bytes written, hence the resize
  // below.
  compress(reinterpret_cast<Bytef*>(&packed[0]), &size,
           reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size()));
  packed.resize(size);
  return packed;
}

std::string Zlib(const std::string& name, const std::string& content, std::size_t unpacked,
                 const std::string& method) {
  std::string packed = Deflate(content);
  // The first size counts the packed bytes alone, without the eight digits of the unpacked size.
  return NameField(name) + Hex8(packed.size()) + method + Hex8(unpacked) + packed;
}

std::string Zlib(const std::string& name, const std::string& content) {
  return Zlib(name, content, content.size());
}

void WriteStream(const std::string& path, const std::string& key, const std::string& stream) {
  SecureFileWriter writer;
  ASSERT_TRUE(writer.Open(path.c_str(), key.c_str())) << writer.Error();
  writer.Write(stream.data(), stream.size());
  ASSERT_TRUE(writer.Finish()) << writer.Error();
}
