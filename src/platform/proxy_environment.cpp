// The proxy rules of the POSIX environment, portable text work.
#include <cctype>
#include <initializer_list>

#include "platform/proxy.h"

namespace platform {

namespace {

std::string Lowered(std::string text) {
  // tolower needs a value in unsigned char's range, so a negative char is cast first.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The first of the variables that is set and not empty.
std::string FirstSet(const std::function<const char*(const char*)>& variable,
                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = variable(name);
    // An empty value counts as unset: with no_proxy empty, NO_PROXY is still read.
    if (value != nullptr && *value != '\0')
      return value;
  }
  return "";
}

}  // namespace

bool MatchesNoProxy(const std::string& list, const std::string& host) {
  const std::string name = Lowered(host);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of(", ", at);
    std::string entry = Lowered(list.substr(at, end == std::string::npos ? end : end - at));
    // In "a, b" the comma and the blank each end an entry; the empty one between them is skipped.
    at = end == std::string::npos ? list.size() : end + 1;
    if (entry.empty())
      continue;
    if (entry == "*")
      return true;
    if (entry[0] == '.')
      entry.erase(0, 1);
    if (name == entry)
      return true;
    if (name.size() > entry.size() &&
        name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string ProxyFromEnvironment(bool secure, const std::string& host,
                                 const std::function<const char*(const char*)>& variable) {
  // Checked before the proxy variables, so a listed host goes direct even when all_proxy is set.
  if (MatchesNoProxy(FirstSet(variable, {"no_proxy", "NO_PROXY"}), host))
    return "";
  const std::string proxy = secure ? FirstSet(variable, {"https_proxy", "HTTPS_PROXY"})
                                   : FirstSet(variable, {"http_proxy"});
  return proxy.empty() ? FirstSet(variable, {"all_proxy", "ALL_PROXY"}) : proxy;
}

}  // namespace platform
