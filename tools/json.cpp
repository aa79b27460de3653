// The JSON text of --json output.
#include "json.h"

#include <cstdio>

// Runs before each value and key, and puts a comma unless the value follows its key or is the
// first in its container. For {"a":1,"b":2}, "a" gets none (first_), 1 gets none (afterKey_), and
// "b" gets one.
void JsonWriter::Value() {
  if (!afterKey_ && !first_)
    text_ += ',';
  afterKey_ = false;
  first_ = false;
}

JsonWriter& JsonWriter::BeginObject() {
  Value();
  text_ += '{';
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  text_ += '}';
  // The closed container is itself a value in the one around it, so whatever follows there needs a
  // comma, even after an empty "{}".
  first_ = false;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Value();
  text_ += '[';
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  text_ += ']';
  first_ = false;
  return *this;
}

JsonWriter& JsonWriter::Key(const char* name) {
  // String writes the comma and the quotes. The flag must be set after it, since Value clears it.
  String(name);
  text_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(const std::string& text) {
  Value();
  text_ += '"';
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      text_ += escape;
    } else {
      text_ += c;
    }
  }
  text_ += '"';
  return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
  Value();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Unsigned(std::uintmax_t value) {
  Value();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  Value();
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Value();
  text_ += "null";
  return *this;
}

void JsonWriter::Print() const {
  std::fputs(text_.c_str(), stdout);
  std::fputc('\n', stdout);
}
