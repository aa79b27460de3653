// JsonWriter: one JSON document built in order, for --json output.
//
// Objects and arrays are opened and closed by the caller; the writer puts
// the commas and escapes the strings (bytes above 0x7F, which names in
// archives may hold, become \u00XX: each byte one code point, as Latin-1,
// so any byte string comes back whole). Numbers are whole. Single thread.
#pragma once

#include <cstdint>
#include <string>

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the object being written.
  JsonWriter& Key(const char* name);
  JsonWriter& String(const std::string& text);
  JsonWriter& Number(std::int64_t value);
  JsonWriter& Unsigned(std::uintmax_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // Prints the document and a line feed on standard output.
  void Print() const;

 private:
  void Value();
  std::string text_;
  bool first_ = true;  // no value yet in the object or array being written
  bool afterKey_ = false;
};
