#include "download/field_value.h"

#include <gtest/gtest.h>

namespace {

TEST(FieldValueTest, TakesTheLastFieldOfTheNameInAnyCaseTrimmed) {
  const char* headers =
      "HTTP/1.1 302 Found\nlocation:  /first \nX-Location: /no\nLOCATION:\t/second\t\n"
      "Empty:\nNo colon here\n\n";
  EXPECT_EQ(FieldValue(headers, "Location"), "/second");
  EXPECT_EQ(FieldValue(headers, "Empty"), "");
  EXPECT_EQ(FieldValue(headers, "Missing"), "");
  // The status line is no field, and a last line without its line feed is.
  EXPECT_EQ(FieldValue("HTTP/1.1 200 OK\nA: 1", "A"), "1");
  EXPECT_EQ(FieldValue("Location: /status-line\n\n", "Location"), "");
}

}  // namespace
