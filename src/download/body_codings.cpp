/*
 * Scans a header block for the two fields that tell how a body is encoded and gathers them in one
 * BodyCodings. Each value is split into lower-cased tokens, and a token that is not accepted goes
 * to Refuse. Scanning continues after a refusal.
 */
#include "download/body_codings.h"

#include <cstring>

#include "base/text.h"
#include "download/header_fields.h"

namespace {

constexpr std::size_t kShownValueMax = 100;

bool IsListSpace(char c) {
  return c == ' ' || c == '\t';
}

// The tokens of a comma-separated value, trimmed and lower-cased; empty
// list elements are left out.
template <typename Visit>
void ForEachToken(const std::string& value, Visit visit) {
  std::size_t begin = 0;
  // The bound includes size: after "gzip," begin equals size, one empty element is dropped, and
  // begin then passes size and ends the loop.
  while (begin <= value.size()) {
    std::size_t end = value.find(',', begin);
    if (end == std::string::npos)
      end = value.size();
    std::size_t first = begin;
    std::size_t last = end;
    while (first < last && IsListSpace(value[first]))
      ++first;
    while (last > first && IsListSpace(value[last - 1]))
      --last;
    if (last > first) {
      std::string token = value.substr(first, last - first);
      for (char& c : token)
        c = AsciiLower(c);
      visit(token);
    }
    begin = end + 1;
  }
}

void Refuse(BodyCodings& codings, const std::string& value) {
  // The first refused value is kept; later ones do not replace it.
  if (codings.unsupported.empty())
    codings.unsupported = value.substr(0, kShownValueMax);
}

}  // namespace

BodyCodings ReadBodyCodings(const char* headers) {
  BodyCodings codings;
  bool contentCodingSeen = false;
  ForEachHeaderField(headers, [&](const std::string& name, const std::string& value) {
    if (CompareNoCase(name.c_str(), "Transfer-Encoding") == 0) {
      ForEachToken(value, [&](const std::string& token) {
        // A second "chunked" fails this test and, not being "identity", is refused below.
        if (token == "chunked" && !codings.chunked)
          codings.chunked = true;
        else if (token != "identity")
          Refuse(codings, value);
      });
    } else if (CompareNoCase(name.c_str(), "Content-Encoding") == 0) {
      ForEachToken(value, [&](const std::string& token) {
        if (token == "identity")
          return;
        // The flag spans repeated fields as well as one list: "gzip, deflate" leaves content at
        // kGzip and refuses the value.
        if (contentCodingSeen) {
          Refuse(codings, value);
          return;
        }
        contentCodingSeen = true;
        if (token == "gzip" || token == "x-gzip")
          codings.content = ContentCoding::kGzip;
        else if (token == "deflate")
          codings.content = ContentCoding::kDeflate;
        else
          Refuse(codings, value);
      });
    }
  });
  return codings;
}
