#include "download/server_table.h"

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "base/wrap.h"
#include "platform/net.h"
#include "platform/proxy.h"
#include "report/report.h"

ServerTableState ServerTable;

namespace {

// Room of the host part and of the path prefix while a server specification is
// taken apart.
constexpr std::size_t kSpecBufferSize = 1024;

// The decimal number a port text begins with, an optional sign allowed; 0
// when it begins with no digit. There is no range test: the value wraps
// modulo 2^32 instead of overflowing, and the connection uses its low 16 bits.
std::int32_t LeadingPortNumber(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Modulo 2^64 read, so modulo 2^32 kept.
  std::uint32_t value = static_cast<std::uint32_t>(ReadDecimalRun(text).value);
  if (negative)
    value = 0u - value;
  return WrapToInt32(value);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (AsciiLower(*text) != *prefix)
      return false;
  }
  return true;
}

}  // namespace

bool AddServer(const char* hostName, std::int32_t port, const char* pathPrefix, bool secure) {
  if (ServerTable.count >= kMaxServers)
    return false;

  std::uint32_t address = platform::InetAddr(hostName);
  // Behind a proxy the name may resolve there only: it is not looked up
  // here, and the entry's address stays 0.
  const bool byProxy =
      address == platform::kInaddrNone && !platform::ProxyFor(secure, hostName, port).empty();
  if (byProxy) {
    address = 0;
  } else if (address == platform::kInaddrNone) {
    ReportStatus("Lookup up host: %s", hostName);
    address = platform::LookupHost(hostName);
  }
  if (address == 0 && !byProxy) {
    ReportWarning("Warning: Cannot find host: %s", hostName);
    return false;
  }

  const int slot = ServerTable.count;
  char* hostCopy = DuplicateText(hostName);
  char* prefixCopy = DuplicateText(pathPrefix);
  if (hostCopy == nullptr || prefixCopy == nullptr) {
    // Out of memory: the entry is lost like one that does not fit.
    std::free(hostCopy);
    std::free(prefixCopy);
    return false;
  }
  ServerTable.hostNames[slot] = hostCopy;
  ServerTable.pathPrefixes[slot] = prefixCopy;
  ServerTable.addresses[slot] = address;
  ServerTable.ports[slot] = port;
  ServerTable.secure[slot] = secure;
  ++ServerTable.count;
  return true;
}

void AddServerSpec(const char* specification) {
  // A server specification longer than the host buffer is cut to its first 1023
  // characters; the pieces are taken from what remains.
  char host[kSpecBufferSize];
  CopyBounded(host, specification, sizeof host);
  char pathPrefix[kSpecBufferSize] = "/";
  std::int32_t port = 80;
  bool secure = false;

  char* scan = host;
  if (StartsWithNoCase(scan, "https://")) {
    secure = true;
    port = 443;
    scan += 8;
  } else if (StartsWithNoCase(scan, "http://")) {
    scan += 7;
  }
  char* const hostStart = scan;
  while (*scan != '\0' && *scan != ':' && *scan != '/')
    ++scan;

  if (*scan == ':') {
    *scan = '\0';
    ++scan;
    port = LeadingPortNumber(scan);
    while (*scan != '\0' && *scan != '/')
      ++scan;
  }

  if (*scan == '/') {
    // The path is at most 1023 characters (it lies inside the host buffer).
    // When there is no room for the closing "/", its last character gives way
    // to it, so the prefix always ends with "/".
    std::size_t length = std::strlen(scan);
    if (scan[length - 1] != '/' && length + 1 >= sizeof pathPrefix)
      length = sizeof pathPrefix - 2;
    std::memcpy(pathPrefix, scan, length);
    if (scan[length - 1] != '/')
      pathPrefix[length++] = '/';
    pathPrefix[length] = '\0';
    *scan = '\0';
  }

  AddServer(hostStart, port, pathPrefix, secure);
}

void ClearServers() {
  while (ServerTable.count != 0) {
    --ServerTable.count;
    std::free(ServerTable.hostNames[ServerTable.count]);
    std::free(ServerTable.pathPrefixes[ServerTable.count]);
    ServerTable.hostNames[ServerTable.count] = nullptr;
    ServerTable.pathPrefixes[ServerTable.count] = nullptr;
  }
}

void PickRandomServer() {
  if (ServerTable.count <= 0)
    return;
  ServerTable.currentIndex = std::rand() % ServerTable.count;
}
